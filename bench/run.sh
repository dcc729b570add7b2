#!/bin/sh
# Runs every benchmark program of a build and prints its figures.
#   bench/run.sh [build-dir]     (default: build)
# Build them first, e.g.: cmake --build build --target serial_bench
# Figures from a sanitizer build are far slower than a release build's.
set -u
build=${1:-build}
dir="$build/bench"
if [ ! -d "$dir" ]; then
    echo "no bench directory in $build (configure and build it first)" >&2
    exit 1
fi
found=0
for prog in "$dir"/*_bench; do
    [ -x "$prog" ] || continue
    found=1
    echo "== $(basename "$prog")"
    "$prog" || echo "   ($(basename "$prog") ended with code $?)"
    if [ "$(basename "$prog")" = display_bench ]; then
        echo "== display_bench, with the local screen drawn on a terminal"
        DISPLAY_BENCH_CONSOLE=1 DISPLAY_BENCH_SKIP_BIOS=1 "$prog" ||
            echo "   (display_bench ended with code $?)"
    fi
    echo
done
if [ "$found" -eq 0 ]; then
    echo "no *_bench programs in $dir" >&2
    exit 1
fi
