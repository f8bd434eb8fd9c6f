#!/usr/bin/env bash
# Runs every benchmark built in the given build directory.
set -euo pipefail
build="${1:-build}"
for exe in "$build"/bench/bench_*; do
  [[ -x "$exe" ]] || continue
  echo "== $(basename "$exe")"
  "$exe"
done
# The Python benchmarks, when the module is installed in the worktree's environment.
python="$(dirname "$0")/../.venv/bin/python"
if [[ -x "$python" ]] && "$python" -c "import vorn_engine" 2>/dev/null; then
  echo "== two_threads.py"
  "$python" "$(dirname "$0")/two_threads.py"
fi
# DataFrame, Parquet and CSV ingestion against DuckDB (needs the Python module and its companions).
if [[ -x "$python" ]] && "$python" -c "import vorn_engine" 2>/dev/null; then
  echo "== frame_ingest.py"
  "$python" "$(dirname "$0")/frame_ingest.py"
fi
