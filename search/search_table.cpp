// The table of live SearchFiles: a fixed array of slots; an id is the slot
// number in its low bits and the slot's generation above them, so an id of
// a released SearchFile names nothing even after its slot is taken again.
#include <cstdint>

#include "search/search_state.h"

namespace klevir {
namespace {

constexpr int kSlotBits = 10;
constexpr uint32_t kSlots = 1u << kSlotBits;                // SearchFiles alive at once
constexpr uint32_t kGenerations = 1u << (31 - kSlotBits);  // ids stay positive

struct Slot {
  SearchFile* sf = nullptr;
  uint32_t generation = 0;  // 1..kGenerations-1 once used
};

Slot g_slots[kSlots];
uint32_t g_nextSlot = 0;  // slots are handed out in turn: a freed one waits longest

}  // namespace

int32_t RegisterSearchFile(SearchFile* sf) {
  if (sf == nullptr) return 0;
  for (uint32_t k = 0; k < kSlots; ++k) {
    uint32_t s = (g_nextSlot + k) % kSlots;
    Slot& slot = g_slots[s];
    if (slot.sf != nullptr) continue;
    slot.generation = slot.generation + 1 < kGenerations ? slot.generation + 1 : 1;
    slot.sf = sf;
    g_nextSlot = (s + 1) % kSlots;
    return static_cast<int32_t>((slot.generation << kSlotBits) | s);
  }
  return 0;
}

SearchFile* FindSearchFile(int32_t id) {
  if (id <= 0) return nullptr;
  uint32_t u = static_cast<uint32_t>(id);
  const Slot& slot = g_slots[u & (kSlots - 1)];
  if (slot.sf == nullptr || slot.generation != (u >> kSlotBits)) return nullptr;
  return slot.sf;
}

SearchFile* ReleaseSearchFileId(int32_t id) {
  SearchFile* sf = FindSearchFile(id);
  if (sf != nullptr) g_slots[static_cast<uint32_t>(id) & (kSlots - 1)].sf = nullptr;
  return sf;
}

}  // namespace klevir
