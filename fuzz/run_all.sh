#!/usr/bin/env bash
# Runs each fuzz target for a fixed number of seconds over a scratch copy of its corpus, and fails
# when the kept corpus alone covers fewer edges than the target's floor in coverage_floors.txt: a
# target that stops reaching into the engine (lost instrumentation, an input rejected early) would
# otherwise keep passing while testing nothing. Crash inputs land in <build>/fuzz-artifacts/<name>/.
set -euo pipefail
build="$1"
seconds="${2:-20}"
here="$(cd "$(dirname "$0")" && pwd)"
floors="$here/coverage_floors.txt"
for exe in "$build"/fuzz/fuzz_*; do
  [[ -x "$exe" ]] || continue
  name="$(basename "$exe")"
  name="${name#fuzz_}"
  floor="$(awk -v n="$name" '$1 == n { print $2 }' "$floors")"
  if [[ -z "$floor" ]]; then
    echo "fuzz: $name has no coverage floor in $floors"
    exit 1
  fi
  work="$build/fuzz-work/$name"
  artifacts="$build/fuzz-artifacts/$name"
  log="$build/fuzz-$name.log"
  rm -rf "$work"
  mkdir -p "$work" "$artifacts"
  if [[ -d "$here/corpus/$name" ]]; then cp -r "$here/corpus/$name/." "$work/"; fi
  echo "fuzz: $name for ${seconds}s"
  "$exe" "$work" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=0 \
    -artifact_prefix="$artifacts/" 2>"$log" \
    || { tail -n 40 "$log"; echo "fuzz: $name failed; once fixed, keep the input in fuzz/corpus/$name/"; exit 1; }
  # libFuzzer reports the coverage of the loaded corpus once, before it starts mutating.
  edges="$(sed -n 's/.*INITED cov: \([0-9]*\).*/\1/p' "$log" | head -n 1)"
  if [[ -z "$edges" || "$edges" -lt "$floor" ]]; then
    echo "fuzz: $name corpus covers ${edges:-no} edges, below its floor of $floor"
    exit 1
  fi
  echo "fuzz: $name corpus covers $edges edges (floor $floor)"
done
