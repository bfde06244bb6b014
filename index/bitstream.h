// The bit streams of the search file levels: the writer used by the builder
// and the reader used by the builder and the lookup, in the bit order of
// index/search_format.h (least significant bit first, bytes in order,
// blocks in order).
//
// Both keep their bits in a uint64_t register (never size_t: that is 32
// bits in the Windows module, too narrow for a 43-bit pointer) and touch
// memory a word at a time.
//
// Writer:
//   BitWriter w; BitWriterStart(w, block, flush, context);
//   BitPut(w, value, bits); ...       // bits <= 32; BitPutWide for <= 64
//   BitFinish(w);                     // the level is complete
//   if (BitPending(w)) BitFlush(w);   // or keep the block (the root)
// A full block reaches `flush` only when a further bit has to go beyond its
// last byte, so a level that ends exactly at a block end keeps that block
// in the buffer until the caller decides. A failed flush is kept in
// `failed`; the writer goes on.
//
// Reader:
//   BitReader r; BitReaderStart(r, load, context, blockLimit);
//   BitSeek(r, pointer); v = BitRead(r, bits); BitSkip(r, count); ...
// Blocks are loaded only when one of their bits is needed; blocks a skip
// jumps over are never loaded. A block at or beyond `blockLimit`, or one the
// loader cannot deliver, reads as zero bits and sets `overrun`, which stays
// set until the next BitReaderStart. Zero bits decode as the empty key, so a
// damaged stream ends at the next key; callers check `overrun` once.
#ifndef KLEVIR_INDEX_BITSTREAM_H_
#define KLEVIR_INDEX_BITSTREAM_H_

#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>

#include "index/search_format.h"

namespace klevir {

static_assert(std::endian::native == std::endian::little,
              "the word loads and stores below assume a little-endian machine");

// Widest value one read or write call moves.
inline constexpr uint32_t kMaxWideBits = 57;  // + 7 bits of byte offset = 64
// Zero bytes behind the reader's block, so a word load at its last byte
// stays inside the buffer.
inline constexpr uint32_t kReadPadding = 8;

constexpr uint64_t LowBitsMask(uint32_t bits) {
  return bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
}

// ---- Writer --------------------------------------------------------------

// Appends a full block to the stream's file. False when it could not.
using BlockFlusher = bool (*)(void* context, const uint8_t* block);

struct BitWriter {
  uint8_t* block = nullptr;  // kBlockBytes, owned by the caller
  uint32_t bytes = 0;        // bytes of `block` filled; a multiple of 4 until BitFinish
  uint64_t acc = 0;          // bits not yet stored, the next one lowest
  uint32_t accBits = 0;      // below 32 between calls
  BlockFlusher flush = nullptr;
  void* context = nullptr;
  bool failed = false;  // a flush failed (sticky until BitWriterStart)
};

inline void BitWriterStart(BitWriter& w, uint8_t* block, BlockFlusher flush, void* context) {
  w.block = block;
  w.bytes = 0;
  w.acc = 0;
  w.accBits = 0;
  w.flush = flush;
  w.context = context;
  w.failed = false;
}

// Hands the block to the flusher and starts the next one at its first bit.
inline void BitFlush(BitWriter& w) {
  if (!w.flush(w.context, w.block)) w.failed = true;
  w.bytes = 0;
}

// Starts a new level at the first bit of the (next) block; the block's old
// bytes are overwritten as the level grows.
inline void BitRestart(BitWriter& w) {
  w.bytes = 0;
  w.acc = 0;
  w.accBits = 0;
}

namespace bits_detail {
inline void StoreWord(BitWriter& w) {
  if (w.bytes == kBlockBytes) BitFlush(w);
  uint32_t word = static_cast<uint32_t>(w.acc);
  std::memcpy(w.block + w.bytes, &word, 4);
  w.bytes += 4;
  w.acc >>= 32;
  w.accBits -= 32;
}
}  // namespace bits_detail

static_assert(kBlockBytes % 4 == 0, "the writer stores whole 32-bit words");

// Appends the low `bits` bits of `value`, least significant first.
// REQUIRES: bits <= 32; not after BitFinish without BitRestart.
inline void BitPut(BitWriter& w, uint64_t value, uint32_t bits) {
  assert(bits <= 32 && w.bytes % 4 == 0);
  w.acc |= (value & LowBitsMask(bits)) << w.accBits;
  w.accBits += bits;
  if (w.accBits >= 32) bits_detail::StoreWord(w);
}

// As BitPut, for up to 64 bits.
inline void BitPutWide(BitWriter& w, uint64_t value, uint32_t bits) {
  if (bits > 32) {
    BitPut(w, value, 32);
    BitPut(w, value >> 32, bits - 32);
  } else {
    BitPut(w, value, bits);
  }
}

// Bits of the current block written so far.
inline uint32_t BitsInBlock(const BitWriter& w) { return w.bytes * kBitsPerByte + w.accBits; }

// Stores the last bits of the level and clears the rest of the block, so
// the bits after the level's end are zero.
inline void BitFinish(BitWriter& w) {
  if (w.accBits > 0) {
    if (w.bytes == kBlockBytes) BitFlush(w);
    uint32_t n = (w.accBits + kBitsPerByte - 1) / kBitsPerByte;
    uint64_t acc = w.acc;
    std::memcpy(w.block + w.bytes, &acc, n);
    w.bytes += n;
    w.acc = 0;
    w.accBits = 0;
  }
  std::memset(w.block + w.bytes, 0, kBlockBytes - w.bytes);
}

// True when bits were written to the block since it was last flushed.
inline bool BitPending(const BitWriter& w) { return w.bytes > 0 || w.accBits > 0; }

// ---- Reader --------------------------------------------------------------

// Loads file block `block` into out[kBlockBytes]. False when it cannot.
using BlockLoader = bool (*)(void* context, uint32_t block, uint8_t* out);

inline constexpr uint32_t kNoBlock = 0xFFFFFFFFu;

struct BitReader {
  uint8_t buf[kBlockBytes + kReadPadding] = {};  // the block, then zeros
  uint32_t block = kNoBlock;  // the block in `buf`: the one holding the last bit read
  uint32_t cursor = 0;        // next bit within it, 0 to kBlockBits (all read)
  uint32_t blockLimit = 0;    // blocks from here on are never loaded
  bool overrun = false;       // a bit beyond the limit, or of a failed load, was needed
  BlockLoader load = nullptr;
  void* context = nullptr;
};

inline void BitReaderStart(BitReader& r, BlockLoader load, void* context, uint32_t blockLimit) {
  r.block = kNoBlock;
  r.cursor = 0;
  r.blockLimit = blockLimit;
  r.overrun = false;
  r.load = load;
  r.context = context;
  std::memset(r.buf + kBlockBytes, 0, kReadPadding);
}

// Puts block `block` into the buffer (zeros and `overrun` when it cannot).
inline void BitLoadBlock(BitReader& r, uint32_t block) {
  if (block >= r.blockLimit || !r.load(r.context, block, r.buf)) {
    std::memset(r.buf, 0, kBlockBytes);
    r.overrun = true;
  }
  r.block = block;
}

// Moves to the first bit of an entry, loading its block unless it is the
// one in the buffer already.
inline void BitSeek(BitReader& r, BlockPointer p) {
  if (p.block != r.block) BitLoadBlock(r, p.block);
  r.cursor = uint32_t{p.byte} * kBitsPerByte + p.bit;
  if (r.cursor > kBlockBits) r.cursor = kBlockBits;
}

namespace bits_detail {
// REQUIRES: r.cursor + bits <= kBlockBits, bits <= kMaxWideBits.
inline uint64_t TakeFast(BitReader& r, uint32_t bits) {
  uint64_t word;
  std::memcpy(&word, r.buf + (r.cursor >> 3), 8);
  uint64_t v = (word >> (r.cursor & 7)) & LowBitsMask(bits);
  r.cursor += bits;
  return v;
}
}  // namespace bits_detail

// The next `bits` bits as a value, the first bit read lowest.
// REQUIRES: bits <= kMaxWideBits.
inline uint64_t BitReadWide(BitReader& r, uint32_t bits) {
  assert(bits <= kMaxWideBits);
  if (r.cursor + bits <= kBlockBits) return bits_detail::TakeFast(r, bits);
  uint32_t here = kBlockBits - r.cursor;
  uint64_t low = bits_detail::TakeFast(r, here);
  BitLoadBlock(r, r.block + 1);
  r.cursor = 0;
  return low | bits_detail::TakeFast(r, bits - here) << here;
}

// REQUIRES: bits <= 32.
inline uint32_t BitRead(BitReader& r, uint32_t bits) {
  assert(bits <= 32);
  return static_cast<uint32_t>(BitReadWide(r, bits));
}

// Moves `count` bits forward, loading only the block where it lands (and
// not even that when it lands just behind a block's last bit).
inline void BitSkip(BitReader& r, uint64_t count) {
  uint64_t target = uint64_t{r.cursor} + count;
  if (target <= kBlockBits) {
    r.cursor = static_cast<uint32_t>(target);
    return;
  }
  uint64_t blocks = (target - 1) / kBlockBits;
  r.cursor = static_cast<uint32_t>(target - blocks * kBlockBits);
  uint64_t landing = uint64_t{r.block} + blocks;
  BitLoadBlock(r, landing > kNoBlock - 1 ? kNoBlock - 1 : static_cast<uint32_t>(landing));
}

// The address of the next bit to read (a cursor behind a block's last bit
// addresses the next block's first bit).
inline BlockPointer BitTell(const BitReader& r) {
  if (r.cursor >= kBlockBits) return BlockPointer{r.block + 1, 0, 0};
  return BlockPointer{r.block, static_cast<uint16_t>(r.cursor / kBitsPerByte),
                      static_cast<uint8_t>(r.cursor % kBitsPerByte)};
}

// Blocks held in memory, for tests and for streams built in memory.
struct MemoryBlocks {
  const uint8_t* data = nullptr;
  uint32_t blocks = 0;
};
inline bool LoadMemoryBlock(void* context, uint32_t block, uint8_t* out) {
  const MemoryBlocks* m = static_cast<const MemoryBlocks*>(context);
  if (block >= m->blocks) return false;
  std::memcpy(out, m->data + size_t{block} * kBlockBytes, kBlockBytes);
  return true;
}

}  // namespace klevir

#endif  // KLEVIR_INDEX_BITSTREAM_H_
