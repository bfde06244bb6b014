#!/bin/bash
# Runs every libFuzzer target of a fuzz build for a bounded time, starting
# from the committed seed corpus (new inputs go to a scratch copy). A
# finding stops the run with the target's non-zero status.
set -euo pipefail
build=$(cd "${1:-build-fuzz}" && pwd)
seconds=${2:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/klevir-fuzz-run-XXXXXX)
trap 'rm -rf "$work"' EXIT
status=0
for target in "$build"/tests/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  seeds="$root/tests/fuzz/corpus/$name"
  mkdir -p "$work/$name"
  [ -d "$seeds" ] && cp -r "$seeds"/. "$work/$name"/ 2>/dev/null || true
  echo "== $name: ${seconds}s"
  if ! (cd "$work" && "$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
        -print_final_stats=1 "$work/$name" 2>"$work/$name.log"); then
    tail -60 "$work/$name.log"
    status=1
    cp "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$root/tests/fuzz/" 2>/dev/null || true
  else
    grep -E '^stat::number_of_executed_units|^stat::peak_rss|cov:' "$work/$name.log" | tail -3
  fi
done
exit $status
