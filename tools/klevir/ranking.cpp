/*
 * Scores matches one query term at a time and then picks the highest. The idf is worked out once
 * per term and handed to AddTermScores, which adds each match's TermScore to its slot in scores.
 * BestFirst then turns the summed scores into positions in the match list, not record numbers.
 */
#include "tools/klevir/ranking.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace klevir::tool {

double Idf(const CollectionStats& stats, uint64_t df) {
  double n = static_cast<double>(stats.records);
  // Capping df at the record count keeps n - d from going negative, so the logarithm stays above
  // zero. With 10 records, df 3 gives ln(1 + 7.5 / 3.5), about 1.15, and df 12 counts as 10, about
  // 0.05.
  double d = static_cast<double>(std::min<uint64_t>(df, stats.records));
  return std::log(1.0 + (n - d + 0.5) / (d + 0.5));
}

double TermScore(const CollectionStats& stats, double idf, uint32_t tf, uint32_t words) {
  if (tf == 0) return 0;
  // Without a known mean the length has no effect. At mean length tf 1 scores exactly idf and tf 3
  // scores 6.6 / 4.2, about 1.57 times idf.
  double relative = stats.average_words > 0 ? static_cast<double>(words) / stats.average_words : 1;
  double f = static_cast<double>(tf);
  return idf * f * (kBm25K1 + 1) / (f + kBm25K1 * (1 - kBm25B + kBm25B * relative));
}

void AddTermScores(const CollectionStats& stats, const RecordLengths& lengths, double idf,
                   const std::vector<TermPosting>& postings,
                   const std::vector<uint32_t>& matches, std::vector<double>* scores) {
  // Both lists are walked in step and p does not go back, which is why they must be in record
  // order. The scores vector needs a slot for each match beforehand.
  size_t p = 0;
  for (size_t i = 0; i < matches.size(); ++i) {
    while (p < postings.size() && postings[p].record < matches[i]) ++p;
    if (p == postings.size()) break;
    if (postings[p].record != matches[i]) continue;
    uint32_t words = 0;
    if (lengths.words != nullptr && matches[i] < lengths.words->size()) {
      words = (*lengths.words)[matches[i]];
    } else {
      words = static_cast<uint32_t>(stats.average_words);
    }
    (*scores)[i] += TermScore(stats, idf, postings[p].occurrences, words);
  }
}

std::vector<size_t> BestFirst(const std::vector<double>& scores, size_t wanted) {
  std::vector<size_t> order(scores.size());
  std::iota(order.begin(), order.end(), size_t{0});
  wanted = std::min(wanted, order.size());
  auto better = [&](size_t a, size_t b) {
    // The tie-break on position makes the order complete, so equal scores come out the same way
    // each time.
    return scores[a] != scores[b] ? scores[a] > scores[b] : a < b;
  };
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(wanted), order.end(),
                    better);
  return order;
}

}  // namespace klevir::tool
