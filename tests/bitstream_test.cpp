// The search file layout constants and the level bit streams.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "index/bitstream.h"
#include "index/key_coding.h"
#include "index/search_format.h"

namespace klevir {
namespace {

// Collects flushed blocks in memory.
struct BlockSink {
  std::vector<uint8_t> bytes;
  int refuseAfter = -1;  // blocks accepted before flushes fail
  static bool Flush(void* context, const uint8_t* block) {
    BlockSink* s = static_cast<BlockSink*>(context);
    if (s->refuseAfter >= 0 && s->bytes.size() / kBlockBytes >= size_t(s->refuseAfter)) return false;
    s->bytes.insert(s->bytes.end(), block, block + kBlockBytes);
    return true;
  }
};

// The reference: one bit at a time, exactly as the stream is defined.
struct SlowBits {
  std::vector<uint8_t> bytes;
  uint64_t bits = 0;
  void Put(uint64_t value, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i, ++bits) {
      if (bits / 8 >= bytes.size()) bytes.push_back(0);
      if ((value >> i) & 1) bytes[bits / 8] |= uint8_t(1u << (bits % 8));
    }
  }
};

struct Item {
  uint64_t value;
  uint32_t bits;
};

std::vector<Item> RandomItems(uint32_t seed, size_t n, uint32_t maxBits) {
  std::mt19937_64 rng(seed);
  std::vector<Item> items;
  for (size_t i = 0; i < n; ++i) {
    uint32_t bits = uint32_t(rng() % (maxBits + 1));
    items.push_back({rng(), bits});
  }
  return items;
}

// Writes `items` as one level; returns the flushed blocks plus the block
// left in the buffer.
std::vector<uint8_t> WriteLevel(const std::vector<Item>& items, BlockSink& sink, bool* pending) {
  uint8_t block[kBlockBytes];
  std::memset(block, 0xEE, sizeof block);  // stale bytes must not survive
  BitWriter w;
  BitWriterStart(w, block, BlockSink::Flush, &sink);
  for (const Item& it : items) BitPutWide(w, it.value, it.bits);
  BitFinish(w);
  *pending = BitPending(w);
  std::vector<uint8_t> all = sink.bytes;
  if (*pending) all.insert(all.end(), block, block + kBlockBytes);
  return all;
}

TEST(BitStream, LowBitsMaskOfEveryWidth) {
  EXPECT_EQ(LowBitsMask(0), 0u);
  EXPECT_EQ(LowBitsMask(1), 1u);
  EXPECT_EQ(LowBitsMask(32), 0xFFFFFFFFull);
  EXPECT_EQ(LowBitsMask(63), ~uint64_t{0} >> 1);
  EXPECT_EQ(LowBitsMask(64), ~uint64_t{0});
}

TEST(BitStream, WriterMatchesBitByBitReference) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    std::vector<Item> items = RandomItems(seed, 5000, 57);
    BlockSink sink;
    bool pending = false;
    std::vector<uint8_t> got = WriteLevel(items, sink, &pending);
    SlowBits slow;
    for (const Item& it : items) slow.Put(it.value, it.bits);
    slow.bytes.resize((slow.bytes.size() + kBlockBytes - 1) / kBlockBytes * kBlockBytes, 0);
    ASSERT_TRUE(pending);
    EXPECT_EQ(got, slow.bytes);
  }
}

TEST(BitStream, FullBlockIsFlushedOnlyWhenAFurtherBitComes) {
  struct Case {
    uint32_t bits;
    size_t flushed;  // blocks handed to the sink
  } cases[] = {{0, 0}, {1, 0}, {kBlockBits - 1, 0}, {kBlockBits, 0}, {kBlockBits + 1, 1},
               {2 * kBlockBits, 1}, {2 * kBlockBits + 1, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    std::vector<Item> items;
    for (uint32_t left = c.bits; left > 0;) {
      uint32_t n = left < 13 ? left : 13;
      items.push_back({~uint64_t{0}, n});
      left -= n;
    }
    BlockSink sink;
    bool pending = false;
    std::vector<uint8_t> all = WriteLevel(items, sink, &pending);
    EXPECT_EQ(sink.bytes.size(), c.flushed * kBlockBytes);
    EXPECT_EQ(pending, c.bits > 0);  // nothing written, no block to keep
    // Every written bit set, every bit after the level's end clear.
    for (uint64_t i = 0; i < all.size() * 8; ++i) {
      ASSERT_EQ((all[i / 8] >> (i % 8)) & 1, i < c.bits ? 1 : 0) << i;
    }
  }
}

TEST(BitStream, FailedFlushIsKept) {
  BlockSink sink;
  sink.refuseAfter = 1;
  uint8_t block[kBlockBytes];
  BitWriter w;
  BitWriterStart(w, block, BlockSink::Flush, &sink);
  for (uint32_t i = 0; i < 2 * kBlockBits / 32; ++i) BitPut(w, i, 32);
  EXPECT_FALSE(w.failed);
  BitPut(w, 1, 1);  // goes beyond the second block
  BitFinish(w);
  EXPECT_TRUE(w.failed);
  BitRestart(w);
  BitPut(w, 1, 1);
  EXPECT_TRUE(w.failed);
}

TEST(BitStream, ReaderReadsBackWhatWasWritten) {
  for (uint32_t seed : {7u, 8u}) {
    SCOPED_TRACE(seed);
    std::vector<Item> items = RandomItems(seed, 4000, 57);
    BlockSink sink;
    bool pending = false;
    std::vector<uint8_t> all = WriteLevel(items, sink, &pending);
    MemoryBlocks blocks{all.data(), uint32_t(all.size() / kBlockBytes)};
    BitReader r;
    BitReaderStart(r, LoadMemoryBlock, &blocks, blocks.blocks);
    BitSeek(r, BlockPointer{0, 0, 0});
    uint64_t position = 0;
    for (size_t i = 0; i < items.size(); ++i) {
      const Item& it = items[i];
      // Every third item is skipped instead of read.
      if (i % 3 == 2) {
        BitSkip(r, it.bits);
      } else {
        ASSERT_EQ(BitReadWide(r, it.bits), it.value & LowBitsMask(it.bits)) << i;
      }
      position += it.bits;
      BlockPointer at = BitTell(r);
      BlockPointer want = PointerAt(0, position);
      ASSERT_EQ(at.block, want.block);
      ASSERT_EQ(at.byte, want.byte);
      ASSERT_EQ(at.bit, want.bit);
    }
    EXPECT_FALSE(r.overrun);
  }
}

TEST(BitStream, ReaderLoadsABlockOnlyWhenItsBitIsNeeded) {
  std::vector<uint8_t> all(3 * kBlockBytes, 0);
  all[kBlockBytes] = 0x01;
  all[2 * kBlockBytes] = 0x01;
  MemoryBlocks blocks{all.data(), 3};
  BitReader r;
  BitReaderStart(r, LoadMemoryBlock, &blocks, 3);
  BitSeek(r, BlockPointer{0, 0, 0});
  BitSkip(r, kBlockBits);  // just behind block 0's last bit
  EXPECT_EQ(r.block, 0u);
  EXPECT_EQ(BitTell(r).block, 1u);
  EXPECT_EQ(BitRead(r, 1), 1u);
  EXPECT_EQ(r.block, 1u);
  BitSkip(r, kBlockBits - 1);  // lands behind block 1's last bit
  EXPECT_EQ(r.block, 1u);
  BitSkip(r, 1);
  EXPECT_EQ(r.block, 2u);
  EXPECT_EQ(r.cursor, 1u);
  EXPECT_FALSE(r.overrun);
  // Two whole blocks from the start of block 0, in a reader limited to
  // those two: behind block 1's last bit, block 2 neither loaded nor needed.
  BitReader two;
  BitReaderStart(two, LoadMemoryBlock, &blocks, 2);
  BitSeek(two, BlockPointer{0, 0, 0});
  BitSkip(two, 2 * kBlockBits);
  EXPECT_EQ(two.block, 1u);
  EXPECT_EQ(two.cursor, kBlockBits);
  EXPECT_FALSE(two.overrun);
}

TEST(BitStream, ReaderPastItsLimitReadsZerosAndStaysOverrun) {
  std::vector<uint8_t> all(2 * kBlockBytes, 0xFF);
  MemoryBlocks blocks{all.data(), 2};
  struct Case {
    uint32_t limit;
    uint64_t skip;
  } cases[] = {{1, kBlockBits - 4}, {2, 2 * kBlockBits - 4}, {2, 5 * kBlockBits}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    BitReader r;
    BitReaderStart(r, LoadMemoryBlock, &blocks, c.limit);
    BitSeek(r, BlockPointer{0, 0, 0});
    BitSkip(r, c.skip);
    uint32_t v = BitRead(r, 8);
    if (c.skip < uint64_t{c.limit} * kBlockBits) {
      EXPECT_EQ(v, 0x0Fu);
    }
    EXPECT_TRUE(r.overrun);
    EXPECT_EQ(BitRead(r, 32), 0u);
    EXPECT_TRUE(r.overrun);
  }
}

TEST(BitStream, KeysRoundTripWithFrontCoding) {
  const char* keys[] = {"ab", "abc", "abd", "b", "b\xE6r", "b\xE6rt", "z0123", "{|}~"};
  uint8_t block[kBlockBytes];
  BlockSink sink;
  BitWriter w;
  BitWriterStart(w, block, BlockSink::Flush, &sink);
  const uint32_t shareBits = 3;
  const uint8_t* prev = nullptr;
  size_t prevLength = 0;
  uint64_t bits = 0;
  for (const char* k : keys) {
    const uint8_t* key = reinterpret_cast<const uint8_t*>(k);
    size_t length = std::strlen(k);
    uint32_t shared = prev ? SharedPrefixLength(prev, prevLength, key, length) : 0;
    WriteKey(w, shareBits, shared, key + shared, length - shared);
    bits += KeyBits(shareBits, key + shared, length - shared);
    prev = key;
    prevLength = length;
  }
  WriteEndMarker(w, shareBits);
  bits += EndMarkerBits(shareBits);
  EXPECT_EQ(BitsInBlock(w), bits);
  BitFinish(w);
  MemoryBlocks blocks{block, 1};
  BitReader r;
  BitReaderStart(r, LoadMemoryBlock, &blocks, 1);
  BitSeek(r, BlockPointer{0, 0, 0});
  uint8_t key[kKeyBufferBytes] = {};
  for (const char* k : keys) {
    ASSERT_EQ(ReadKey(r, shareBits, key).length, std::strlen(k));
    EXPECT_STREQ(reinterpret_cast<char*>(key), k);
  }
  EXPECT_EQ(ReadKey(r, shareBits, key).length, 0u);
  EXPECT_FALSE(r.overrun);
}

TEST(BitStream, OverlongKeyTextNeverLeavesTheKeyBuffer) {
  uint8_t block[kBlockBytes] = {};
  BlockSink sink;
  BitWriter w;
  BitWriterStart(w, block, BlockSink::Flush, &sink);
  std::vector<uint8_t> text(300, 'q');
  WriteKey(w, 8, 0, text.data(), text.size());
  BitFinish(w);
  ASSERT_TRUE(sink.bytes.empty());
  MemoryBlocks blocks{block, 1};
  BitReader r;
  BitReaderStart(r, LoadMemoryBlock, &blocks, 1);
  BitSeek(r, BlockPointer{0, 0, 0});
  uint8_t key[kKeyBufferBytes + 1];
  key[kKeyBufferBytes] = 0x5A;  // guard byte
  EXPECT_EQ(ReadKey(r, 8, key).length, kMaxIndexKeyBytes);
  EXPECT_EQ(key[kMaxIndexKeyBytes], 0);
  EXPECT_EQ(key[kKeyBufferBytes], 0x5A);
  EXPECT_EQ(BitTell(r).byte, (8 + 301 * 5) / 8);  // the whole text was consumed
}

// Key lengths around the 199-byte limit, escaped bytes among them: a key
// that fits is read whole, one byte more is an overflow that keeps 199
// bytes, and the byte behind the 200-byte buffer is never written.
TEST(BitStream, KeyLimitIsExactly199Bytes) {
  struct Case {
    size_t length;
    uint8_t byte;
    uint32_t shared;  // bytes already in the buffer from the previous key
  } cases[] = {{198, 'q', 0}, {199, 'q', 0}, {200, 'q', 0}, {201, 'q', 0}, {199, '7', 0},
               {200, '7', 0}, {150, 'q', 49}, {150, 'q', 50}, {0, 'q', 199}, {1, 'q', 199}};
  // The key from the first bit of a block, and from a bit that makes it
  // cross into the next block around its 199th byte (the decoder takes
  // most codes a word at a time and those at a block's end one by one).
  for (uint32_t lead : {0u, kBlockBits - 990u, kBlockBits - 1000u, kBlockBits - 1003u}) {
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.length) + " + " + std::to_string(c.shared) + " from bit " +
                 std::to_string(lead));
    uint8_t block[kBlockBytes];
    BlockSink sink;
    BitWriter w;
    BitWriterStart(w, block, BlockSink::Flush, &sink);
    for (uint32_t k = 0; k < lead; k += 32) BitPut(w, 0xA5A5A5A5u, lead - k < 32 ? lead - k : 32);
    std::vector<uint8_t> text(c.length, c.byte);
    WriteKey(w, 8, c.shared, text.data(), text.size());
    BitPut(w, 0x15, 5);  // what follows the key
    BitFinish(w);
    std::vector<uint8_t> stream = sink.bytes;
    stream.insert(stream.end(), block, block + kBlockBytes);
    MemoryBlocks blocks{stream.data(), uint32_t(stream.size() / kBlockBytes)};
    BitReader r;
    BitReaderStart(r, LoadMemoryBlock, &blocks, blocks.blocks);
    BitSeek(r, BlockPointer{0, 0, 0});
    BitSkip(r, lead);
    uint8_t key[kKeyBufferBytes + 8];
    std::memset(key, 'p', sizeof key);
    const size_t total = c.shared + c.length;
    DecodedKey d = ReadKey(r, 8, key);
    EXPECT_EQ(d.overflow, total > kMaxIndexKeyBytes);
    EXPECT_EQ(d.length, total > kMaxIndexKeyBytes ? kMaxIndexKeyBytes : total);
    EXPECT_EQ(key[d.length], 0);
    for (size_t k = kKeyBufferBytes; k < sizeof key; ++k) EXPECT_EQ(key[k], 'p') << k;
    EXPECT_EQ(BitRead(r, 5), 0x15u) << "the whole key text is read";
  }
  }
}

TEST(SearchFormat, BitLength) {
  const std::pair<int32_t, uint32_t> cases[] = {
      {0, 0}, {1, 1}, {-1, 1}, {INT32_MIN, 1}, {2, 2}, {3, 2}, {4, 3}, {7, 3}, {8, 4},
      {511, 9}, {512, 10}, {524279, 19}, {524288, 20}, {INT32_MAX, 31}};
  for (auto [n, bits] : cases) EXPECT_EQ(BitLength(n), bits) << n;
}

TEST(SearchFormat, TrailerOfTheTwoWordExample) {
  Trailer t;
  t.shareBits = 0;
  t.countBits = 2;
  t.recordBits = 2;
  t.levelCount = 2;
  t.mapBytes = uint16_t(MapBytesFor(2));
  uint8_t bytes[kTrailerBytes];
  std::memset(bytes, 0xCC, sizeof bytes);
  t.EncodeTo(bytes);
  const uint8_t want[kTrailerBytes] = {0, 0, 2, 0, 0, 0, 2, 0, 2, 0, 0, 0, 0, 0, 1, 0};
  EXPECT_EQ(std::memcmp(bytes, want, kTrailerBytes), 0);
  bytes[kReservedAt] = 0x77;
  Trailer back = Trailer::DecodeFrom(bytes);
  EXPECT_EQ(back.countBits, 2u);
  EXPECT_EQ(back.recordBits, 2);
  EXPECT_EQ(back.levelCount, 2);
  EXPECT_EQ(back.mapBytes, 1);
  EXPECT_EQ(back.reserved, 0x77u);
}

TEST(SearchFormat, PointersAndTheirSelection) {
  BlockPointer p = PointerAt(1, kBlockBits + 8 * 511 + 7);
  EXPECT_EQ(p.block, 2u);
  EXPECT_EQ(p.byte, 511);
  EXPECT_EQ(p.bit, 7);
  // Written least significant first: 30 bits block, 10 bits byte, 3 bits bit.
  SlowBits fields, packed;
  fields.Put(p.block, kPointerBlockBits);
  fields.Put(p.byte, kPointerByteBits);
  fields.Put(p.bit, kPointerBitBits);
  packed.Put(PackPointer(p), kPointerBits);
  EXPECT_EQ(fields.bytes, packed.bytes);

  struct Case {
    uint64_t previousLastBit, lastPointedStart;
    bool pointed;
  } cases[] = {
      {100, 0, false},                          // same block
      {kBlockBits, 0, true},                    // the previous entry ran into block 1
      {kBlockBits - 1, 0, false},               // ended on block 0's last bit: skip the next
      {kBlockBits - 1, kBlockBits - 40, false},
      {2 * kBlockBits + 5, kBlockBits, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsPointedAt(c.previousLastBit, c.lastPointedStart), c.pointed)
        << c.previousLastBit << " " << c.lastPointedStart;
  }
}

}  // namespace
}  // namespace klevir
