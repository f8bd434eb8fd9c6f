# Entry points. `make test` is what CI runs: setup, configure, build, every test.
SHELL := /bin/bash
# One compiler name for every g++ build tree (PyPy's own would add -pthread), so that ccache serves
# the Python module's engine objects from the test build's.
export CXX ?= g++
JOBS ?= $(shell nproc)
BUILD ?= build
CMAKE_FLAGS ?= -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORN_WERROR=ON

.PHONY: all setup configure build engine-test python-install python-test test example asan tsan \
  fuzz bench format format-check clean spark-test

all: build

setup:
	./scripts/setup.sh

configure:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null

# BUILD_TARGETS limits a build to some targets (the thread-sanitizer run builds only what starts
# threads); empty builds everything.
build: configure
	cmake --build $(BUILD) -j $(JOBS) $(if $(BUILD_TARGETS),--target $(BUILD_TARGETS))

engine-test: build
	ctest --test-dir $(BUILD) --output-on-failure --no-tests=error -j $(JOBS) $(CTEST_ARGS)

# The Python module, built and installed into each interpreter's environment (CPython in .venv,
# PyPy in .venv-pypy), with the pinned build tools already there. Each interpreter keeps its own
# build tree under build-py/, so a rebuild compiles only what changed.
PY_ENVS ?= .venv .venv-pypy
python-install:
	@for env in $(PY_ENVS); do \
	  echo "python-install: building vorn_engine into $$env (the first build takes a few minutes)"; \
	  CMAKE_BUILD_PARALLEL_LEVEL=$(JOBS) $$env/bin/python -m pip install --disable-pip-version-check \
	    --no-build-isolation --no-deps -q -Ccmake.define.VORN_WERROR=ON . || exit 1; \
	done

# The interpreters' suites run side by side (each mostly waits on its own interpreter); each
# one's output is printed whole once both are done.
python-test: python-install
	@logs=$$(mktemp -d); pids=; \
	for env in $(PY_ENVS); do \
	  name=$$(basename $$env); \
	  $$env/bin/python -m pytest -q -p no:cacheprovider python/tests > $$logs/$$name.log 2>&1 & \
	  pids="$$pids $$!:$$name"; \
	done; \
	failed=0; \
	for entry in $$pids; do \
	  pid=$${entry%%:*}; name=$${entry#*:}; \
	  wait $$pid || failed=1; \
	  echo "python-test: $$name"; cat $$logs/$$name.log; \
	done; \
	rm -rf $$logs; exit $$failed

test: setup
	$(MAKE) engine-test
	$(MAKE) python-test

# The Spark ingestion test, apart from `make test` because a Spark session is slow to start.
spark-test:
	./scripts/setup.sh --spark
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

# Engine tests under ThreadSanitizer, of the one subsystem that starts threads: ingestion resolves
# rows in parallel loops (run on plain threads in this build, see engine/src/ingest/parallel_for.h);
# the other subsystems' tests never start one, so they are not built here. The compare cache is shared and the Python module releases the interpreter lock:
# that meeting of threads is what the threaded Python tests check, with the module
# built in the same tree and run by the ordinary CPython: loaded first (LD_PRELOAD), the runtime
# intercepts the interpreter's pthread locks, so the interpreter lock's hand-overs are seen as
# synchronisation and only the module's own accesses are checked. PyPy is left out: its lock is
# handed over through atomics in code the runtime cannot see, so every hand-over looks like a race.
TSAN_BUILD ?= build-tsan
TSAN_ENV = TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
tsan:
	$(TSAN_ENV) $(MAKE) engine-test BUILD=$(TSAN_BUILD) \
	  BUILD_TARGETS="ingest_tests vorn_python" CTEST_ARGS="-L ingest" \
	  CMAKE_FLAGS="-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_WERROR=ON -DVORN_TSAN=ON \
	  -DVORN_BUILD_BENCH=OFF -DVORN_BUILD_PYTHON=ON -DPython_EXECUTABLE=$(CURDIR)/.venv/bin/python"
	rm -rf $(TSAN_BUILD)/py && mkdir -p $(TSAN_BUILD)/py
	cp -r python/vorn_engine $(TSAN_BUILD)/py/ && cp $(TSAN_BUILD)/python/_core*.so $(TSAN_BUILD)/py/vorn_engine/
	$(TSAN_ENV) LD_PRELOAD=$$(g++ -print-file-name=libtsan.so) PYTHONPATH=$(CURDIR)/$(TSAN_BUILD)/py \
	  .venv/bin/python -m pytest -q -p no:cacheprovider python/tests/test_threads.py

# libFuzzer targets, each run briefly over its seed corpus, with a floor on the edges it covers.
FUZZ_SECONDS ?= 20
fuzz:
	cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-16 \
	  -DVORN_BUILD_FUZZ=ON -DVORN_BUILD_TESTS=OFF -DVORN_BUILD_BENCH=OFF >/dev/null
	cmake --build build-fuzz -j $(JOBS)
	./fuzz/run_all.sh build-fuzz $(FUZZ_SECONDS)

bench: build
	./bench/run_all.sh $(BUILD)

# The C++ sources against .clang-format: `format-check` lists the files that differ, `format` fixes.
CLANG_FORMAT ?= clang-format-16
FORMAT_FILES = $(shell git ls-files --cached --others --exclude-standard -- \
  'engine/*.cpp' 'engine/*.h' 'python/src/*.cpp' 'python/src/*.h' 'fuzz/*.cpp' 'fuzz/*.h' \
  'bench/*.cpp' 'bench/*.h')
format:
	$(CLANG_FORMAT) -i $(FORMAT_FILES)

format-check:
	@differ=0; for f in $(FORMAT_FILES); do \
	  $(CLANG_FORMAT) --dry-run --Werror "$$f" >/dev/null 2>&1 || { echo "format-check: $$f"; differ=$$((differ + 1)); }; \
	done; \
	if ((differ)); then echo "format-check: $$differ files differ from .clang-format (make format fixes them)"; exit 1; fi

clean:
	rm -rf build build-asan build-tsan build-fuzz build-py
