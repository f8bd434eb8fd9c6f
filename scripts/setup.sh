#!/usr/bin/env bash
# Installs everything the project needs on a fresh machine. Safe to run again: Debian packages
# are installed only when missing, and the virtual environments are reused. `--spark` adds what
# only the Spark test needs (Java and PySpark: large, and slow to fetch on a fresh machine).
set -euo pipefail
cd "$(dirname "$0")/.."
with_spark=0
[[ "${1:-}" == "--spark" ]] && with_spark=1

# What each group is for: building the engine (pkg-config finds zstd); the engine tests; the
# fuzz build; the formatting check; the Python module and its two interpreters; the browser
# check of the HTML report; sharing compiled objects between the build trees.
APT_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libzstd-dev libtbb-dev libhowardhinnant-date-dev
  libgtest-dev
  clang-16 libfuzzer-16-dev libclang-rt-16-dev
  clang-format-16
  python3-dev python3-venv pypy3 pypy3-dev pypy3-venv python3-numpy
  chromium
  ccache
)
if ((with_spark)); then APT_PACKAGES+=(openjdk-17-jre-headless); fi

missing=()
for pkg in "${APT_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Pinned Python build and test tools, one environment per interpreter. The module is written
# against the interpreter's C API directly, so no binding library is needed.
PY_TOOLS=(pip==25.0.1 "scikit-build-core==0.11.1" "pytest==8.3.5")

make_venv() {  # interpreter, directory
  local py="$1" dir="$2"
  if [[ ! -x "$dir/bin/python" ]]; then
    "$py" -m venv "$dir"
  fi
  local stamp="$dir/.tools-$(printf '%s ' "${PY_TOOLS[@]}" | md5sum | cut -c1-12)"
  if [[ ! -f "$stamp" ]]; then
    "$dir/bin/python" -m pip install -q --disable-pip-version-check "${PY_TOOLS[@]}"
    touch "$stamp"
  fi
}
make_venv python3 .venv
make_venv pypy3 .venv-pypy

# Optional companions the module works with (DataFrames, Arrow, plots, progress bars, clusters,
# type checking), into the test environments only. PyPy gets what has wheels for it; the tests
# skip, with a reason, what is missing there.
CPY_COMPANIONS=(pandas==3.1.2 pyarrow==26.0.1 polars==2.2.0 duckdb==2.0.1 matplotlib==3.11.2
  tqdm==4.70.1 dask==2026.11.0 distributed==2026.11.0 mypy==2.4.1 scipy==1.17.1)
PYPY_COMPANIONS=(tqdm==4.70.1 matplotlib==3.9.4 mypy==1.19.1)
install_companions() {  # directory, packages...
  local dir="$1"; shift
  local stamp="$dir/.companions-$(printf '%s ' "$@" | md5sum | cut -c1-12)"
  [[ -f "$stamp" ]] && return 0
  # One resolver run for the lot is much faster; one package at a time only when that fails.
  if "$dir/bin/python" -m pip install -q --disable-pip-version-check --only-binary=:all: "$@" \
    >/dev/null 2>&1; then
    touch "$stamp"
    return 0
  fi
  local pkg
  for pkg in "$@"; do
    "$dir/bin/python" -m pip install -q --disable-pip-version-check --only-binary=:all: "$pkg" \
      >/dev/null 2>&1 || echo "setup: $pkg is not available for $dir; its tests will be skipped"
  done
  touch "$stamp"
}
install_companions .venv "${CPY_COMPANIONS[@]}"
install_companions .venv-pypy "${PYPY_COMPANIONS[@]}"
# PySpark (for `make spark-test`) is published as a source archive only, so it cannot go through
# the wheels-only installs above; it runs on the Java from Debian.
if ((with_spark)) && [[ ! -f .venv/.spark-pyspark-4.3.0 ]]; then
  .venv/bin/python -m pip install -q --disable-pip-version-check pyspark==4.3.0 >/dev/null 2>&1 \
    && touch .venv/.spark-pyspark-4.3.0 || echo "setup: pyspark is not available; make spark-test will skip"
fi
