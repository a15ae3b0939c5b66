# The one front door. Every target is a thin wrapper over CMake.
#   make demo     build everything and walk through zqv against the local simulator
#   make test     install what is missing, build with sanitizers, run every test
#                 (then again with clang and libc++: make test-libcxx)
#   make bench    build optimised and write bench/RESULTS.md
#   make install  install zqv, zqv-sim, zqv-mcp, the manual pages and completions (PREFIX=/usr/local)
#   make package  build a Debian package in $(BUILD)/package
#   make fuzz     run every fuzz target for a minute
#   make clean    remove every build folder these targets make

BUILD      ?= build
TEST_BUILD ?= build-test
PREFIX     ?= /usr/local
JOBS       ?= $(shell nproc 2>/dev/null || sysctl -n hw.ncpu 2>/dev/null || echo 2)
CMAKE_ARGS ?=

# Where fish reads the completions of other packages. fish reads them from
# its own data directory and from ~/.local/share/fish, but from
# /usr/local/share/fish only where XDG_DATA_DIRS names /usr/local/share, so
# an install there also puts the file where fish looks (when fish is here).
FISH_COMPLETIONS_DIR ?= $(if $(filter /usr/local /usr/local/,$(PREFIX)),$(shell pkg-config --variable=completionsdir fish 2>/dev/null))

.PHONY: all deps build demo test test-build test-libcxx bench install package fuzz clean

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
	  cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DZQV_BUILD_TESTS=OFF $(CMAKE_ARGS)

build: $(BUILD)/CMakeCache.txt
	@$(STEP) "Building zqv, zqv-sim and zqv-mcp" cmake --build $(BUILD) -j$(JOBS) --target zqv zqv-sim zqv-mcp

demo: deps build
	@scripts/demo $(BUILD)

test-build:
	@echo "make test: a sanitizer build and every test, the tests again with clang and libc++," >&2
	@echo "then a short round of fuzzing." >&2
	@echo "It takes 25 to 40 minutes on two cores (much less with more cores, or" >&2
	@echo "when ccache has seen the sources). Each step prints one line; the whole output" >&2
	@echo "goes to $(TEST_BUILD)/make.log." >&2
	@$(TEST_STEP) "Installing missing packages" scripts/install-deps
	@$(TEST_STEP) "Configuring the sanitizer build in $(TEST_BUILD)" \
	  cmake -S . -B $(TEST_BUILD) -DCMAKE_BUILD_TYPE=Debug -DZQV_SANITIZE=ON -DZQV_WERROR=ON $(CMAKE_ARGS)
	@$(TEST_STEP) "Building zqv, zqv-sim and the tests with ASan and UBSan" cmake --build $(TEST_BUILD) -j$(JOBS)

# The steps of make test, in order: the sanitizer build, its tests, the same
# tests built with clang and libc++, then fuzzing.
test: test-build
	@$(TEST_STEP) "Running the tests" env $(SANITIZER_ENV) ctest --test-dir $(TEST_BUILD) --output-on-failure -j$(JOBS)
	@$(TEST_STEP) "Building and running the tests with clang and libc++ in build-libcxx" env JOBS=$(JOBS) scripts/test-libcxx
	@$(TEST_STEP) "Fuzzing each target for ten seconds" scripts/fuzz 10
	@echo "make test: all passed (the whole output is in $(TEST_BUILD)/make.log)" >&2

# The whole test suite again with clang and libc++ (macOS's C++ library) in
# build-libcxx; on macOS the main build already is that.
test-libcxx: deps
	@JOBS=$(JOBS) scripts/test-libcxx

bench: deps
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DZQV_BUILD_TESTS=OFF -DZQV_BUILD_BENCH=ON $(CMAKE_ARGS)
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
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DZQV_BUILD_TESTS=OFF $(CMAKE_ARGS)
	cmake --build $(BUILD) -j$(JOBS) --target zqv zqv-sim zqv-mcp
	cpack --config $(BUILD)/CPackConfig.cmake -G DEB -B $(BUILD)/package

# Runs every fuzz target for 60 seconds (skipped where clang++-19 is missing).
fuzz: deps
	@scripts/fuzz 60

# Runs the README's recipes against zqv-sim, each in a fresh configuration.
.PHONY: recipes
recipes: build
	@scripts/recipes $(BUILD)

# Every folder the targets above and the scripts they run build in.
clean:
	rm -rf $(BUILD) $(TEST_BUILD) build-bench build-fuzz build-libcxx
