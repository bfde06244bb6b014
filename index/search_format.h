// The search file: the one definition of its layout, shared by the builder
// (index/) and the readers (search/).
//
//   file      := block{B} tail                  ; B >= 2, size = 512 * B + 528
//   block 0   := root-level                     ; starts at bit 0 of byte 0
//   blocks 1+ := leaf-level upper-level*        ; each level starts at a block
//                                               ; boundary, built leaf first
//   tail      := norm-table[256] clew-table[256] trailer[16]
//
//   level       := entry* end-marker padding    ; one bit stream over
//                                               ; consecutive blocks
//   leaf-entry  := key count:countBits ref{count}
//   ref         := record:recordBits tag:8
//   upper-entry := key block:30 byte:10 bit:3   ; the 43-bit pointer to the
//                                               ; first bit of a lower entry
//   key         := shared:shareBits code* 0:5   ; front coded against the
//                                               ; previous key of the level
//   code        := 1..30:5                      ; byte = code + 0x60
//                | 31:5 byte:8                  ; escape: any other byte
//   end-marker  := 0:shareBits 0:5              ; the empty key
//   padding     := 0*                           ; up to the level's last block end
//
// Bit order: the stream fills each byte from its least significant bit
// (first bit -> mask 0x01, eighth -> mask 0x80), bytes 0 to 511 of a block,
// then byte 0 of the next block. A value of k bits goes least significant
// bit first, so bit i of a level stream is bit (i mod 8) of byte
// (i / 8 mod 512) of block (first block + i / 4096).
//
// Multi-byte integers of the tail are unsigned little-endian.
#ifndef KLEVIR_INDEX_SEARCH_FORMAT_H_
#define KLEVIR_INDEX_SEARCH_FORMAT_H_

#include <cstddef>
#include <cstdint>

namespace klevir {

// ---- Blocks --------------------------------------------------------------
inline constexpr uint32_t kBitsPerByte = 8;
inline constexpr uint32_t kBlockBytes = 512;
inline constexpr uint32_t kBlockBits = kBlockBytes * kBitsPerByte;
inline constexpr uint32_t kRootBlock = 0;
inline constexpr uint32_t kLeafBlock = 1;  // the leaf level starts here
inline constexpr uint32_t kMinBlocks = 2;  // root + at least one leaf block

// ---- Tail ----------------------------------------------------------------
inline constexpr uint32_t kTableBytes = 256;
inline constexpr uint32_t kTrailerBytes = 16;
inline constexpr uint32_t kTailBytes = 2 * kTableBytes + kTrailerBytes;
// Offsets counted back from the end of the file.
inline constexpr uint32_t kNormTableFromEnd = kTailBytes;
inline constexpr uint32_t kClewTableFromEnd = kTableBytes + kTrailerBytes;
inline constexpr uint32_t kTrailerFromEnd = kTrailerBytes;
static_assert(kTailBytes == 528);
static_assert(kNormTableFromEnd - kTableBytes == kClewTableFromEnd);
static_assert(kClewTableFromEnd - kTableBytes == kTrailerFromEnd);

// Size of a search file of `blocks` blocks.
constexpr uint32_t SearchFileBytes(uint32_t blocks) { return blocks * kBlockBytes + kTailBytes; }
static_assert(SearchFileBytes(3) == 2064);

// ---- Key text ------------------------------------------------------------
inline constexpr uint32_t kCodeBits = 5;
inline constexpr uint32_t kCodeEnd = 0;      // ends the key text
inline constexpr uint32_t kCodeEscape = 31;  // the byte follows in 8 bits
inline constexpr uint32_t kEscapedByteBits = 8;
inline constexpr uint32_t kEscapedBits = kCodeBits + kEscapedByteBits;
inline constexpr uint8_t kCodeBias = 0x60;          // byte = code + kCodeBias
inline constexpr uint8_t kFirstDirectByte = 0x61;   // 'a', code 1
inline constexpr uint8_t kLastDirectByte = 0x7E;    // '~', code 30
static_assert(kFirstDirectByte - kCodeBias == 1);
static_assert(kLastDirectByte - kCodeBias == kCodeEscape - 1);
static_assert(kCodeEscape == (1u << kCodeBits) - 1);
static_assert(kEscapedBits == 13);

constexpr bool IsDirectKeyByte(uint8_t b) { return b >= kFirstDirectByte && b <= kLastDirectByte; }
// The 5-bit code of a key byte: 1-30, or kCodeEscape for every other byte.
constexpr uint32_t KeyCodeOf(uint8_t b) {
  return IsDirectKeyByte(b) ? static_cast<uint32_t>(b - kCodeBias) : kCodeEscape;
}
// Bits one key byte takes in the key text.
constexpr uint32_t KeyByteBits(uint8_t b) { return IsDirectKeyByte(b) ? kCodeBits : kEscapedBits; }

// ---- Entries -------------------------------------------------------------
inline constexpr uint32_t kTagCodeBits = 8;
inline constexpr uint32_t kPointerBlockBits = 30;
inline constexpr uint32_t kPointerByteBits = 10;  // BitLength(kBlockBytes)
inline constexpr uint32_t kPointerBitBits = 3;
inline constexpr uint32_t kPointerBits = kPointerBlockBits + kPointerByteBits + kPointerBitBits;
static_assert(kPointerBits == 43);
static_assert((1u << kPointerBitBits) == kBitsPerByte);
static_assert((1u << (kPointerByteBits - 1)) == kBlockBytes);  // 512 needs 10 bits

// Bits of the end-of-level marker: an empty key.
constexpr uint32_t EndMarkerBits(uint32_t shareBits) { return shareBits + kCodeBits; }
// Bits of one leaf reference.
constexpr uint32_t ReferenceBits(uint32_t recordBits) { return recordBits + kTagCodeBits; }

// The address of the first bit of an entry.
struct BlockPointer {
  uint32_t block = 0;  // counted from the start of the file
  uint16_t byte = 0;   // 0-511
  uint8_t bit = 0;     // 0-7
};

// A pointer as the one 43-bit value its three fields make when written
// least significant bit first: block, then byte, then bit.
constexpr uint64_t PackPointer(BlockPointer p) {
  return (uint64_t{p.block} & ((uint64_t{1} << kPointerBlockBits) - 1)) |
         (uint64_t{p.byte} << kPointerBlockBits) |
         (uint64_t{p.bit} << (kPointerBlockBits + kPointerByteBits));
}
constexpr BlockPointer UnpackPointer(uint64_t v) {
  BlockPointer p;
  p.block = static_cast<uint32_t>(v & ((uint64_t{1} << kPointerBlockBits) - 1));
  p.byte = static_cast<uint16_t>((v >> kPointerBlockBits) & ((1u << kPointerByteBits) - 1));
  p.bit = static_cast<uint8_t>((v >> (kPointerBlockBits + kPointerByteBits)) &
                               ((1u << kPointerBitBits) - 1));
  return p;
}
// The pointer to bit `bit` of a level stream whose first block is `firstBlock`.
constexpr BlockPointer PointerAt(uint32_t firstBlock, uint64_t bit) {
  BlockPointer p;
  p.block = firstBlock + static_cast<uint32_t>(bit / kBlockBits);
  p.byte = static_cast<uint16_t>(bit % kBlockBits / kBitsPerByte);
  p.bit = static_cast<uint8_t>(bit % kBitsPerByte);
  return p;
}
static_assert(PackPointer(UnpackPointer(0x7FFFFFFFFFFull)) == 0x7FFFFFFFFFFull);

// Which lower entries an upper level points at. Walking a level in order,
// the first entry is always pointed at; a later entry is pointed at exactly
// when the last bit of the entry before it lies in another block than the
// first bit of the entry last pointed at. (So an entry that begins at a
// block's first bit right after an entry that ended on that block's last
// bit, in the block of the last pointed-at entry, is skipped and the entry
// after it is taken.) Positions are bit offsets within the level stream.
constexpr bool IsPointedAt(uint64_t previousLastBit, uint64_t lastPointedStart) {
  return previousLastBit / kBlockBits != lastPointedStart / kBlockBits;
}

// ---- Trailer -------------------------------------------------------------
// Field offsets within the trailer; every field little-endian.
inline constexpr uint32_t kShareBitsAt = 0;    // 2 bytes
inline constexpr uint32_t kCountBitsAt = 2;    // 4 bytes, below 33
inline constexpr uint32_t kRecordBitsAt = 6;   // 2 bytes
inline constexpr uint32_t kLevelCountAt = 8;   // 2 bytes, leaf and root included
inline constexpr uint32_t kReservedAt = 10;    // 4 bytes, no meaning (written 0)
inline constexpr uint32_t kMapBytesAt = 14;    // 2 bytes
static_assert(kCountBitsAt == kShareBitsAt + 2 && kRecordBitsAt == kCountBitsAt + 4 &&
              kLevelCountAt == kRecordBitsAt + 2 && kReservedAt == kLevelCountAt + 2 &&
              kMapBytesAt == kReservedAt + 4 && kMapBytesAt + 2 == kTrailerBytes);

struct Trailer {
  uint16_t shareBits = 0;   // BitLength of the longest shared prefix
  uint32_t countBits = 0;   // BitLength of the largest reference count
  uint16_t recordBits = 0;  // BitLength of the highest record number
  uint16_t levelCount = 0;  // at least 2
  uint32_t reserved = 0;
  uint16_t mapBytes = 0;    // highest record number / 8 + 1

  void EncodeTo(uint8_t out[kTrailerBytes]) const {
    Put(out + kShareBitsAt, shareBits, 2);
    Put(out + kCountBitsAt, countBits, 4);
    Put(out + kRecordBitsAt, recordBits, 2);
    Put(out + kLevelCountAt, levelCount, 2);
    Put(out + kReservedAt, reserved, 4);
    Put(out + kMapBytesAt, mapBytes, 2);
  }
  static Trailer DecodeFrom(const uint8_t in[kTrailerBytes]) {
    Trailer t;
    t.shareBits = static_cast<uint16_t>(Get(in + kShareBitsAt, 2));
    t.countBits = Get(in + kCountBitsAt, 4);
    t.recordBits = static_cast<uint16_t>(Get(in + kRecordBitsAt, 2));
    t.levelCount = static_cast<uint16_t>(Get(in + kLevelCountAt, 2));
    t.reserved = Get(in + kReservedAt, 4);
    t.mapBytes = static_cast<uint16_t>(Get(in + kMapBytesAt, 2));
    return t;
  }

 private:
  static void Put(uint8_t* p, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
  }
  static uint32_t Get(const uint8_t* p, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= uint32_t{p[i]} << (8 * i);
    return v;
  }
};

// ---- Widths --------------------------------------------------------------
// 0 for 0; 1 for 1 and every negative n; else the number of binary digits
// of n (the smallest k with 2^k - 1 >= n).
constexpr uint32_t BitLength(int32_t n) {
  if (n == 0) return 0;
  if (n < 0) return 1;
  uint32_t k = 0;
  for (uint32_t v = static_cast<uint32_t>(n); v != 0; v >>= 1) ++k;
  return k;
}
static_assert(BitLength(2) == 2 && BitLength(3) == 2 && BitLength(4) == 3 &&
              BitLength(511) == 9 && BitLength(512) == 10 && BitLength(-7) == 1);
static_assert(BitLength(kBlockBytes) == kPointerByteBits);

constexpr uint32_t MapBytesFor(int32_t highestRecord) {
  return static_cast<uint32_t>(highestRecord / 8 + 1);
}

// ---- Limits shared by the file and its readers ---------------------------
inline constexpr uint32_t kMaxIndexKeyBytes = 199;  // readers hold keys in 200 bytes
inline constexpr uint32_t kKeyBufferBytes = kMaxIndexKeyBytes + 1;
inline constexpr uint32_t kMaxSharedCount = 255;    // read as one byte
inline constexpr uint32_t kMaxShareBits = 8;
inline constexpr uint32_t kMaxBlocks = 65536;       // readers keep 16 bits of the block field
inline constexpr int32_t kMaxHighestRecord = 524279;  // mapBytes is 16-bit, one memory block
inline constexpr uint32_t kSearchTagCodes = 128;    // tag codes a search can select
inline constexpr uint32_t kMaxCountBits = 32;
static_assert(BitLength(kMaxSharedCount) == kMaxShareBits);
static_assert(BitLength(kMaxIndexKeyBytes) <= kMaxShareBits);
static_assert(MapBytesFor(kMaxHighestRecord) == 65535);
static_assert(MapBytesFor(7) == 1 && MapBytesFor(8) == 2);
// The widest leaf reference, and why a 32-bit value always holds it.
inline constexpr uint32_t kMaxRecordBits = BitLength(kMaxHighestRecord);
static_assert(ReferenceBits(kMaxRecordBits) <= 32);


// ---- What the readers take ------------------------------------------------
// The readers keep 16 bits of a pointer's 30-bit block field, take the
// reference-count width from trailer bytes 2 and 3 only and the level count
// from byte 8 alone (the upper bytes of both fields are 0 in every file the
// builder writes).
inline constexpr uint32_t kReaderBlockMask = kMaxBlocks - 1;
inline constexpr uint32_t kReaderCountBitsMask = 0xFFFF;
inline constexpr uint32_t kReaderLevelCountMask = 0xFF;
inline constexpr uint32_t kMaxReaderRecordBits = 32;
static_assert(kReaderBlockMask == 0xFFFF);

// The widths and limits a reader works with, as it takes them from a trailer.
struct ReaderWidths {
  uint16_t shareBits = 0;
  uint16_t countBits = 0;
  uint16_t recordBits = 0;
  uint8_t levelCount = 0;
  uint16_t mapBytes = 0;
};

constexpr ReaderWidths ReaderWidthsOf(const Trailer& t) {
  ReaderWidths w;
  w.shareBits = t.shareBits;
  w.countBits = static_cast<uint16_t>(t.countBits & kReaderCountBitsMask);
  w.recordBits = t.recordBits;
  w.levelCount = static_cast<uint8_t>(t.levelCount & kReaderLevelCountMask);
  w.mapBytes = t.mapBytes;
  return w;
}

// True when a reader can take a file of these widths safely: a shared count
// of at most one byte, counts and record numbers of at most 32 bits, at
// least one level and a bitmap of at least one byte.
constexpr bool ReaderCanRead(const ReaderWidths& w) {
  return w.shareBits <= kMaxShareBits && w.countBits <= kMaxCountBits &&
         w.recordBits <= kMaxReaderRecordBits && w.levelCount >= 1 && w.mapBytes != 0;
}

// A pointer as the readers follow it: the low 16 bits of its block field.
constexpr BlockPointer ReaderPointer(BlockPointer p) {
  p.block &= kReaderBlockMask;
  return p;
}

}  // namespace klevir

#endif  // KLEVIR_INDEX_SEARCH_FORMAT_H_
