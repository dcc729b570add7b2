#!/bin/sh
# Installs the Debian packages Quorval needs to build and test, when any is missing.
# As root it runs apt-get; otherwise it prints the one command to run and stops.
set -e
PACKAGES="cmake make g++ pkg-config libncurses-dev libgtest-dev libgmock-dev libbenchmark-dev \
libvterm-dev libzip-dev zip unzip lrzsz tmux faketime clang-format"
# The fuzz targets (make fuzz-short): clang, its libFuzzer and sanitizer runtimes, and
# llvm-symbolizer for readable reports.
PACKAGES="$PACKAGES clang"
PACKAGES="$PACKAGES libclang-rt-14-dev"
PACKAGES="$PACKAGES llvm"

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" = "0" ]; then
    echo "setup: installing$missing"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq $missing >/dev/null
else
    echo "setup: these packages are missing:$missing"
    echo "run:   sudo apt-get install -y$missing"
    exit 1
fi
