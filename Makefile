# Front door for building, running and testing. Every target installs what is
# missing first, so a fresh Debian 12 machine needs nothing else. `make help`
# lists the targets.
SHELL          := /bin/bash
# cmake --build runs make below this one: no "Entering directory" lines.
MAKEFLAGS      += --no-print-directory
BUILD_DIR      ?= build
PREFIX         ?= /usr/local
SANITIZE_DIR   ?= build-sanitize
JOBS           ?= $(shell nproc)
FUZZ_DIR       ?= build-fuzz
TSAN_DIR       ?= build-tsan
STRESS_DIR     ?= build-stress
WINDOWS_DIR    ?= build-windows
FUZZ_SECONDS   ?= 60
FUZZ_TARGETS   := decode_command parse_log_filter
# The tests that run many connections or contend for the registry.
TSAN_TESTS     := ^(ShelfRegistry\.|HeldLines\.|QueuedWrites\.|WorkerPasses\.|LogBeforeReply\.|ServeConnection\.|Lines/Exchanges\.|ConcurrentConnections\.|Daemon\.|Stress\.(BadInput|CtrlCUnderLoad|CtrlCWhileClientsReserve))

.PHONY: all help deps configure build run install test test-sanitize clean bench bench-share fuzz test-tsan stress \
  package package-check python-dist test-browser windows windows-package test-windows

all: build

# One line per target, from the "## " comment above each.
help:
	@sed -n 's/^## \([^:]*\): /\1\t/p' $(MAKEFILE_LIST) | expand -t 18

deps:
	@scripts/install-deps

# The build directory is configured once; after that `cmake --build` itself
# configures again when a CMakeLists.txt changed. A build prints what it
# compiles and what goes wrong, not the line per up-to-date target that
# CMake's makefiles print.
configure: deps
	@[[ -f $(BUILD_DIR)/CMakeCache.txt ]] || cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release
quiet_build = cmake --build $(BUILD_DIR) -j $(JOBS) $(1) 2>&1 | \
  { grep --line-buffered -v '^\[ *[0-9]*%\] Built target' || true; }; exit $${PIPESTATUS[0]}

## build: the daemon, the tools, the client library and the tests in build/ (or BUILD_DIR)
build: configure
	@$(call quiet_build)

## run: builds the daemon alone and runs it in the foreground (Ctrl+C stops it)
run: configure
	@$(call quiet_build,--target marblecoved)
	@exec ./$(BUILD_DIR)/marblecoved

## install: cmake --install of the build under PREFIX (default /usr/local)
install: build
	cmake --install $(BUILD_DIR) --prefix $(PREFIX)

## test: every test of the build (ctest), the daemon's in network namespaces of their own
test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

# A page in headless Chromium tries to drive the daemon by fetch and by form;
# the daemon must stay up with nothing reserved. Runs in a network namespace
# of its own (needs root).
## test-browser: a page in headless Chromium tries to drive the daemon (needs root)
test-browser: build
	scripts/install-deps --browser
	tests/browser/run-browser-test $(BUILD_DIR)

# AddressSanitizer and UndefinedBehaviorSanitizer over every test. -O1 with
# line tables keeps the build short and the reports readable.
## test-sanitize: every test under AddressSanitizer and UndefinedBehaviorSanitizer
test-sanitize: deps
	cmake -S . -B $(SANITIZE_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DMARBLECOVE_SANITIZE=address,undefined -DMARBLECOVE_BENCH=OFF \
	  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"
	cmake --build $(SANITIZE_DIR) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(SANITIZE_DIR) --output-on-failure -j $(JOBS)

# libFuzzer targets (clang 16), each run for FUZZ_SECONDS on its seed corpus,
# all at once (each fuzzer uses one core).
## fuzz: the libFuzzer targets, FUZZ_SECONDS each (clang 16)
fuzz: deps
	scripts/install-deps --fuzz
	CC=clang-16 CXX=clang++-16 cmake -S . -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DMARBLECOVE_FUZZ=ON -DMARBLECOVE_SANITIZE=address,undefined \
	  -DMARBLECOVE_TESTS=OFF -DMARBLECOVE_BENCH=OFF
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target $(addprefix fuzz_,$(FUZZ_TARGETS))
	pids=; for target in $(FUZZ_TARGETS); do \
	  fuzz/run-target $(FUZZ_DIR) $$target $(FUZZ_SECONDS) & pids="$$pids $$!"; done; \
	  status=0; for pid in $$pids; do wait $$pid || status=1; done; exit $$status

# ThreadSanitizer over the concurrent tests and two stress scenarios. g++
# warns (-Wtsan) that the sanitizer does not model the fences inside Asio's
# handler invocation; Asio's real hand-over between threads is its
# scheduler's mutex, which the sanitizer does model. -O1 and line tables only
# keep the build short and the reports readable.
## test-tsan: the concurrent tests and two stress scenarios under ThreadSanitizer
test-tsan: deps
	cmake -S . -B $(TSAN_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DMARBLECOVE_SANITIZE=thread -DMARBLECOVE_BENCH=OFF -DMARBLECOVE_STRESS=ON \
	  -DCMAKE_CXX_FLAGS=-Wno-tsan -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"
	cmake --build $(TSAN_DIR) -j $(JOBS) --target marblecoved shelf_registry_test \
	  held_lines_test queued_writes_test worker_passes_test log_before_reply_test serve_connection_test \
	  concurrent_connections_test daemon_e2e_test stress_test
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --test-dir $(TSAN_DIR) --output-on-failure -j $(JOBS) -R '$(TSAN_TESTS)'

# Stress and fault scenarios against the release daemon of $(BUILD_DIR);
# prints each figure. Only the scenarios are compiled in $(STRESS_DIR).
## stress: the stress and fault scenarios against the release daemon, with figures
stress: build
	cmake -S . -B $(STRESS_DIR) -DCMAKE_BUILD_TYPE=Release \
	  -DMARBLECOVE_STRESS=ON -DMARBLECOVE_BENCH=OFF \
	  -DMARBLECOVE_STRESS_DAEMON=$(CURDIR)/$(BUILD_DIR)/marblecoved
	cmake --build $(STRESS_DIR) -j $(JOBS) --target stress_test
	rm -f $(STRESS_DIR)/stress-figures.txt
	MARBLECOVE_STRESS_FIGURES=$(CURDIR)/$(STRESS_DIR)/stress-figures.txt \
	  ctest --test-dir $(STRESS_DIR) --output-on-failure -L stress
	cat $(STRESS_DIR)/stress-figures.txt

# The Debian packages marblecove, libmarblecove-dev and python3-marblecove
# (<name>_<version>_<architecture>.deb), in $(BUILD_DIR)/package/.
## package: the Debian packages marblecove, libmarblecove-dev, python3-marblecove
package: build
	scripts/install-deps --package
	rm -rf $(BUILD_DIR)/package
	cpack --config $(BUILD_DIR)/CPackConfig.cmake -B $(CURDIR)/$(BUILD_DIR)/package

# Runs lintian on the packages, installs them on this machine (as root) and
# tries them; for CI's throw-away machine. PACKAGE_CHECK_FLAGS=--remove
# removes them afterwards.
## package-check: lintian, then installs the packages (as root) and tries them
package-check: package
	scripts/install-deps --package-check
	scripts/check-package $(PACKAGE_CHECK_FLAGS) $(BUILD_DIR)/package

# The Python client's sdist and wheel in $(BUILD_DIR)/python-dist, built
# offline from Debian's packages; then their metadata is checked and the
# wheel, installed into a fresh virtual environment, talks to the daemon
# (in a private network namespace).
## python-dist: the Python client's sdist and wheel, checked and tried
python-dist: build
	scripts/install-deps --python-dist
	scripts/python-dist $(BUILD_DIR)/python-dist
	MARBLECOVE_PYTHON_DIST=$(CURDIR)/$(BUILD_DIR)/python-dist \
	  MARBLECOVED_BINARY=$(CURDIR)/$(BUILD_DIR)/marblecoved \
	  MARBLECOVE_VERSION=$$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' $(BUILD_DIR)/CMakeCache.txt) \
	  PYTHONPATH=$(CURDIR)/clients/python:$(CURDIR)/clients/python/tests PYTHONDONTWRITEBYTECODE=1 \
	  tests/packaging/in-private-network /usr/bin/python3 -m unittest discover -v -s tests/python_dist

# The daemon, the CLI, the load generator and the client library for Windows
# x86-64, cross-built with mingw-w64 against fmt, RE2 and GoogleTest built
# once into $(WINDOWS_DIR)/sysroot.
## windows: the programs and the client library cross-built for Windows x86-64
windows: deps
	scripts/install-deps --windows
	JOBS=$(JOBS) scripts/build-windows-deps $(WINDOWS_DIR)
	cmake -S . -B $(WINDOWS_DIR) -DCMAKE_BUILD_TYPE=Release -DMARBLECOVE_BENCH=OFF \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/windows-x86_64.cmake \
	  -DMARBLECOVE_WINDOWS_SYSROOT=$(CURDIR)/$(WINDOWS_DIR)/sysroot
	cmake --build $(WINDOWS_DIR) -j $(JOBS)

# marblecove-<version>-windows-x86_64.zip in $(WINDOWS_DIR): the three
# programs, the Python client's wheel, README.md with docs/, LICENSE and
# WINDOWS.txt.
## windows-package: the Windows zip: programs, Python wheel, README, WINDOWS.txt
windows-package: windows
	scripts/install-deps --python-dist
	scripts/python-dist $(WINDOWS_DIR)/python-dist
	rm -f $(WINDOWS_DIR)/marblecove-*-windows-x86_64.zip
	cpack --config $(WINDOWS_DIR)/CPackConfig.cmake -B $(CURDIR)/$(WINDOWS_DIR)

# The Windows unit tests under wine, then the end-to-end tests of the Linux
# build against the programs unpacked from the zip into a fresh wine prefix,
# all in a private network namespace.
## test-windows: the Windows tests under wine and the zip's programs end to end
test-windows: windows-package build
	scripts/test-windows $(WINDOWS_DIR) $(BUILD_DIR)

# The daemon beside redis-server under the same load; writes bench/RESULTS.md.
## bench: the daemon beside redis-server under the same load; writes bench/RESULTS.md
bench:
	BUILD_DIR=$(BUILD_DIR) scripts/bench

# Two processes sharing N bytes (default 1 GiB) through the daemon, in C++
# and in Python, beside one process doing the same work alone and Python's
# multiprocessing.shared_memory; the section "Sharing large data" of
# bench/RESULTS.md. Then the hand-over from seal() to a waiting reader
# beside a pipe's wake-up (scripts/bench-handover; its own section). The
# Python rounds use whichever of Debian's python3 and the running Python has
# numpy, and are left out, with a message, where neither does.
## bench-share: two processes sharing N bytes through the daemon, and the hand-over of a sealed file
bench-share: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD_DIR) -j $(JOBS) --target marblecoved marblecove share_exchange handover_bench
	BUILD_DIR=$(BUILD_DIR) /usr/bin/python3 scripts/bench-share
	BUILD_DIR=$(BUILD_DIR) /usr/bin/python3 scripts/bench-handover

## clean: removes every build directory
clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR) $(FUZZ_DIR) $(TSAN_DIR) $(STRESS_DIR) $(WINDOWS_DIR)
