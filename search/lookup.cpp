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

uint16_t CollectReferences(SearchIndex& index, const uint8_t* area, uint8_t* map) {
  if (Failed(index)) return 0;
  uint64_t bits = 0;
  uint32_t count = ReadReferenceCount(index, &bits);
  if (Failed(index)) return 0;
  BitReader& r = index.reader;
  const uint32_t recordBits = index.recordBits;
  const uint32_t width = ReferenceBits(recordBits);
  const uint64_t recordMask = LowBitsMask(recordBits);
  const uint64_t limit = uint64_t{index.mapBytes} * 8;
  uint16_t hit = 0;
  for (uint32_t k = 0; k < count; ++k) {
    uint64_t v = BitReadWide(r, width);
    uint64_t record = v & recordMask;
    uint32_t tag = static_cast<uint32_t>(v >> recordBits) & 0xFF;
    if (tag >= kSearchAreaBytes || area[tag] == 0 || record >= limit) continue;
    map[record >> 3] |= static_cast<uint8_t>(1u << (record & 7));
    hit = 1;
  }
  return hit;
}

uint16_t FindFirstKey(SearchIndex& index, const QueryTerm& term) {
  std::memcpy(index.keyPrefix, term.text, term.literalLength);
  index.keyPrefix[term.literalLength] = 0;
  SeekKey(index, index.keyPrefix);
  if (Failed(index)) return 0;
  if (std::strncmp(index.curKey, index.keyPrefix, term.literalLength) != 0) return 0;
  if (WildcardMatch(term.text, index.curKey) != 0) return 1;
  SkipReferences(index);
  return FindNextKey(index, term);
}

uint16_t FindNextKey(SearchIndex& index, const QueryTerm& term) {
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
