// WildcardMatch: "?" stands for exactly one byte (never the end of the
// text), "*" for any run of bytes including none; every other byte for
// itself, compared exactly. Shared by the index lookup and the markup.
//
// The match is the greedy one of this library, quirks included: bytes are
// first matched by equality, so a "*" of the pattern facing a "*" of the
// text is taken as a literal pair and never reconsidered; only where the
// pattern stands on a "*" that the text does not repeat does the star take
// a run of the text, trying its shortest extents first.
#ifndef KLEVIR_SEARCH_WILDCARD_H_
#define KLEVIR_SEARCH_WILDCARD_H_

#include <cstdint>

namespace klevir {

// pattern and text: zero-terminated, each shorter than 32,768 bytes.
// Returns 1 on a match, else 0. Runs in time polynomial in the lengths
// (failed scans are remembered), never exponential, for patterns of up to
// 256 star runs.
uint16_t WildcardMatch(const char* pattern, const char* text);

}  // namespace klevir

#endif  // KLEVIR_SEARCH_WILDCARD_H_
