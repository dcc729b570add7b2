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
    echo
done
if [ "$found" -eq 0 ]; then
    echo "no *_bench programs in $dir" >&2
    exit 1
fi
