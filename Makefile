# The one front door. Every target is a thin wrapper over CMake and scripts/.
#   make demo     build everything and walk through zqv against the local simulator
#   make test     the loop for every change: install what is missing, one Debug
#                 build with ASan and UBSan in build-test, and every test of the
#                 suite, side by side: what `ctest --test-dir build-test -N` lists
#   make check    what CI runs (.ci/run), step by step: make test, the slow tests
#                 (test-slow), the suite again with clang 19 and libc++
#                 (test-libcxx), ten seconds per fuzz target, make demo, the
#                 recipes and scripts/package-test
#   make bench    build optimised and write bench/RESULTS.md
#   make install  install zqv, zqv-sim, zqv-mcp, the manual pages and completions (PREFIX=/usr/local)
#   make package  build a Debian package in $(BUILD)/package
#   make fuzz     run every fuzz target for a minute
#   make clean    remove every build folder these targets make (build-deps stays)
#
# How long they took on an idle two-core machine, fresh clone, empty compiler
# cache (README.md has the same numbers):
#   make test, cold (empty compiler cache):    build 5 min 23 s, tests 3 min 44 s
#   make test, warm (one source file changed): build 6 s, tests 3 min 30 s
#   make check, cold (what CI runs):           26 min 17 s in all
#
# scripts/configure configures every build folder; scripts/jobs decides the
# number of compile jobs (JOBS) and test jobs (TEST_JOBS).

BUILD      ?= build
TEST_BUILD ?= build-test
PREFIX     ?= /usr/local
JOBS       ?= $(shell scripts/jobs)
TEST_JOBS  ?= $(shell JOBS=$(JOBS) scripts/jobs tests)
export JOBS TEST_JOBS
CMAKE_ARGS ?=

# Where fish reads the completions of other packages. fish reads them from
# its own data directory and from ~/.local/share/fish, but from
# /usr/local/share/fish only where XDG_DATA_DIRS names /usr/local/share, so
# an install there also puts the file where fish looks (when fish is here).
FISH_COMPLETIONS_DIR ?= $(if $(filter /usr/local /usr/local/,$(PREFIX)),$(shell pkg-config --variable=completionsdir fish 2>/dev/null))

.PHONY: all deps build demo test test-build test-slow test-libcxx check fuzz-short recipes package-test \
        bench install package fuzz clean

all: build

# Each step prints one line; the full output goes to the step's log.
STEP      = STEP_LOG=$(BUILD)/make.log scripts/step
TEST_STEP = STEP_LOG=$(TEST_BUILD)/make.log scripts/step
# LeakSanitizer is Linux's: Apple's AddressSanitizer refuses detect_leaks=1.
LEAKS := $(if $(filter Linux,$(shell uname -s)),detect_leaks=1:,)
SANITIZER_ENV = ASAN_OPTIONS=$(LEAKS)abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

deps:
	@$(STEP) "Installing missing packages" scripts/install-deps

$(BUILD)/CMakeCache.txt:
	@$(STEP) "Configuring the build in $(BUILD)" \
	  scripts/configure $(BUILD) -DCMAKE_BUILD_TYPE=Release -DZQV_BUILD_TESTS=OFF $(CMAKE_ARGS)

build: $(BUILD)/CMakeCache.txt
	@$(STEP) "Building zqv, zqv-sim and zqv-mcp" cmake --build $(BUILD) -j$(JOBS) --target zqv zqv-sim zqv-mcp

demo: deps build
	@scripts/demo $(BUILD)

test-build:
	@echo "The sanitizer build in $(TEST_BUILD): each step prints one line, the whole output goes to $(TEST_BUILD)/make.log." >&2
	@$(TEST_STEP) "Installing missing packages and test clients" scripts/install-deps
	@$(TEST_STEP) "Configuring the sanitizer build in $(TEST_BUILD)" \
	  scripts/configure $(TEST_BUILD) -DCMAKE_BUILD_TYPE=Debug -DZQV_SANITIZE=ON -DZQV_WERROR=ON $(CMAKE_ARGS)
	@$(TEST_STEP) "Building zqv, zqv-sim, zqv-mcp and the tests with ASan and UBSan" cmake --build $(TEST_BUILD) -j$(JOBS)

# Every test but the slow ones, side by side: unit-test programs as one
# process each, the waiting tests one process per test (tests/CMakeLists.txt).
# `ctest --test-dir build-test -N` lists them; build-test/all-tests lists
# them and every test one by one besides, the slow ones too.
test: test-build
	@$(TEST_STEP) "Running the tests" \
	  env $(SANITIZER_ENV) ctest --test-dir $(TEST_BUILD) --output-on-failure -j$(TEST_JOBS)
	@echo "make test: all passed (the whole output is in $(TEST_BUILD)/make.log)" >&2

# The tests that take minutes (label slow), one at a time, in the same build.
test-slow: test-build
	@$(TEST_STEP) "Running the slow tests" \
	  env $(SANITIZER_ENV) ctest --test-dir $(TEST_BUILD)/all-tests --output-on-failure --no-tests=ignore -L slow

# make test's suite again with clang and libc++ (macOS's C++ library) in
# build-libcxx; on macOS the main build already is that.
test-libcxx: deps
	@$(TEST_STEP) "Building and running the tests with clang and libc++ in build-libcxx" scripts/test-libcxx

# Ten seconds of each fuzz target (make fuzz: a minute each).
fuzz-short: deps
	@$(TEST_STEP) "Fuzzing each target for ten seconds" scripts/fuzz 10

# The recipes of the README, run against the simulator.
recipes: build
	@$(STEP) "Running the recipes" scripts/recipes $(BUILD)

package-test: deps
	@$(STEP) "Building and checking the Debian package" scripts/package-test

# What CI runs, one step after the other (each step's time is printed).
check:
	@$(MAKE) --no-print-directory test
	@$(MAKE) --no-print-directory test-slow
	@$(MAKE) --no-print-directory test-libcxx
	@$(MAKE) --no-print-directory fuzz-short
	@$(MAKE) --no-print-directory demo
	@$(MAKE) --no-print-directory recipes
	@$(MAKE) --no-print-directory package-test
	@echo "make check: all passed" >&2

bench: deps
	scripts/configure build-bench -DCMAKE_BUILD_TYPE=Release -DZQV_BUILD_TESTS=OFF -DZQV_BUILD_BENCH=ON $(CMAKE_ARGS)
	cmake --build build-bench -j$(JOBS)
	@scripts/bench build-bench

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)
	@if [ -n "$(FISH_COMPLETIONS_DIR)" ]; then \
	  echo "install -m 644 docs/completions/zqv.fish $(FISH_COMPLETIONS_DIR)/zqv.fish"; \
	  mkdir -p "$(FISH_COMPLETIONS_DIR)" && install -m 644 docs/completions/zqv.fish "$(FISH_COMPLETIONS_DIR)/zqv.fish"; \
	fi

# The Debian package, in $(BUILD)/package: an optimised build of zqv, zqv-sim and zqv-mcp with
# the manual pages and completions.
package:
	scripts/configure $(BUILD) -DCMAKE_BUILD_TYPE=Release -DZQV_BUILD_TESTS=OFF $(CMAKE_ARGS)
	cmake --build $(BUILD) -j$(JOBS) --target zqv zqv-sim zqv-mcp
	cpack --config $(BUILD)/CPackConfig.cmake -G DEB -B $(BUILD)/package

# Runs every fuzz target for 60 seconds (skipped where clang++-19 is missing).
fuzz: deps
	@scripts/fuzz 60

# Every folder the targets above and the scripts they run build in; not
# build-deps, which holds what scripts/install-deps fetched.
clean:
	rm -rf $(BUILD) $(TEST_BUILD) build-bench build-fuzz build-libcxx
