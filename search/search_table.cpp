// The table of live SearchFiles: a fixed array of slots; an id is the slot
// number in its low bits and the slot's generation above them, so an id of
// a released SearchFile names nothing even after its slot is taken again.
#include <cstdint>

#include "search/search_state.h"

namespace klevir {
namespace {

constexpr uint32_t kGenerations = 1u << (31 - kSearchIdSlotBits);  // ids stay positive

}  // namespace

int32_t RegisterSearchFile(SearchState& state, SearchFile* sf) {
  if (sf == nullptr) return 0;
  for (uint32_t k = 0; k < kSearchIdSlots; ++k) {
    uint32_t s = (state.nextSlot + k) % kSearchIdSlots;
    SearchIdSlot& slot = state.slots[s];
    if (slot.sf != nullptr) continue;
    slot.generation = slot.generation + 1 < kGenerations ? slot.generation + 1 : 1;
    slot.sf = sf;
    state.nextSlot = (s + 1) % kSearchIdSlots;
    return static_cast<int32_t>((slot.generation << kSearchIdSlotBits) | s);
  }
  return 0;
}

SearchFile* FindSearchFile(const SearchState& state, int32_t id) {
  if (id <= 0) return nullptr;
  uint32_t u = static_cast<uint32_t>(id);
  const SearchIdSlot& slot = state.slots[u & (kSearchIdSlots - 1)];
  if (slot.sf == nullptr || slot.generation != (u >> kSearchIdSlotBits)) return nullptr;
  return slot.sf;
}

SearchFile* ReleaseSearchFileId(SearchState& state, int32_t id) {
  SearchFile* sf = FindSearchFile(state, id);
  if (sf != nullptr) state.slots[static_cast<uint32_t>(id) & (kSearchIdSlots - 1)].sf = nullptr;
  return sf;
}

}  // namespace klevir
