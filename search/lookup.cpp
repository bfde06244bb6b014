// The index lookup over the bit reader of a SearchIndex.
//
// Descent (DescendLevel): the entry at the cursor is the one the level
// above pointed at, so its key is already known (curKey) and only skipped.
// The scan then takes the pointer of the last entry whose key is strictly
// below the target, or the pointer at the cursor when the target is not
// above its key. A target equal to a separator key therefore goes to the
// child before it; the leaf scan (SeekLeafKey) runs on across the child
// boundary, since a level is one bit stream, and still reaches the key.
#include "search/lookup.h"

#include <cstring>

#include "index/bitstream.h"
#include "index/key_coding.h"
#include "index/search_format.h"
#include "search/wildcard.h"

namespace klevir {
namespace {

bool Failed(const SearchIndex& index) { return index.readFault != 0 || index.reader.overrun; }
void Fail(SearchIndex& index) { index.readFault = 1; }

int CompareKeys(const char* a, const char* b) { return std::strcmp(a, b); }

// Absolute bit position of the cursor.
uint64_t BitPosition(const BitReader& r) { return uint64_t{r.block} * kBlockBits + r.cursor; }

// Decodes key text into dest from byte `start` with the index's key
// decoder and returns the new length. A key that would pass
// kMaxIndexKeyBytes fails the lookup (dest then holds the bytes that
// fitted).
size_t DecodeKeyText(SearchIndex& index, char* dest, size_t start) {
  DecodedKey d = ReadKeyText(index.reader, reinterpret_cast<uint8_t*>(dest),
                             static_cast<uint32_t>(start));
  if (d.overflow) Fail(index);
  return d.length;
}

// Reads a front-coded key against `key` (length `length`) into `key`.
size_t ReadFrontCodedKey(SearchIndex& index, char* key, size_t length) {
  uint32_t shared = BitRead(index.reader, index.shareBits);
  if (shared > length) {
    Fail(index);
    key[0] = 0;
    return 0;
  }
  return DecodeKeyText(index, key, shared);
}

BlockPointer ReadBlockPointer(SearchIndex& index) {
  return ReaderPointer(UnpackPointer(BitReadWide(index.reader, kPointerBits)));
}

bool PointerInFile(const SearchIndex& index, BlockPointer p) {
  return p.block >= kLeafBlock && p.block < index.blockCount && p.byte < kBlockBytes;
}

uint64_t PointerBits(BlockPointer p) {
  return uint64_t{p.block} * kBlockBits + uint64_t{p.byte} * kBitsPerByte + p.bit;
}

void DescendLevel(SearchIndex& index, const char* target) {
  BitReader& r = index.reader;
  char scratch[kKeyBufferBytes];
  BitRead(r, index.shareBits);
  DecodeKeyText(index, scratch, 0);
  if (Failed(index)) return;
  std::strcpy(scratch, index.curKey);
  size_t scratchLength = std::strlen(scratch);

  BlockPointer taken;
  bool have = false;
  if (CompareKeys(target, index.curKey) <= 0) {
    taken = ReadBlockPointer(index);
    have = true;
  } else {
    while (scratchLength != 0 && CompareKeys(target, scratch) > 0) {
      std::memcpy(index.curKey, scratch, scratchLength + 1);
      BlockPointer p = ReadBlockPointer(index);
      // Pointers of a level ascend; one that does not is damage.
      if (have && PointerBits(p) <= PointerBits(taken)) Fail(index);
      taken = p;
      have = true;
      scratchLength = ReadFrontCodedKey(index, scratch, scratchLength);
      if (Failed(index)) return;
    }
  }
  if (!have || Failed(index) || !PointerInFile(index, taken)) {
    Fail(index);
    return;
  }
  BitSeek(r, taken);
}

// Scans leaf entries forward to the first key not less than the target.
uint16_t SeekLeafKey(SearchIndex& index, const char* target) {
  BitReader& r = index.reader;
  char key[kKeyBufferBytes];
  size_t length = std::strlen(index.curKey);
  std::memcpy(key, index.curKey, length + 1);
  for (;;) {
    uint32_t savedBlock = r.block;
    uint32_t savedCursor = r.cursor;
    length = ReadFrontCodedKey(index, key, length);
    if (Failed(index)) return 0;
    if (length == 0) {
      // The end of the leaf level: stand in front of its end marker again.
      if (r.block != savedBlock) BitLoadBlock(r, savedBlock);
      r.cursor = savedCursor;
      return 0;
    }
    std::memcpy(index.curKey, key, length + 1);
    int order = CompareKeys(target, index.curKey);
    if (order == 0) return 1;
    if (order < 0) return 0;
    SkipReferences(index);
    if (Failed(index)) return 0;
  }
}

// The reference count of the current key, after checking that its list
// lies inside the index; 0 (and a failed lookup) otherwise.
uint32_t ReadReferenceCount(SearchIndex& index, uint64_t* listBits) {
  uint32_t count = BitRead(index.reader, index.countBits);
  uint64_t bits = uint64_t{count} * ReferenceBits(index.recordBits);
  if (Failed(index) || BitPosition(index.reader) + bits > uint64_t{index.blockCount} * kBlockBits) {
    Fail(index);
    return 0;
  }
  *listBits = bits;
  return count;
}

}  // namespace

bool LookupFailed(const SearchIndex& index) { return Failed(index); }

uint16_t SeekKey(SearchIndex& index, const char* target) {
  BitReader& r = index.reader;
  index.readFault = 0;
  if (r.overrun) {
    r.overrun = false;
    r.block = kNoBlock;  // the buffer holds zeros, not a block
  }
  BitSeek(r, BlockPointer{kRootBlock, 0, 0});
  // The root's first key: the key of the first entry of every level below.
  BitRead(r, index.shareBits);
  size_t length = DecodeKeyText(index, index.curKey, 0);
  if (Failed(index)) return 0;
  if (length == 0) {  // an index without keys
    Fail(index);
    return 0;
  }
  BitSeek(r, BlockPointer{kRootBlock, 0, 0});
  for (int level = 1; level < index.levelCount; ++level) {
    DescendLevel(index, target);
    if (Failed(index)) return 0;
  }
  return SeekLeafKey(index, target);
}

uint16_t ReadNextKey(SearchIndex& index) {
  if (Failed(index)) return 0;
  size_t length = ReadFrontCodedKey(index, index.curKey, std::strlen(index.curKey));
  if (Failed(index)) return 0;
  return static_cast<uint16_t>(length);
}

void SkipReferences(SearchIndex& index) {
  if (Failed(index)) return;
  uint64_t bits = 0;
  ReadReferenceCount(index, &bits);
  if (!Failed(index)) BitSkip(index.reader, bits);
}

namespace {

// Lists of at least this many references look at the area once for a
// selector of 0 and, finding none, skip the per-reference selector test.
inline constexpr uint32_t kSelectorScanCount = 256;

// A list fills whole map words (TakeReferences) when it is long and dense:
// at least kWordAtATimeCount references, and on average at least
// kWordAtATimeDensity of them to a map word. A shorter or sparser list sets
// each reference's bit on its own (TakeEach): where references fall about
// one to a word, whether the next one leaves the word is a coin toss.
inline constexpr uint32_t kWordAtATimeCount = 32;
inline constexpr uint64_t kWordAtATimeDensity = 4;

// Where the references of one list go: the tag selector, the bitmap and
// its bit count, and the bitmap word being filled. References of a list
// come in ascending record order, so most of them land in the word of the
// one before; a word is stored when the next reference leaves it.
struct ReferenceSink {
  const uint8_t* area;  // kSearchAreaBytes selectors
  uint8_t* map;
  uint32_t mapBytes;
  uint64_t limit;       // bits of the map
  uint32_t recordBits;
  bool allTags;         // every selector of the area is nonzero
  bool each;            // a short list: each reference sets its bit directly
  uint64_t word = 0;    // bits of map word `at`, not yet stored
  uint64_t at = 0;
  uint64_t any = 0;
};

// ORs `word` into 64-bit word `at` of the map (bits beyond the map are 0).
void StoreMapWord(uint8_t* map, uint32_t mapBytes, uint64_t at, uint64_t word) {
  const uint64_t from = at * 8;
  if (from + 8 <= mapBytes) {
    uint64_t w;
    std::memcpy(&w, map + from, 8);
    w |= word;
    std::memcpy(map + from, &w, 8);
    return;
  }
  for (uint64_t k = from; k < mapBytes; ++k) {
    map[k] |= static_cast<uint8_t>(word >> (8 * (k - from)));
  }
}

// One reference `v` (its bits from the lowest up) into the map word being
// filled: `take` is 1 when its tag is selected and its record inside the
// map. A record beyond the map leaves the word as it is (its bit is 0), so
// no store ever lands outside the map.
template <bool kAllTags>
inline void TakeOne(uint64_t v, uint32_t recordBits, uint64_t recordMask, uint64_t limit,
                    const uint8_t* area, uint8_t* map, uint32_t mapBytes, uint64_t& word,
                    uint64_t& at, uint64_t& any) {
  const uint64_t record = v & recordMask;
  const uint32_t tag = static_cast<uint32_t>(v >> recordBits) & 0xFF;
  const bool inside = record < limit;
  uint64_t take = static_cast<uint64_t>(tag < kSearchAreaBytes) & static_cast<uint64_t>(inside);
  if constexpr (!kAllTags) take &= static_cast<uint64_t>(area[tag & (kSearchAreaBytes - 1)] != 0);
  const uint64_t target = inside ? record >> 6 : at;
  if (target != at) {
    StoreMapWord(map, mapBytes, at, word);
    word = 0;
    at = target;
  }
  word |= take << (record & 63);
  any |= take;
}

// Takes `n` references that start at bit `bit` of `bytes` (which hold at
// least 8 readable bytes behind the last one's last byte) into the sink:
// one word load for one reference, or for two where two fit in what a load
// holds, and no branch that depends on a reference but the one that stores
// a finished map word.
template <bool kAllTags>
void TakeReferences(ReferenceSink& sink, const uint8_t* bytes, uint64_t bit, uint32_t n) {
  const uint32_t recordBits = sink.recordBits;
  const uint32_t width = ReferenceBits(recordBits);
  const uint64_t recordMask = LowBitsMask(recordBits);
  const uint64_t referenceMask = LowBitsMask(width);
  const uint64_t limit = sink.limit;
  const uint8_t* const area = sink.area;
  uint8_t* const map = sink.map;
  const uint32_t mapBytes = sink.mapBytes;
  uint64_t word = sink.word;
  uint64_t at = sink.at;
  uint64_t any = 0;
  uint32_t k = 0;
  if (2 * width <= kMaxWideBits) {
    for (; k + 2 <= n; k += 2, bit += 2 * width) {
      uint64_t raw;
      std::memcpy(&raw, bytes + (bit >> 3), 8);
      const uint64_t v = raw >> (bit & 7);
      TakeOne<kAllTags>(v & referenceMask, recordBits, recordMask, limit, area, map, mapBytes,
                        word, at, any);
      TakeOne<kAllTags>((v >> width) & referenceMask, recordBits, recordMask, limit, area, map,
                        mapBytes, word, at, any);
    }
  }
  for (; k < n; ++k, bit += width) {
    uint64_t raw;
    std::memcpy(&raw, bytes + (bit >> 3), 8);
    TakeOne<kAllTags>((raw >> (bit & 7)) & referenceMask, recordBits, recordMask, limit, area,
                      map, mapBytes, word, at, any);
  }
  sink.word = word;
  sink.at = at;
  sink.any |= any;
}

// Takes `n` references as TakeReferences does, setting each one's bit in
// the map directly: one byte store a reference and no branch that depends
// on where the reference lands.
void TakeEach(ReferenceSink& sink, const uint8_t* bytes, uint64_t bit, uint32_t n) {
  const uint32_t recordBits = sink.recordBits;
  const uint32_t width = ReferenceBits(recordBits);
  const uint64_t recordMask = LowBitsMask(recordBits);
  const uint64_t referenceMask = LowBitsMask(width);
  uint64_t any = 0;
  for (uint32_t k = 0; k < n; ++k, bit += width) {
    uint64_t raw;
    std::memcpy(&raw, bytes + (bit >> 3), 8);
    const uint64_t v = (raw >> (bit & 7)) & referenceMask;
    const uint64_t record = v & recordMask;
    const uint32_t tag = static_cast<uint32_t>(v >> recordBits) & 0xFF;
    if (tag >= kSearchAreaBytes || sink.area[tag] == 0 || record >= sink.limit) continue;
    sink.map[record >> 3] |= static_cast<uint8_t>(1u << (record & 7));
    any = 1;
  }
  sink.any |= any;
}

void Take(ReferenceSink& sink, const uint8_t* bytes, uint64_t bit, uint32_t n) {
  if (sink.each) {
    TakeEach(sink, bytes, bit, n);
  } else if (sink.allTags) {
    TakeReferences<true>(sink, bytes, bit, n);
  } else {
    TakeReferences<false>(sink, bytes, bit, n);
  }
}

bool SelectsEveryTag(const uint8_t* area) {
  for (size_t t = 0; t < kSearchAreaBytes; ++t) {
    if (area[t] == 0) return false;
  }
  return true;
}

}  // namespace

uint16_t CollectReferences(SearchIndex& index, const uint8_t* area, uint8_t* map) {
  if (Failed(index)) return 0;
  uint64_t bits = 0;
  uint32_t count = ReadReferenceCount(index, &bits);
  if (Failed(index) || count == 0) return 0;
  BitReader& r = index.reader;
  const uint32_t width = ReferenceBits(index.recordBits);
  ReferenceSink sink{area,           map, index.mapBytes, uint64_t{index.mapBytes} * 8,
                     index.recordBits, count >= kSelectorScanCount && SelectsEveryTag(area),
                     count < kWordAtATimeCount ||
                         uint64_t{count} * 64 < kWordAtATimeDensity * index.mapBytes * 8};

  // The references within the block in the reader's buffer.
  const uint32_t here = r.cursor < kBlockBits ? (kBlockBits - r.cursor) / width : 0;
  const uint32_t first = count < here ? count : here;
  Take(sink, r.buf, r.cursor, first);
  uint32_t left = count - first;
  uint64_t bit = uint64_t{r.block} * kBlockBits + r.cursor + uint64_t{first} * width;
  const uint64_t end = BitPosition(r) + bits;

  // The rest through the span buffer, many blocks per read; the stream
  // runs on from block to block, so a reference that straddles two blocks
  // of a span is read as any other.
  uint32_t spanFirst = kNoBlock;
  uint32_t spanBlocks = 0;
  while (left != 0) {
    spanFirst = static_cast<uint32_t>(bit / kBlockBits);
    const uint32_t last = static_cast<uint32_t>((end - 1) / kBlockBits);
    spanBlocks = last - spanFirst + 1 < kSpanBlocks ? last - spanFirst + 1 : kSpanBlocks;
    if (!ReadIndexBlocks(index, spanFirst, spanBlocks, index.span)) {
      index.ioFault = 1;
      Fail(index);
      return 0;
    }
    const uint64_t offset = bit - uint64_t{spanFirst} * kBlockBits;
    const uint64_t fit = (uint64_t{spanBlocks} * kBlockBits - offset) / width;
    const uint32_t n = fit < left ? static_cast<uint32_t>(fit) : left;
    Take(sink, index.span, offset, n);
    left -= n;
    bit += uint64_t{n} * width;
  }
  StoreMapWord(map, sink.mapBytes, sink.at, sink.word);

  // The reader stands behind the list, in the block holding its last bit,
  // as if it had read every reference.
  if (end > BitPosition(r)) {
    const uint32_t landing = static_cast<uint32_t>((end - 1) / kBlockBits);
    if (landing != r.block) {
      if (spanBlocks != 0 && landing >= spanFirst && landing < spanFirst + spanBlocks) {
        std::memcpy(r.buf, index.span + size_t{landing - spanFirst} * kBlockBytes, kBlockBytes);
        r.block = landing;
      } else {
        BitLoadBlock(r, landing);
      }
    }
    r.cursor = static_cast<uint32_t>(end - uint64_t{landing} * kBlockBits);
  }
  return sink.any != 0 ? 1 : 0;
}

uint16_t FindFirstKey(SearchIndex& index, const QueryTerm& term) {
  std::memcpy(index.keyPrefix, term.text, term.literalLength);
  index.keyPrefix[term.literalLength] = 0;
  const uint16_t equal = SeekKey(index, index.keyPrefix);
  if (Failed(index)) return 0;
  // A word matches its own key only: the keys behind it cannot match.
  if (term.kind == QueryTerm::kWord) return equal != 0 && term.literalLength == term.length ? 1 : 0;
  if (std::strncmp(index.curKey, index.keyPrefix, term.literalLength) != 0) return 0;
  if (WildcardMatch(term.text, index.curKey) != 0) return 1;
  SkipReferences(index);
  return FindNextKey(index, term);
}

uint16_t FindNextKey(SearchIndex& index, const QueryTerm& term) {
  if (term.kind == QueryTerm::kWord) return 0;
  const size_t prefixLength = std::strlen(index.keyPrefix);
  for (;;) {
    if (ReadNextKey(index) == 0) return 0;
    if (std::strncmp(index.curKey, index.keyPrefix, prefixLength) != 0) return 0;
    if (WildcardMatch(term.text, index.curKey) != 0) return 1;
    SkipReferences(index);
    if (Failed(index)) return 0;
  }
}

uint16_t FindFirstKey(SearchIndex& index, const char* term) {
  char bounds[kKeyBufferBytes];
  return FindFirstKey(index, ParseQueryTerm(term, bounds));
}

uint16_t FindNextKey(SearchIndex& index, const char* term) {
  char bounds[kKeyBufferBytes];
  return FindNextKey(index, ParseQueryTerm(term, bounds));
}

}  // namespace klevir
