# Entry points. `make test` is what CI runs: setup, configure, build, every test.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
BUILD ?= build
CMAKE_FLAGS ?= -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORN_WERROR=ON

.PHONY: all setup configure build engine-test python-install python-test test example asan fuzz \
  bench clean spark-test

all: build

setup:
	./scripts/setup.sh

configure:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null

build: configure
	cmake --build $(BUILD) -j $(JOBS)

engine-test: build
	ctest --test-dir $(BUILD) --output-on-failure --no-tests=error -j $(JOBS)

# The Python module, built and installed into each interpreter's environment (CPython in .venv,
# PyPy in .venv-pypy), with the pinned build tools already there. Each interpreter keeps its own
# build tree under build-py/, so a rebuild compiles only what changed.
PY_ENVS ?= .venv .venv-pypy
python-install:
	@for env in $(PY_ENVS); do \
	  echo "python-install: building vorn_engine into $$env (the first build takes a few minutes)"; \
	  CMAKE_BUILD_PARALLEL_LEVEL=$(JOBS) $$env/bin/python -m pip install --disable-pip-version-check \
	    --no-build-isolation --no-deps -q . || exit 1; \
	done

python-test: python-install
	@for env in $(PY_ENVS); do \
	  echo "python-test: $$env"; \
	  $$env/bin/python -m pytest -q python/tests || exit 1; \
	done

test: setup
	$(MAKE) engine-test
	$(MAKE) python-test

# The Spark ingestion test, apart from `make test` because a Spark session is slow to start.
spark-test: setup
	$(MAKE) python-install PY_ENVS=.venv
	VORN_SPARK_TESTS=1 .venv/bin/python -m pytest -q python/tests/test_spark.py

# The newcomer's first run: build the module, then query the bundled sample data.
example: setup
	$(MAKE) python-install PY_ENVS=.venv
	.venv/bin/python examples/quickstart.py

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
	rm -rf build build-asan build-fuzz build-py
