// Keys in a level stream: the shared count, the key text in 5-bit codes,
// the end code (index/search_format.h). Shared by the builder and the lookup.
#ifndef KLEVIR_INDEX_KEY_CODING_H_
#define KLEVIR_INDEX_KEY_CODING_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "index/bitstream.h"
#include "index/search_format.h"

namespace klevir {

// Writes a key: `shared` in `shareBits` bits, then `text` (the bytes after
// the shared ones) in codes, then the end code. An empty text with shared
// count 0 is the end-of-level marker.
inline void WriteKey(BitWriter& w, uint32_t shareBits, uint32_t shared, const uint8_t* text,
                     size_t length) {
  BitPut(w, shared, shareBits);
  for (size_t i = 0; i < length; ++i) {
    uint8_t b = text[i];
    if (IsDirectKeyByte(b)) {
      BitPut(w, KeyCodeOf(b), kCodeBits);
    } else {
      BitPut(w, kCodeEscape | uint32_t{b} << kCodeBits, kEscapedBits);
    }
  }
  BitPut(w, kCodeEnd, kCodeBits);
}

inline void WriteEndMarker(BitWriter& w, uint32_t shareBits) {
  WriteKey(w, shareBits, 0, nullptr, 0);
}

// Bits WriteKey takes for `text`.
inline uint32_t KeyBits(uint32_t shareBits, const uint8_t* text, size_t length) {
  uint32_t bits = shareBits + kCodeBits;
  for (size_t i = 0; i < length; ++i) bits += KeyByteBits(text[i]);
  return bits;
}

// What decoding one key gave: its length, and whether the stream held more
// key bytes than a key may have (a damaged stream: the readers then stop).
// Bits of key text taken from one 64-bit load: whatever its bit offset in
// its first byte, a load holds 57 bits of the stream.
inline constexpr uint32_t kKeyWindowBits = 57;
static_assert(kKeyWindowBits + 7 == 64);

struct DecodedKey {
  uint32_t length = 0;    // bytes in the key buffer, at most kMaxIndexKeyBytes
  bool overflow = false;  // bytes beyond kMaxIndexKeyBytes were read and dropped
};

// The one rule for a key's length: a byte is kept while the key holds fewer
// than kMaxIndexKeyBytes, else dropped and reported.
inline void KeepKeyByte(uint8_t* key, uint32_t& n, DecodedKey& d, uint8_t b) {
  if (n >= kMaxIndexKeyBytes) {
    d.overflow = true;
    return;
  }
  key[n++] = b;
}

// Decodes key text into key[from...] (key holds kKeyBufferBytes) and ends it
// with a zero byte. The whole text is read, up to its end code; bytes beyond
// kMaxIndexKeyBytes are dropped and reported as an overflow, so the buffer
// is never overrun even by a damaged stream. A `from` beyond
// kMaxIndexKeyBytes keeps kMaxIndexKeyBytes bytes and overflows as well.
// This is the one key decoder: the builder reads its levels back with it
// and the lookup reads the index with it.
inline DecodedKey ReadKeyText(BitReader& r, uint8_t* key, uint32_t from) {
  DecodedKey d;
  uint32_t n = from;
  if (n > kMaxIndexKeyBytes) {
    n = kMaxIndexKeyBytes;
    d.overflow = true;
  }
  for (;;) {
    if (r.cursor + kKeyWindowBits <= kBlockBits) {
      // Codes out of one 64-bit load while a whole escaped byte still fits
      // in what is left of it, all within the block in the buffer.
      uint64_t raw;
      std::memcpy(&raw, r.buf + (r.cursor >> 3), 8);
      raw >>= r.cursor & 7;
      uint32_t used = 0;
      bool ended = false;
      while (used + kEscapedBits <= kKeyWindowBits) {
        const uint32_t code = static_cast<uint32_t>(raw) & kCodeEscape;
        if (code == kCodeEnd) {
          used += kCodeBits;
          ended = true;
          break;
        }
        const bool escaped = code == kCodeEscape;
        const uint8_t b = escaped ? static_cast<uint8_t>(raw >> kCodeBits)
                                  : static_cast<uint8_t>(code + kCodeBias);
        const uint32_t bits = escaped ? kEscapedBits : kCodeBits;
        raw >>= bits;
        used += bits;
        KeepKeyByte(key, n, d, b);
      }
      r.cursor += used;
      if (ended) break;
      continue;
    }
    uint32_t code = BitRead(r, kCodeBits);
    if (code == kCodeEnd) break;
    uint8_t b = code == kCodeEscape ? static_cast<uint8_t>(BitRead(r, kEscapedByteBits))
                                    : static_cast<uint8_t>(code + kCodeBias);
    KeepKeyByte(key, n, d, b);
  }
  key[n] = 0;
  d.length = n;
  return d;
}

// Reads a front-coded key over the previous key held in `key`: keeps its
// first (shared count) bytes and appends the text. A length of 0 is the end
// of the level.
inline DecodedKey ReadKey(BitReader& r, uint32_t shareBits, uint8_t* key) {
  uint32_t shared = BitRead(r, shareBits);
  return ReadKeyText(r, key, shared);
}

// Leading bytes two keys have in common.
inline uint32_t SharedPrefixLength(const uint8_t* a, size_t aLength, const uint8_t* b,
                                   size_t bLength) {
  size_t n = aLength < bLength ? aLength : bLength;
  size_t i = 0;
  while (i < n && a[i] == b[i]) ++i;
  return static_cast<uint32_t>(i);
}

}  // namespace klevir

#endif  // KLEVIR_INDEX_KEY_CODING_H_
