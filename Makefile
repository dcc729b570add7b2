# Quorval: the two commands a sysop needs are `make demo` and `make test`; `make install`
# and `make package` put the door on a board.
BUILD      ?= build
BUILD_SAN  ?= build-san
BUILD_TSAN ?= build-tsan
BUILD_FUZZ ?= build-fuzz
BUILD_PACKAGE ?= build-package
FUZZ_SECONDS ?= 10
JOBS       ?= $(shell nproc)
# Tests run at half the cores: many of them are real calls whose timers (idle beeps, the
# event's minute, under faketime) need the machine not to be saturated by the others.
TEST_JOBS  ?= $(shell n=$$(nproc); [ $$n -gt 3 ] && echo $$((n / 2)) || echo 2)
CMAKE_ARGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
PREFIX     ?= /usr/local
DESTDIR    ?=
# The programs a board runs: the door, the configuration utility, the two helpers and the
# sysop's tool for sealed orders; the demo runs the door and the two helpers.
PROGRAMS   := quorval quorsetup pkzip dsz quorval_orders
DEMO_PROGRAMS := quorval pkzip dsz
TARGETS    = $(PROGRAMS)
# The build's own make runs below this one: its "Entering directory" lines say nothing here.
MAKEFLAGS  += --no-print-directory

.PHONY: all setup setup-build build build-programs test test-sanitize test-thread fuzz-build \
	fuzz-short fuzz demo install package bench screenshots clean format format-check

all: build

# The build's packages and the test packages.
setup:
	@scripts/setup.sh test

setup-build:
	@scripts/setup.sh build

# Everything, the tests included.
build: setup
	@cmake -S . -B $(BUILD) $(CMAKE_ARGS) -DQUORVAL_TESTS=ON >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

# The programs only (the tests stay as the build directory was configured).
build-programs: setup-build
	@cmake -S . -B $(BUILD) $(CMAKE_ARGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target $(TARGETS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(TEST_JOBS) --timeout 300

# The same tests with AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize: setup
	@cmake -S . -B $(BUILD_SAN) -DCMAKE_BUILD_TYPE=Debug -DQUORVAL_SANITIZE=ON -DQUORVAL_TESTS=ON >/dev/null
	@cmake --build $(BUILD_SAN) -j $(JOBS)
	@cd $(BUILD_SAN) && ctest --output-on-failure -j $(TEST_JOBS) --timeout 600

# The same tests with ThreadSanitizer: the door's main line and the serial I/O thread
# share the rings, and the tests' helper threads play the caller and move the clock.
test-thread: setup
	@cmake -S . -B $(BUILD_TSAN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVAL_THREAD_SANITIZE=ON \
		-DQUORVAL_TESTS=ON >/dev/null
	@cmake --build $(BUILD_TSAN) -j $(JOBS)
	@cd $(BUILD_TSAN) && ctest --output-on-failure -j $(TEST_JOBS) --timeout 600

# The libFuzzer targets of fuzz/, built with clang (coverage, ASan and UBSan).
fuzz-build: setup
	@cmake -S . -B $(BUILD_FUZZ) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DQUORVAL_FUZZ=ON >/dev/null
	@cmake --build $(BUILD_FUZZ) -j $(JOBS)

# Each fuzz target for FUZZ_SECONDS from the seed corpus; fails on any fault found.
fuzz-short: fuzz-build
	@fuzz/run.sh $(BUILD_FUZZ) $(FUZZ_SECONDS)

# A longer run, every target at once: make fuzz FUZZ_SECONDS=600
fuzz: fuzz-build
	@FUZZ_PARALLEL=1 fuzz/run.sh $(BUILD_FUZZ) $(FUZZ_SECONDS)

demo: TARGETS = $(DEMO_PROGRAMS)
demo: build-programs
	@demo/run-demo.sh $(BUILD)

# Installs under $(PREFIX) (staged under $(DESTDIR) when set): bin/quorval, bin/quorsetup,
# bin/quorval-orders, libexec/quorval/PKZIP.exe and DSZ.com, the man pages,
# share/doc/quorval. The build is configured for the same prefix (quorsetup's default
# utility directory).
install: CMAKE_ARGS += -DCMAKE_INSTALL_PREFIX=$(PREFIX)
install: build-programs
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# A Debian package of the same files under /usr, written into $(BUILD), its programs
# stripped. They are built in a directory of their own, for /usr and with the system's
# shared curses and libsodium; the unstripped programs stay there.
package: setup-build
	@cmake -S . -B $(BUILD_PACKAGE) $(CMAKE_ARGS) -DCMAKE_INSTALL_PREFIX=/usr \
		-DQUORVAL_STATIC_CURSES=OFF -DQUORVAL_STATIC_SODIUM=OFF >/dev/null
	@cmake --build $(BUILD_PACKAGE) -j $(JOBS) --target $(PROGRAMS)
	@mkdir -p $(BUILD)
	@cd $(BUILD_PACKAGE) && cpack -G DEB -B "$(abspath $(BUILD))"

bench: build
	@bench/run.sh $(BUILD)

# The README's pictures of the store: the door on a scripted call of the demo board,
# one SVG of its local screen per stop, into docs/screens/.
screenshots: build
	@tools/screenshots/make-screens.sh $(BUILD) docs/screens

# The C++ sources, found without git (a copy of the tree may have none).
SOURCE_DIRS = bench cmake doorkit fuzz platform setup store tests tools
SOURCES = $(shell find $(SOURCE_DIRS) -name '*.cpp' -o -name '*.h' | sort)

format:
	@clang-format -i $(SOURCES)

# Fails when a source file differs from .clang-format's layout.
format-check:
	@clang-format --dry-run --Werror $(SOURCES)

clean:
	@rm -rf $(BUILD) $(BUILD_SAN) $(BUILD_TSAN) $(BUILD_FUZZ) $(BUILD_PACKAGE)
