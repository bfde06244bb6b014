#!/bin/bash
# Ranked top-10 queries: klevir search's BM25 against SQLite FTS5's
# "ORDER BY rank LIMIT 10", on the same records.
#
#   bench/pipeline/rank.sh [ENTRY_FILE]
#
# Without ENTRY_FILE the corpus is the generated Zipf corpus of
# make_corpus.py (MEGABYTES, default 20). The table goes to stdout and to a
# dated file in bench/results/.
#
# Environment: BUILD (default build-bench), RUNS (default 5), RESULTS
# (default bench/results), WORK (default BUILD/rank-work), MEGABYTES.
set -euo pipefail

source "$(dirname "$0")/common.sh"
bench_paths rank-work
MEGABYTES=${MEGABYTES:-20}
ENTRIES=${1:-}
if [ -n "$ENTRIES" ]; then ENTRIES=$(realpath "$ENTRIES"); fi

bench_prepare "${JOBS:-4}" klevir klevir_rank

if [ -z "$ENTRIES" ]; then
  python3 "$ROOT/bench/pipeline/make_corpus.py" corpus.txt "$MEGABYTES" >/dev/null
  CORPUS_NAME="make_corpus.py, $MEGABYTES MB, seed 1"
else
  cp "$ENTRIES" corpus.txt
  CORPUS_NAME=$(basename "$ENTRIES")
fi
"$BUILD/tools/klevir" index corpus.txt corpus.idx --tags TITLE >/dev/null

OUT=$RESULTS/$(date -u +%Y-%m-%d-%H%M)-rank.txt
{
  echo "Ranked top 10: klevir search (BM25 over the search file's references) against"
  echo "SQLite FTS5 ORDER BY rank LIMIT 10, same records, one process, median of $RUNS"
  echo "Corpus: $CORPUS_NAME"
  echo "Machine: $(nproc) processors, $(uname -sr); SQLite $(pkg-config --modversion sqlite3 2>/dev/null || echo '?'); load average $(cut -d" " -f1-3 /proc/loadavg)"
  echo
  "$BUILD/bench/klevir_rank" corpus.idx "$RUNS" | awk -F'\t' '
    $1 == "corpus" { print "Records: " $2 ", " $3 ", " $4; print "";
                     printf "| %-10s | %9s | %6s | %10s | %10s | %12s | %9s |\n", "word", "matches", "share", "klevir us", "FTS5 us", "klevir/FTS5", "same top";
                     printf "|%s|%s|%s|%s|%s|%s|%s|\n", "------------", "-----------", "--------", "------------", "------------", "--------------", "-----------" }
    $1 == "rank" { printf "| %-10s | %9s | %6s | %10s | %10s | %12s | %9s |\n", $2, $3, $4, $5, $6, $7, $8 }'
} | tee "$OUT"
echo "written to $OUT" >&2
