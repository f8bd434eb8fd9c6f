#!/usr/bin/env bash
# Runs each fuzz target for a fixed number of seconds over a scratch copy of its corpus.
set -euo pipefail
build="$1"
seconds="${2:-20}"
here="$(cd "$(dirname "$0")" && pwd)"
for exe in "$build"/fuzz/fuzz_*; do
  [[ -x "$exe" ]] || continue
  name="$(basename "$exe")"
  name="${name#fuzz_}"
  work="$build/fuzz-work/$name"
  rm -rf "$work"
  mkdir -p "$work"
  if [[ -d "$here/corpus/$name" ]]; then cp -r "$here/corpus/$name/." "$work/"; fi
  echo "fuzz: $name for ${seconds}s"
  "$exe" "$work" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=0 2>"$build/fuzz-$name.log" \
    || { tail -n 40 "$build/fuzz-$name.log"; exit 1; }
done
