#!/bin/sh
# Draws the README's pictures of the store: runs screen_tour on a scratch copy of the demo
# board (as demo/run-demo.sh runs the door: drive C: mapped to the copy, the door started
# in C:\QUORVAL in LOCAL mode) and puts one SVG per stop of the tour into OUT_DIR, in
# place of the SVGs there before. Nothing is replaced when the tour fails.
# Usage: tools/screenshots/make-screens.sh BUILD_DIR OUT_DIR
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:?usage: make-screens.sh BUILD_DIR OUT_DIR}
out=${2:?usage: make-screens.sh BUILD_DIR OUT_DIR}
case $build in
    /*) ;;
    *) build=$(pwd)/$build ;;
esac
tour=$build/tools/screenshots/screen_tour
if [ ! -x "$tour" ]; then
    echo "make-screens: $tour is not built yet (run make build)" >&2
    exit 1
fi
mkdir -p "$out"
out=$(cd "$out" && pwd)

scratch=$(mktemp -d "${TMPDIR:-/tmp}/quorval-screens.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/board" "$scratch/pictures"
cp -R "$root/demo/board/." "$scratch/board/"

# Only what the board gives the door: no caller's line, no printer, no debug copy.
unset DOOR_COM1 DOOR_COM2 DOOR_LPT1 DOOR_LPT2 DOOR_LPT3 KELDEBUG
export DOOR_DRIVE_C="$scratch/board/C"
export DOOR_CONSOLE=none
# A headless door puts its start-up lines on standard error: kept, and shown when the
# tour fails, with the tour's own account of what went wrong.
status=0
(cd "$scratch/board/C/QUORVAL" &&
    "$tour" "$scratch/pictures" QUORVAL.CNF 'C:\PCB' LOCAL 2>"$scratch/door.err") || status=$?
if [ "$status" -ne 0 ]; then
    cat "$scratch/door.err" >&2
    echo "make-screens: the tour failed (exit code $status); $out is unchanged" >&2
    exit 1
fi

rm -f "$out"/*.svg
cp "$scratch/pictures"/*.svg "$out/"
echo "make-screens: $(ls "$scratch/pictures" | wc -l) pictures in $out"
