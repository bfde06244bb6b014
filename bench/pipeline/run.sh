#!/bin/bash
# The pipeline benchmark: the library's indexing road, its sort and its
# queries against SQLite FTS5, Xapian and GNU sort, on the same records.
#
#   bench/pipeline/run.sh [ENTRY_FILE | generated]
#
# Without ENTRY_FILE the corpus is the fortune cookie files of Debian's
# packages fortunes and fortunes-min, one record per cookie; "generated"
# makes a 45 MB collection of 128,000 entries with a Zipf word distribution
# (bench/pipeline/make_corpus.py, the same bytes every time). Every figure
# of a stage is the median of RUNS whole-process runs; queries are timed
# inside one process. The table goes to stdout and to a dated file in
# bench/results/.
#
# Environment: BUILD (build directory holding bench/klevir_pipeline, built
# here if missing; default build-bench), RUNS (default 5), RESULTS (default
# bench/results), WORK (scratch directory; default BUILD/pipeline-work).
set -euo pipefail

source "$(dirname "$0")/common.sh"
bench_paths pipeline-work
ENTRIES=${1:-}
if [ -n "$ENTRIES" ] && [ "$ENTRIES" != generated ]; then ENTRIES=$(realpath "$ENTRIES"); fi
PIPELINE=$BUILD/bench/klevir_pipeline
KLEVIR=$BUILD/tools/klevir
SIMPLEINDEX=/usr/lib/xapian-examples/examples/simpleindex

# ---- what the run needs -----------------------------------------------------
bench_prepare "$(nproc)" klevir_pipeline klevir

# ---- the corpus ---------------------------------------------------------------
if [ -z "$ENTRIES" ]; then
  # One entry per cookie: the lines between two lines holding "%" alone.
  mapfile -t files < <(dpkg -L fortunes fortunes-min |
    grep -E '^/usr/share/games/fortunes/[^/.]+$' | LC_ALL=C sort -u)
  LC_ALL=C awk '
    FNR == 1 && rec != "" { printf "<ENTRY>%s", rec; rec = "" }
    /^%$/ { if (rec != "") printf "<ENTRY>%s", rec; rec = ""; next }
    { rec = rec $0 "\n" }
    END { if (rec != "") printf "<ENTRY>%s", rec }' "${files[@]}" >corpus.txt
  CORPUS_NAME="fortunes + fortunes-min (${#files[@]} files)"
elif [ "$ENTRIES" = generated ]; then
  python3 "$ROOT/bench/pipeline/make_corpus.py" corpus.txt 45 1 >/dev/null
  CORPUS_NAME="generated (make_corpus.py corpus.txt 45 1: Zipf words, <TITLE> and text)"
else
  cp "$ENTRIES" corpus.txt
  CORPUS_NAME=$(basename "$ENTRIES")
fi
read -r RECORDS TEXT_BYTES < <("$PIPELINE" count corpus.txt)

# ---- timing -------------------------------------------------------------------
declare -A R # medians in microseconds, or "fail" / "n/a"
: >stderr.log

# Each stage is a function run as a whole process; PREP_<key>, where
# defined, runs untimed before each run. The stages take turns, one run
# of each per round, so that a change of load on the shared machine falls
# on all of them alike; R[key] is the median of the RUNS runs in us.
declare -A TIMES
once() {
  local key=$1 rc=0 t0 t1
  case ${R[$key]:-} in fail | n/a) return 0 ;; esac
  if declare -F "prep_$key" >/dev/null; then "prep_$key"; fi
  t0=${EPOCHREALTIME//[.,]/}
  "stage_$key" >/dev/null 2>>stderr.log || rc=$?
  t1=${EPOCHREALTIME//[.,]/}
  if ((rc == 3)); then # the module lacks an export of the stage
    R[$key]=n/a
  elif ((rc != 0)); then
    R[$key]=fail
    echo "run.sh: stage $key failed ($rc)" >&2
  else
    TIMES[$key]+="$((10#$t1 - 10#$t0)) "
  fi
}
median() { tr ' ' '\n' | grep . | sort -n | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)] }'; }

stage_save() { "$PIPELINE" save corpus.txt words.txt; }
prep_fastsort() { cp words.txt sort-in.txt; rm -f sorted.txt; }
stage_fastsort() { "$PIPELINE" sort sort-in.txt sorted.txt; }
stage_gnusort_mem() { LC_ALL=C sort -S 160K --parallel=1 -o gnu-sorted.txt words.txt; }
stage_gnusort_default() { LC_ALL=C sort -o gnu-sorted-default.txt words.txt; }
stage_build() { "$PIPELINE" build sorted.txt search.kvr "$RECORDS"; }
stage_road() { "$PIPELINE" road corpus.txt road.kvr; }
stage_fts5() { "$PIPELINE" fts5 corpus.txt fts5.db; }
stage_fts5_contentless() { "$PIPELINE" fts5 corpus.txt fts5-contentless.db contentless; }
# The command-line host as a user runs it: every record, its store, the
# search file; with one worker per processor and with one.
stage_klevir_index() { "$KLEVIR" index corpus.txt klevir-jobs.idx --tags TITLE --force; }
stage_klevir_index_j1() { "$KLEVIR" index corpus.txt klevir-j1.idx --tags TITLE --jobs 1 --force; }
prep_xapian() { rm -rf xapian.db; }
stage_xapian() { "$SIMPLEINDEX" xapian.db <paragraphs.txt; }

STAGES=(save fastsort gnusort_mem gnusort_default build road fts5 fts5_contentless xapian
  klevir_index klevir_index_j1)
if [ -x "$SIMPLEINDEX" ]; then
  "$PIPELINE" paragraphs corpus.txt >paragraphs.txt
else
  R[xapian]=n/a
fi
for ((round = 0; round < RUNS; round++)); do
  for key in "${STAGES[@]}"; do
    # A stage whose input an earlier one did not make has nothing to time.
    case $key in
      fastsort | gnusort_*) [ -s words.txt ] || R[$key]=${R[$key]:-n/a} ;;
      build) [ -s sorted.txt ] || R[$key]=${R[$key]:-n/a} ;;
    esac
    once "$key"
  done
done
for key in "${STAGES[@]}"; do
  [ -n "${R[$key]:-}" ] || R[$key]=$(median <<<"${TIMES[$key]:-}")
done

QUERIES=$WORK/queries.out
SAMPLED=$WORK/sampled.out
: >"$QUERIES"
: >"$SAMPLED"
if [ -s road.kvr ]; then
  "$PIPELINE" query road.kvr fts5.db "$ROOT/bench/pipeline/queries.txt" corpus.txt "$RUNS" \
    >"$QUERIES" 2>>stderr.log || echo "run.sh: the query stage failed" >&2
  # Words drawn by frequency from the word list, and prefixes of such
  # words (SAMPLE_WORDS, SAMPLE_PREFIXES; 0 leaves the sample out).
  if [ -s words.txt ] && [ "${SAMPLE_WORDS:-500}" != 0 ]; then
    python3 "$ROOT/bench/pipeline/sample_queries.py" words.txt "${SAMPLE_WORDS:-500}" \
      "${SAMPLE_PREFIXES:-200}" 1 >sample.txt
    "$PIPELINE" query road.kvr fts5.db sample.txt corpus.txt 1 >"$SAMPLED" 2>>stderr.log ||
      echo "run.sh: the sampled query stage failed" >&2
  fi
fi

size() { if [ -e "$1" ]; then du -sb "$1" | cut -f1; else echo n/a; fi; }

# ---- the table ------------------------------------------------------------------
sec() { case $1 in fail | n/a | "") echo "$1" ;; *) awk -v u="$1" 'BEGIN { printf "%.3f", u / 1e6 }' ;; esac; }
# ratio A B: A / B to two decimals, or n/a.
ratio() {
  case "$1$2" in *fail* | *n/a* | "") echo n/a ;;
  *) awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }' ;; esac
}
# verdict VALUE OP LIMIT: met / missed / n/a
verdict() {
  [ "$1" = n/a ] && { echo n/a; return; }
  awk -v v="$1" -v l="$3" -v op="$2" 'BEGIN {
    ok = (op == ">=") ? v >= l : (op == "<=") ? v <= l : v > l
    print ok ? "met" : "missed" }'
}

same_file() {
  if [ ! -e "$1" ] || [ ! -e "$2" ]; then echo n/a; elif cmp -s "$1" "$2"; then echo yes; else echo no; fi
}

STAMP=$(date -u +%Y-%m-%d-%H%M)
OUT=$RESULTS/$STAMP.txt
CPU=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo 2>/dev/null || echo unknown)
WORDLIST_LINES=$( [ -e words.txt ] && wc -l <words.txt || echo n/a)

build_ratio=$(ratio "${R[fts5]}" "${R[road]}")
index_ratio=$(ratio "${R[klevir_index]}" "${R[fts5]}")
index_j1_ratio=$(ratio "${R[klevir_index_j1]}" "${R[fts5]}")
sort_mem_ratio=$(ratio "${R[gnusort_mem]}" "${R[fastsort]}")
sort_default_ratio=$(ratio "${R[fastsort]}" "${R[gnusort_default]}")
size_ratio=$(ratio "$(size road.kvr)" "$(size fts5.db)")
word_ratio=$(awk -F'\t' '$1 == "query" && $2 == "word" && $7 != "-" && $6 > 0 {
  s += log($7 / $6); n++; if (worst == "" || $7 / $6 < worst) worst = $7 / $6 }
  END { if (n) printf "%.2f %.2f", exp(s / n), worst; else print "n/a n/a" }' "$QUERIES")
word_mean=${word_ratio% *}
word_worst=${word_ratio#* }
markup=$(awk -F'\t' '$1 == "markup" { print $2 }' "$QUERIES")
markup=${markup:-n/a}

{
  echo "KLEVIR01 pipeline benchmark, $(date -u '+%Y-%m-%d %H:%M UTC'), commit $(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null || echo '?')"
  echo "machine: $CPU, $(nproc) threads, load $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "corpus: $CORPUS_NAME: $RECORDS records, $TEXT_BYTES bytes of text"
  echo "each stage: median of $RUNS whole-process runs; queries: median of $RUNS rounds in one process"
  echo
  printf '%-52s %10s  %s\n' "Indexing" "seconds" ""
  printf '  %-50s %10s\n' "records to word list (IndSaveTaggedRecord)" "$(sec "${R[save]}")"
  printf '  %-50s %10s\n' "FastSort of the word list" "$(sec "${R[fastsort]}")"
  printf '  %-50s %10s\n' "IndCreateIndex" "$(sec "${R[build]}")"
  printf '  %-50s %10s\n' "whole road: records to search file" "$(sec "${R[road]}")"
  echo
  printf '%-52s %10s  %s\n' "The same records into the peers" "seconds" "peer / whole road"
  printf '  %-50s %10s  %s\n' "SQLite FTS5, one transaction" "$(sec "${R[fts5]}")" "$build_ratio"
  printf '  %-50s %10s  %s\n' "SQLite FTS5 contentless, detail=none" "$(sec "${R[fts5_contentless]}")" \
    "$(ratio "${R[fts5_contentless]}" "${R[road]}")"
  printf '  %-50s %10s  %s\n' "Xapian (simpleindex: stems, positions)" "$(sec "${R[xapian]}")" \
    "$(ratio "${R[xapian]}" "${R[road]}")"
  echo
  printf '%-52s %10s  %s\n' "klevir index --tags TITLE (whole process)" "seconds" "klevir / FTS5"
  printf '  %-50s %10s  %s\n' "default jobs ($(nproc) processors)" "$(sec "${R[klevir_index]}")" "$index_ratio"
  printf '  %-50s %10s  %s\n' "--jobs 1" "$(sec "${R[klevir_index_j1]}")" "$index_j1_ratio"
  printf '  %-50s %10s\n' "search file the same for both" "$(same_file klevir-jobs.idx klevir-j1.idx)"
  printf '  %-50s %10s\n' "record store the same for both" "$(same_file klevir-jobs.idx.rec klevir-j1.idx.rec)"
  echo
  printf '%-52s %10s  %s\n' "Sorting the word list ($WORDLIST_LINES lines)" "seconds" "sort / FastSort"
  printf '  %-50s %10s\n' "FastSort (156,000 bytes of work areas)" "$(sec "${R[fastsort]}")"
  printf '  %-50s %10s  %s\n' "LC_ALL=C sort -S 160K --parallel=1" "$(sec "${R[gnusort_mem]}")" "$sort_mem_ratio"
  printf '  %-50s %10s  %s\n' "LC_ALL=C sort (defaults: threads, memory)" "$(sec "${R[gnusort_default]}")" \
    "$(ratio "${R[gnusort_default]}" "${R[fastsort]}")"
  printf '  %-50s %10s\n' "FastSort output identical to sort's" "$(same_file sorted.txt gnu-sorted.txt)"
  printf '  %-50s %10s\n' "whole road identical to the staged search file" "$(same_file road.kvr search.kvr)"
  echo
  printf '%-52s %10s  %s\n' "Sizes" "bytes" "search file / this"
  printf '  %-50s %10s\n' "entry file" "$(size corpus.txt)"
  printf '  %-50s %10s\n' "word list" "$(size words.txt)"
  printf '  %-50s %10s\n' "search file" "$(size road.kvr)"
  printf '  %-50s %10s  %s\n' "SQLite FTS5 database" "$(size fts5.db)" "$size_ratio"
  printf '  %-50s %10s  %s\n' "SQLite FTS5 contentless, detail=none" "$(size fts5-contentless.db)" \
    "$(ratio "$(size road.kvr)" "$(size fts5-contentless.db)")"
  printf '  %-50s %10s  %s\n' "Xapian database" "$(size xapian.db)" \
    "$(ratio "$(size road.kvr)" "$(size xapian.db)")"
  echo
  echo "Queries: microseconds per query (BasMakeSearch + BasQMatches; FTS5 count(*))"
  printf '  %-8s %-24s %10s %10s %8s %8s %8s %5s\n' kind query KLEVIR01 FTS5 FTS5/us matches FTS5 same
  awk -F'\t' '$1 == "query" {
    r = ($7 == "-" || $6 <= 0) ? "-" : sprintf("%.2f", $7 / $6)
    printf "  %-8s %-24s %10s %10s %8s %8s %8s %5s\n", $2, $8, $6, $7, r, $3, $4, $5 }' "$QUERIES"
  echo "  (\"|\" is the group end byte 0xFF; same: the same record numbers as FTS5's rowids)"
  echo
  if [ -s "$SAMPLED" ]; then
    echo "Sampled queries: ours / FTS5 count(*) per query (words drawn by frequency, their prefixes)"
    bash "$ROOT/bench/pipeline/query_ratios.sh" "$SAMPLED" | sed 's/^/  /'
    echo
  fi
  printf '%-52s %10s\n' "Markup: BasMarkUpTextMatch over every record, MB/s" "$markup"
  echo
  echo "Goals"
  printf '  %-58s %8s  %s\n' "whole build >= 2x faster than FTS5 (FTS5 / road)" "$build_ratio" \
    "$(verdict "$build_ratio" '>=' 2)"
  printf '  %-58s %8s  %s\n' "FastSort no slower than sort -S 160K (sort / FastSort)" "$sort_mem_ratio" \
    "$(verdict "$sort_mem_ratio" '>=' 1)"
  printf '  %-58s %8s  %s\n' "FastSort within 1.3x sort with defaults (FastSort / sort)" "$sort_default_ratio" \
    "$(verdict "$sort_default_ratio" '<=' 1.3)"
  printf '  %-58s %8s  %s\n' "single word >= 3x faster than FTS5 (geo. mean FTS5 / ours)" "$word_mean" \
    "$(verdict "$word_mean" '>=' 3) (worst word $word_worst)"
  printf '  %-58s %8s  %s\n' "search file <= 0.3x the FTS5 database" "$size_ratio" \
    "$(verdict "$size_ratio" '<=' 0.3)"
  printf '  %-58s %8s  %s\n' "markup above 300 MB/s of text" "$markup" "$(verdict "$markup" '>' 300)"
  printf '  %-58s %8s  %s\n' "klevir index, default jobs, <= 0.3x FTS5's load" "$index_ratio" \
    "$(verdict "$index_ratio" '<=' 0.3)"
  printf '  %-58s %8s  %s\n' "klevir index --jobs 1 <= 0.9x FTS5's load" "$index_j1_ratio" \
    "$(verdict "$index_j1_ratio" '<=' 0.9)"
} | tee "$OUT"
if [ -s stderr.log ]; then
  echo
  echo "messages of the stages (first lines of $WORK/stderr.log):"
  head -5 stderr.log
fi
echo
echo "written to ${OUT#"$ROOT"/}"
