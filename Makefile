# The one front door. Every target is a thin wrapper over CMake.
#   make demo     build everything and walk through zqv against the local simulator
#   make test     install what is missing, build with sanitizers, run every test
#   make bench    build optimised and write bench/RESULTS.md
#   make install  install zqv, zqv-sim, zqv-mcp, the manual pages and completions (PREFIX=/usr/local)
#   make package  build a Debian package in $(BUILD)/package
#   make fuzz     run every fuzz target for a minute

BUILD      ?= build
TEST_BUILD ?= build-test
PREFIX     ?= /usr/local
JOBS       ?= $(shell nproc 2>/dev/null || sysctl -n hw.ncpu 2>/dev/null || echo 2)
CMAKE_ARGS ?=

.PHONY: all deps build demo test test-build bench install package fuzz clean

all: build

# Each step prints one line; the full output goes to $(BUILD)/make.log.
STEP = STEP_LOG=$(BUILD)/make.log scripts/step

deps:
	@$(STEP) "Installing missing packages" scripts/install-deps

$(BUILD)/CMakeCache.txt:
	@$(STEP) "Configuring the build in $(BUILD)" \
	  cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DZQV_BUILD_TESTS=OFF $(CMAKE_ARGS)

build: $(BUILD)/CMakeCache.txt
	@$(STEP) "Building zqv, zqv-sim and zqv-mcp" cmake --build $(BUILD) -j$(JOBS) --target zqv zqv-sim zqv-mcp

demo: deps build
	@scripts/demo $(BUILD)

test-build: deps
	cmake -S . -B $(TEST_BUILD) -DCMAKE_BUILD_TYPE=Debug -DZQV_SANITIZE=ON -DZQV_WERROR=ON $(CMAKE_ARGS)
	cmake --build $(TEST_BUILD) -j$(JOBS)

test: test-build
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(TEST_BUILD) --output-on-failure -j$(JOBS)
	@scripts/fuzz 10

bench: deps
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DZQV_BUILD_TESTS=OFF -DZQV_BUILD_BENCH=ON $(CMAKE_ARGS)
	cmake --build build-bench -j$(JOBS)
	@scripts/bench build-bench

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian package, in $(BUILD)/package: an optimised build of zqv, zqv-sim and zqv-mcp with
# the manual page and completions.
package:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DZQV_BUILD_TESTS=OFF $(CMAKE_ARGS)
	cmake --build $(BUILD) -j$(JOBS) --target zqv zqv-sim zqv-mcp
	cpack --config $(BUILD)/CPackConfig.cmake -G DEB -B $(BUILD)/package

# Runs every fuzz target for 60 seconds (skipped where clang++-19 is missing).
fuzz: deps
	@scripts/fuzz 60

clean:
	rm -rf $(BUILD) $(TEST_BUILD) build-bench
