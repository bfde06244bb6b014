#!/bin/bash
# Times `klevir sort` against the system sort in the C locale on one
# generated word list (lines: word, 0x02, six-digit record number, tag
# letter, CR LF), the system sort once with the engine's memory
# (-S 160K --parallel=1) and once with its defaults. Checks that the three
# outputs are the same bytes and prints the times and ratios.
#
#   bench/sort_compare.sh [LINES] [BUILD_DIR]      (defaults: 3000000, build)
set -euo pipefail
cd "$(dirname "$0")/.."
LINES=${1:-3000000}
BUILD=${2:-build}
KLEVIR="$PWD/$BUILD/tools/klevir"
[ -x "$KLEVIR" ] || { echo "no $KLEVIR: build first" >&2; exit 1; }
command -v sort >/dev/null || { echo "no system sort" >&2; exit 1; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/sort-compare.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"

# A skewed vocabulary of 100000 words, as in real text; record numbers rise
# through the list as the indexer writes them.
awk -v lines="$LINES" 'BEGIN {
  srand(42);
  letters = "abcdefghijklmnopqrstuvwxyz";
  for (w = 0; w < 100000; ++w) {
    n = 2 + int(rand() * 11); s = "";
    for (k = 0; k < n; ++k) s = s substr(letters, 1 + int(rand() * 26), 1);
    word[w] = s;
  }
  per_record = 12;
  for (i = 0; i < lines; ++i) {
    r = rand(); idx = int(r * r * r * 100000);
    printf "%s\002%06d%c\r\n", word[idx], int(i / per_record), 65 + int(rand() * 3);
  }
}' > words.lst
BYTES=$(stat -c %s words.lst)

best_of() {  # best_of N command...: the fastest of N runs, in seconds
  local n=$1; shift
  local best=""
  for ((k = 0; k < n; ++k)); do
    local t0 t1 t
    t0=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    t1=$(date +%s.%N)
    t=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
    if [ -z "$best" ] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
  done
  echo "$best"
}

RUNS=3
T_ENGINE=$(best_of $RUNS "$KLEVIR" sort words.lst engine.out)
T_SMALL=$(best_of $RUNS env LC_ALL=C sort -S 160K --parallel=1 -T . -o small.out words.lst)
T_DEFAULT=$(best_of $RUNS env LC_ALL=C sort -T . -o default.out words.lst)

cmp -s engine.out small.out || { echo "outputs differ (engine, sort -S 160K)" >&2; exit 1; }
cmp -s engine.out default.out || { echo "outputs differ (engine, sort)" >&2; exit 1; }
STATS=$("$KLEVIR" sort words.lst engine.out 2>&1 >/dev/null)

printf 'input: %d lines, %d bytes (%s)\n' "$LINES" "$BYTES" "$STATS"
printf '%-44s %8.3f s\n' "klevir sort" "$T_ENGINE"
printf '%-44s %8.3f s   ratio engine/sort %.2f\n' "LC_ALL=C sort -S 160K --parallel=1" "$T_SMALL" \
  "$(awk -v a="$T_ENGINE" -v b="$T_SMALL" 'BEGIN { print a / b }')"
printf '%-44s %8.3f s   ratio engine/sort %.2f\n' "LC_ALL=C sort (defaults)" "$T_DEFAULT" \
  "$(awk -v a="$T_ENGINE" -v b="$T_DEFAULT" 'BEGIN { print a / b }')"
