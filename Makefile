# Entry points. `make test` is what CI runs: setup, configure, build, every test.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
BUILD ?= build
CMAKE_FLAGS ?= -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORN_WERROR=ON

.PHONY: all setup configure build engine-test test asan fuzz bench clean

all: build

setup:
	./scripts/setup.sh

configure:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null

build: configure
	cmake --build $(BUILD) -j $(JOBS)

engine-test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test: setup
	$(MAKE) engine-test

# Engine tests under AddressSanitizer and UndefinedBehaviorSanitizer.
asan:
	$(MAKE) engine-test BUILD=build-asan \
	  CMAKE_FLAGS="-G Ninja -DCMAKE_BUILD_TYPE=Debug -DVORN_WERROR=ON -DVORN_SANITIZE=ON -DVORN_BUILD_BENCH=OFF"

# libFuzzer targets, each run briefly over its seed corpus.
FUZZ_SECONDS ?= 20
fuzz:
	cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-16 \
	  -DVORN_BUILD_FUZZ=ON -DVORN_BUILD_TESTS=OFF -DVORN_BUILD_BENCH=OFF >/dev/null
	cmake --build build-fuzz -j $(JOBS)
	./fuzz/run_all.sh build-fuzz $(FUZZ_SECONDS)

bench: build
	./bench/run_all.sh $(BUILD)

clean:
	rm -rf build build-asan build-fuzz
