// Bit writing and reading of the search file levels (index/bitstream.h):
// fields of the widths a leaf level holds (a shared-prefix count, key
// bytes, a reference count, record numbers and tag codes), written into
// 512-byte blocks and read back.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "index/bitstream.h"

namespace {

using klevir::BitReader;
using klevir::BitWriter;

// The widths of one leaf entry: share 5 bits, 6 key bytes, count 12 bits,
// then 3 references of record 16 bits and tag 8 bits.
constexpr uint32_t kEntryWidths[] = {5, 8, 8, 8, 8, 8, 8, 12, 16, 8, 16, 8, 16, 8};
constexpr int kFields = sizeof kEntryWidths / sizeof kEntryWidths[0];
constexpr uint32_t kEntryBits = 5 + 6 * 8 + 12 + 3 * 24;
constexpr int kEntries = 20000;

struct Sink {
  std::vector<uint8_t> bytes;
};

bool KeepBlock(void* context, const uint8_t* block) {
  Sink* sink = static_cast<Sink*>(context);
  sink->bytes.insert(sink->bytes.end(), block, block + klevir::kBlockBytes);
  return true;
}

void WriteEntries(Sink& sink, uint8_t* block) {
  BitWriter w;
  BitWriterStart(w, block, KeepBlock, &sink);
  uint32_t v = 1;
  for (int e = 0; e < kEntries; ++e) {
    for (int f = 0; f < kFields; ++f) {
      v = v * 2654435761u + 1;
      BitPut(w, v, kEntryWidths[f]);
    }
  }
  BitFinish(w);
  if (BitPending(w)) BitFlush(w);
}

void BM_BitWrite(benchmark::State& state) {
  uint8_t block[klevir::kBlockBytes];
  Sink sink;
  sink.bytes.reserve(size_t{kEntries} * kEntryBits / 8 + 2 * klevir::kBlockBytes);
  for (auto _ : state) {
    sink.bytes.clear();
    WriteEntries(sink, block);
    benchmark::DoNotOptimize(sink.bytes.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kEntries * kFields);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kEntries * kEntryBits / 8);
}
BENCHMARK(BM_BitWrite);

void BM_BitRead(benchmark::State& state) {
  uint8_t block[klevir::kBlockBytes];
  Sink sink;
  WriteEntries(sink, block);
  klevir::MemoryBlocks blocks{sink.bytes.data(),
                              static_cast<uint32_t>(sink.bytes.size() / klevir::kBlockBytes)};
  BitReader r;
  for (auto _ : state) {
    BitReaderStart(r, klevir::LoadMemoryBlock, &blocks, blocks.blocks);
    BitSeek(r, klevir::BlockPointer{0, 0, 0});
    uint64_t sum = 0;
    for (int e = 0; e < kEntries; ++e) {
      for (int f = 0; f < kFields; ++f) sum += BitRead(r, kEntryWidths[f]);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kEntries * kFields);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kEntries * kEntryBits / 8);
}
BENCHMARK(BM_BitRead);

// Skipping the references of every entry, as a lookup passes over keys.
void BM_BitSkipReferences(benchmark::State& state) {
  uint8_t block[klevir::kBlockBytes];
  Sink sink;
  WriteEntries(sink, block);
  klevir::MemoryBlocks blocks{sink.bytes.data(),
                              static_cast<uint32_t>(sink.bytes.size() / klevir::kBlockBytes)};
  BitReader r;
  for (auto _ : state) {
    BitReaderStart(r, klevir::LoadMemoryBlock, &blocks, blocks.blocks);
    BitSeek(r, klevir::BlockPointer{0, 0, 0});
    uint64_t sum = 0;
    for (int e = 0; e < kEntries; ++e) {
      for (int f = 0; f < 8; ++f) sum += BitRead(r, kEntryWidths[f]);
      BitSkip(r, 3 * 24);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kEntries);
}
BENCHMARK(BM_BitSkipReferences);

}  // namespace

BENCHMARK_MAIN();
