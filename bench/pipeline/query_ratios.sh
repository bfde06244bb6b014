#!/bin/bash
# Summarises the query stage's output (klevir_pipeline query) by kind:
# ours / FTS5 per query, their geometric mean, the 90th-percentile and the
# worst query, and the queries whose counts differ from FTS5's.
#
#   bench/pipeline/query_ratios.sh QUERIES_OUT
set -euo pipefail
awk -F'\t' '$1 == "query" && $7 != "-" && $7 > 0 { print $2, $6 / $7, $6, $3, $5, $8 }' "$1" |
  sort -k1,1 -k2,2g |
  awk '
    { kind[NR] = $1; r[NR] = $2; n[$1]++; s[$1] += log($2); if ($5 != "yes") bad[$1]++ }
    END {
      printf "%-8s %6s %10s %10s %10s %s\n", "kind", "n", "geo.mean", "p90", "worst", "not same"
      for (i = 1; i <= NR; i++) { k = kind[i]; c[k]++
        if (c[k] == int(0.9 * n[k] + 0.5)) p90[k] = r[i]
        if (c[k] == n[k]) worst[k] = r[i] }
      for (k in n) printf "%-8s %6d %10.3f %10.3f %10.3f %d\n", k, n[k], exp(s[k] / n[k]), p90[k], worst[k], bad[k] + 0
    }'
