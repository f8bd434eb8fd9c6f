#!/usr/bin/env bash
# Runs every benchmark built in the given build directory.
set -euo pipefail
build="${1:-build}"
for exe in "$build"/bench/bench_*; do
  [[ -x "$exe" ]] || continue
  echo "== $(basename "$exe")"
  "$exe"
done
# DataFrame, Parquet and CSV ingestion against DuckDB (needs the Python module and its companions).
if [[ -x .venv/bin/python ]]; then
  echo "== frame_ingest.py"
  .venv/bin/python "$(dirname "$0")/frame_ingest.py"
fi
