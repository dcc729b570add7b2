#!/bin/sh
# Installs the Debian packages Quorval needs, when any is missing:
#   scripts/setup.sh build   what building and running the programs needs (make demo,
#                            make install, make package)
#   scripts/setup.sh test    that and what the tests, benchmarks, fuzz targets and format
#                            check need (make test, make fuzz-short; the default)
# As root it runs apt-get; otherwise it prints the one command to run and stops.
set -e

# One package per line.
BUILD_PACKAGES="
cmake
make
g++
pkg-config
libncurses-dev
libzip-dev
libsodium-dev
lrzsz
"
TEST_PACKAGES="
libgtest-dev
libgmock-dev
libbenchmark-dev
libvterm-dev
zip
unzip
tmux
faketime
clang-format
man-db
clang
libclang-rt-14-dev
llvm
python3
"

case ${1:-test} in
    build) PACKAGES=$BUILD_PACKAGES ;;
    test) PACKAGES="$BUILD_PACKAGES $TEST_PACKAGES" ;;
    *)
        echo "usage: scripts/setup.sh [build|test]" >&2
        exit 2
        ;;
esac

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
