#!/bin/sh
# Runs fuzz targets of a QUORVAL_FUZZ build for a number of seconds each, from the seed
# corpus in fuzz/corpus (what a run adds is kept in <build>/fuzz-corpus, never in the
# repository). Prints one line of figures per target; fails when a target found a
# crash, a hang (-timeout) or a sanitizer report, whose input is left in
# <build>/fuzz-artifacts and whose log in <build>/fuzz-logs.
#   fuzz/run.sh BUILD SECONDS [TARGET...]      one target after the other
#   FUZZ_PARALLEL=1 fuzz/run.sh ...            all at once
set -e
cd "$(dirname "$0")/.."
build=$(cd "$1" && pwd)
seconds=$2
shift 2
targets="$*"
[ -n "$targets" ] || targets=$(cd fuzz && ls *_fuzz.cpp | sed 's/\.cpp$//')
mkdir -p "$build/fuzz-artifacts" "$build/fuzz-logs"

run_one() {
    mkdir -p "$build/fuzz-corpus/$1"
    # Leaks are not looked for: the door is one process per call, and its state lives
    # in globals that the next call starts again. The door's own standard output and
    # error (its headless lines) are closed; the fuzzer's reports still come through.
    if "$build/fuzz/$1" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
        -detect_leaks=0 -close_fd_mask=3 -print_final_stats=1 \
        -artifact_prefix="$build/fuzz-artifacts/$1-" \
        "$build/fuzz-corpus/$1" "fuzz/corpus/$1" >"$build/fuzz-logs/$1.log" 2>&1; then
        echo ok >"$build/fuzz-logs/$1.status"
    else
        echo FAILED >"$build/fuzz-logs/$1.status"
    fi
}

for t in $targets; do
    if [ -n "$FUZZ_PARALLEL" ]; then run_one "$t" & else run_one "$t"; fi
done
wait

failed=""
for t in $targets; do
    log="$build/fuzz-logs/$t.log"
    status=$(cat "$build/fuzz-logs/$t.status")
    [ "$status" = ok ] || failed="$failed $t"
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
    cov=$(grep -ao 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
    ft=$(grep -ao 'ft: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
    corpus=$(ls "$build/fuzz-corpus/$t" | wc -l)
    printf '%-20s %-6s %10s runs %7s/s  cov %5s  ft %6s  corpus %5s\n' \
        "$t" "$status" "${runs:-?}" "${speed:-?}" "${cov:-?}" "${ft:-?}" "$corpus"
done
if [ -n "$failed" ]; then
    echo "fuzz: faults found by:$failed (logs in $build/fuzz-logs, inputs in $build/fuzz-artifacts)"
    exit 1
fi
