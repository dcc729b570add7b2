#!/bin/sh
# Runs the demo board: copies the sample (demo/board) into demo/run/, maps drive C: to
# it, and starts the door at the sysop's own keyboard (LOCAL mode) in this terminal.
# Usage: demo/run-demo.sh BUILD_DIR
set -eu

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
case $build in
    /*) ;;
    *) build=$(pwd)/$build ;;
esac
door=$build/store/quorval
if [ ! -x "$door" ]; then
    echo "run-demo: $door is not built yet (run make build)" >&2
    exit 1
fi

run=${QUORVAL_DEMO_RUN:-$here/run}  # tests run the demo in a directory of their own
rm -rf "$run"
mkdir -p "$run"
cp -R "$here/board/." "$run/"

# The store's utility directory holds the stand-ins for PKZIP.exe and DSZ.com (git keeps
# no empty directories, so it is made here).
mkdir -p "$run/C/QUORVAL/UTIL"
for tool in PKZIP.exe DSZ.com; do
    if [ -x "$build/tools/$tool" ]; then
        cp "$build/tools/$tool" "$run/C/QUORVAL/UTIL/$tool"
    fi
done

export DOOR_DRIVE_C="$run/C"
cd "$run/C/QUORVAL"
status=0
"$door" QUORVAL.CNF 'C:\PCB' LOCAL || status=$?
echo
echo "Demo ended (exit code $status). What the call wrote is under"
echo "  $run/C"
echo "  (QUORVAL/COMMENT.DAT, QUORVAL/<department>/ccorder.dat, PCB/MAIN/USERS)"
exit "$status"
