#!/usr/bin/env bash
# Generates 1,000,000 synthetic sales rows as CSV and JSON lines (never committed) and runs the
# ingestion benchmark on them; with a larger row count as well, also a CSV of that many rows and
# a scaling line.  Usage: bench/ingest_pipeline.sh [build-dir] [rows] [scale-rows]
# The scaling line of the ingestion targets: `bench/ingest_pipeline.sh build 1000000 20000000`
# (the 20M-row file is about 0.9 GB in $TMPDIR or /tmp: check its free space first).
set -euo pipefail
build="${1:-build}"
rows="${2:-1000000}"
scale_rows="${3:-}"
gen="${GEN_SALES:-$(cd "$(dirname "$0")/../.." && pwd)/shared/bench/gen_sales.py}"
data="$(mktemp -d)"
trap 'rm -rf "$data"' EXIT
/usr/bin/python3 "$gen" "$rows" "$data/sales.csv" --format csv
/usr/bin/python3 "$gen" "$rows" "$data/sales.jsonl" --format jsonl
more=()
if [[ -n "$scale_rows" ]]; then
  /usr/bin/python3 "$gen" "$scale_rows" "$data/sales_scale.csv" --format csv
  more=("$data/sales_scale.csv")
fi
"$build/bench/bench_ingest_pipeline" "$data/sales.csv" "$data/sales.jsonl" "${more[@]}"
