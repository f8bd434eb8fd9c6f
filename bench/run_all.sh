#!/usr/bin/env bash
# Runs every benchmark built in the given build directory.
set -euo pipefail
build="${1:-build}"
for exe in "$build"/bench/bench_*; do
  [[ -x "$exe" ]] || continue
  echo "== $(basename "$exe")"
  "$exe"
done
