// The two 256-byte character tables that decide what a word is and how it
// is spelled in the index.
//
// ClewTable[b] != 0: b is a word character. NormTable[b]: the byte written
// in its place inside a word, 0 = left out (it still belongs to the word).
// A word is a maximal run of word characters; its indexed form is the run
// mapped through NormTable without the zeros.
#ifndef KLEVIR_WORDS_CHAR_TABLES_H_
#define KLEVIR_WORDS_CHAR_TABLES_H_

#include <cstddef>
#include <cstdint>

namespace klevir {

inline constexpr size_t kCharTableBytes = 256;

void FillDefaultClewTable(uint8_t table[kCharTableBytes]);
void FillDefaultNormTable(uint8_t table[kCharTableBytes]);

}  // namespace klevir

#endif  // KLEVIR_WORDS_CHAR_TABLES_H_
