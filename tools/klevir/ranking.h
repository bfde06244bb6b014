// Ranking of matches by BM25 over the records' word occurrences: for every
// query term t with document frequency df(t) among N records, and a record
// D of |D| words (avgdl the collection's mean) holding t tf times,
//   score(D) = sum over t of idf(t) * tf * (k1 + 1) / (tf + k1 * (1 - b + b * |D| / avgdl))
//   idf(t)   = ln(1 + (N - df + 0.5) / (df + 0.5))
// with k1 = 1.2 and b = 0.75. The statistics come in from outside (one
// search file's, or a whole collection's), so the scoring works on any
// slice of records.
#ifndef KLEVIR_TOOLS_KLEVIR_RANKING_H_
#define KLEVIR_TOOLS_KLEVIR_RANKING_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "search/term_stats.h"

namespace klevir::tool {

inline constexpr double kBm25K1 = 1.2;
inline constexpr double kBm25B = 0.75;

struct CollectionStats {
  uint64_t records = 0;        // N
  double average_words = 0;    // avgdl; 0 when the lengths are unknown
};

// The words of every record of one search file, by its own record numbers.
struct RecordLengths {
  const std::vector<uint32_t>* words = nullptr;  // null: every record counts as avgdl
};

double Idf(const CollectionStats& stats, uint64_t documentFrequency);
// One term's part of the score of a record with `tf` occurrences and
// `words` words.
double TermScore(const CollectionStats& stats, double idf, uint32_t tf, uint32_t words);

// Adds the scores of one term to `scores` (scores[i] belongs to
// matches[i]); `postings` and `matches` are both in record order, and
// record numbers in `matches` are the search file's own.
void AddTermScores(const CollectionStats& stats, const RecordLengths& lengths, double idf,
                   const std::vector<TermPosting>& postings,
                   const std::vector<uint32_t>& matches, std::vector<double>* scores);

// The positions of the best `wanted` scores, best first, ties in record
// order (the lower position first); the rest of the order is not sorted.
std::vector<size_t> BestFirst(const std::vector<double>& scores, size_t wanted);

}  // namespace klevir::tool

#endif  // KLEVIR_TOOLS_KLEVIR_RANKING_H_
