#include "storage/block_heap_engine.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/byte_order.h"
#include "storage/engine_error.h"

namespace halvo {

namespace {

constexpr uint32_t Footprint(uint32_t length) { return (length + 2 + 3) & ~3u; }
constexpr bool IsLiveEntry(uint32_t entry) { return entry != 0 && (entry & 3) == 0; }
constexpr bool IsDeletedEntry(uint32_t entry) { return (entry & 3) == 1; }
constexpr bool IsFreeEntry(uint32_t entry) { return (entry & 2) != 0; }

[[noreturn]] void Damaged(const char* what) {
  throw EhvFileException(hverr::kCorruptFile, Format("Heap data block is damaged: %s", what));
}

// The block's directory as it stands, with the checks that keep every later access inside the block.
struct TLayout {
  uint32_t n;
  uint32_t word;  // offset of the chunk-offset word
  uint32_t chunk;
  uint32_t capacity;
};

}  // namespace

ThvNonfragmentingBlockHeapEngine::ThvNonfragmentingBlockHeapEngine(uint32_t usable_size) : usable_size_(usable_size) {
  if (usable_size_ < 256 || usable_size_ > 65536 || usable_size_ % 4 != 0)
    throw EhvBaseException(hverr::kInvalidParameter, Format("%u is not a usable heap block size", usable_size_));
}

namespace {

class TBlock {
 public:
  TBlock(const uint8_t* block, uint32_t b) : p_(block), b_(b) {
    layout_.n = GetU16(p_ + b_ - heapblock::kSlotCountFromEnd);
    if (heapblock::kItems + 8 + 2 * layout_.n > b_) Damaged("slot count out of range");
    layout_.word = b_ - 8 - 2 * layout_.n;
    layout_.chunk = GetU16(p_ + layout_.word);
    layout_.capacity = 0;
    if (layout_.chunk != 0) {
      if (layout_.chunk < heapblock::kItems || layout_.chunk % 4 != 0 || layout_.chunk + 4 > layout_.word)
        Damaged("free chunk out of range");
      layout_.capacity = GetU16(p_ + layout_.chunk);
      if (layout_.capacity != layout_.word - 4 - layout_.chunk) Damaged("free chunk capacity does not match");
    }
  }
  const TLayout& Layout() const { return layout_; }
  uint32_t Entry(uint32_t slot) const { return GetU16(p_ + b_ - 6 - 2 * slot); }
  // The offset of a live or deleted item, checked to lie wholly in the item area.
  uint32_t ItemOffset(uint32_t entry) const {
    uint32_t offset = entry & ~3u;
    if (offset < heapblock::kItems || offset + 2 > layout_.word) Damaged("item offset out of range");
    if (offset + 2 + GetU16(p_ + offset) > layout_.word) Damaged("item length out of range");
    return offset;
  }
  uint32_t Deleted() const { return GetU16(p_ + b_ - heapblock::kDeletedFromEnd); }
  uint32_t FirstFree() const { return GetU16(p_ + b_ - heapblock::kFirstFreeFromEnd); }

 private:
  const uint8_t* p_;
  uint32_t b_;
  TLayout layout_;
};

// The slot's live item offset; 15492 / 15493 otherwise.
uint32_t LiveOffset(const TBlock& t, uint32_t slot, const char* deleted_message) {
  if (slot < 1 || slot > t.Layout().n) throw EhvBaseException(hverr::kInvalidSegment, Format("invalid segment number (%d)", static_cast<int32_t>(slot)));
  uint32_t entry = t.Entry(slot);
  if (IsFreeEntry(entry) || entry == 0)
    throw EhvBaseException(hverr::kInvalidSegment, Format("invalid segment number (%d)", static_cast<int32_t>(slot)));
  if (IsDeletedEntry(entry))
    throw EhvBaseException(hverr::kSegmentDeleted, Format(deleted_message, static_cast<int32_t>(slot)));
  return t.ItemOffset(entry);
}

// What compacting would give: the directory after trailing slots that are not live are dropped, the
// end of the packed items, and the data end of the last one.
struct TPlan {
  uint32_t n;
  uint32_t word;
  uint32_t end;       // end of the last footprint
  uint32_t data_end;  // end of the last item's data
  uint32_t capacity;  // of the chunk that would remain, 0 for none
};

TPlan PlanCompaction(const uint8_t* block, uint32_t b, uint32_t resize_slot, uint32_t new_length) {
  TBlock t(block, b);
  TPlan plan{t.Layout().n, 0, heapblock::kItems, heapblock::kItems, 0};
  while (plan.n > 0 && !IsLiveEntry(t.Entry(plan.n))) --plan.n;
  for (uint32_t slot = 1; slot <= plan.n; ++slot) {
    uint32_t entry = t.Entry(slot);
    if (!IsLiveEntry(entry)) continue;
    uint32_t length = slot == resize_slot ? new_length : GetU16(block + t.ItemOffset(entry));
    plan.data_end = plan.end + 2 + length;
    plan.end += Footprint(length);
  }
  plan.word = b - 8 - 2 * plan.n;
  if (plan.word > plan.end && plan.word - plan.end > 6) plan.capacity = plan.word - 4 - plan.end;
  return plan;
}

// Copies the live items in slot order to the start of the item area (the resized one at its new
// length), turns every other remaining slot into a free slot chained upward and makes the rest the
// free chunk. Requires: the plan fits (data_end <= word).
void CompactBlock(uint8_t* block, uint32_t b, uint32_t resize_slot, uint32_t new_length) {
  TPlan plan = PlanCompaction(block, b, resize_slot, new_length);
  if (plan.data_end > plan.word) Damaged("compaction does not fit");
  std::vector<uint8_t> scratch(block, block + b);
  TBlock old(scratch.data(), b);
  uint32_t position = heapblock::kItems;
  uint32_t first_free = 0, last_free = 0;
  for (uint32_t slot = 1; slot <= plan.n; ++slot) {
    uint32_t entry = old.Entry(slot);
    uint8_t* entry_at = block + b - 6 - 2 * slot;
    if (!IsLiveEntry(entry)) {
      PutU16(entry_at, 2);  // end of the free chain until a later free slot links in
      if (last_free != 0) {
        PutU16(block + b - 6 - 2 * last_free, static_cast<uint16_t>((slot << 2) | 2));
      } else {
        first_free = slot;
      }
      last_free = slot;
      continue;
    }
    uint32_t offset = old.ItemOffset(entry);
    uint32_t old_length = GetU16(scratch.data() + offset);
    uint32_t length = slot == resize_slot ? new_length : old_length;
    PutU16(block + position, static_cast<uint16_t>(length));
    std::memcpy(block + position + 2, scratch.data() + offset + 2, std::min(length, old_length));
    PutU16(entry_at, static_cast<uint16_t>(position));
    position += Footprint(length);
  }
  // The space freed is cleared, so that deleted data does not linger in the file.
  if (plan.word > plan.data_end) {
    uint32_t clear_from = std::min(position, plan.word);
    std::memset(block + clear_from, 0, plan.word - clear_from);
  }
  PutU16(block + b - heapblock::kSlotCountFromEnd, static_cast<uint16_t>(plan.n));
  PutU16(block + b - heapblock::kFirstFreeFromEnd, static_cast<uint16_t>(first_free));
  PutU16(block + b - heapblock::kDeletedFromEnd, 0);
  if (plan.capacity > 0) {
    PutU16(block + plan.word, static_cast<uint16_t>(plan.end));
    PutU16(block + plan.end, static_cast<uint16_t>(plan.capacity));
  } else {
    PutU16(block + plan.word, 0);
  }
}

// The chunk after its first bytes up to new_start were taken: its capacity and offset are rewritten,
// or the chunk goes when nothing is left of it.
void ShrinkChunk(uint8_t* block, const TLayout& layout, uint32_t new_start) {
  if (new_start + 4 < layout.word) {
    PutU16(block + layout.word, static_cast<uint16_t>(new_start));
    PutU16(block + new_start, static_cast<uint16_t>(layout.word - 4 - new_start));
  } else {
    PutU16(block + layout.word, 0);
  }
}

// A deleted item's footprint as counted in the deleted bytes: 4 bytes less when it reaches into the
// 2 bytes kept below the chunk-offset word (they are not the item's to give back).
uint32_t ReclaimableFootprint(uint32_t offset, uint32_t length, uint32_t word) {
  uint32_t footprint = Footprint(length);
  return offset + footprint > word - 2 ? footprint - 4 : footprint;
}

void AddDeleted(uint8_t* block, uint32_t b, uint32_t bytes) {
  uint32_t deleted = GetU16(block + b - heapblock::kDeletedFromEnd) + bytes;
  PutU16(block + b - heapblock::kDeletedFromEnd, static_cast<uint16_t>(std::min<uint32_t>(deleted, 0xFFFF)));
}

}  // namespace

void ThvNonfragmentingBlockHeapEngine::Initialize(uint8_t* block) const {
  const uint32_t b = usable_size_;
  PutU16(block + heapblock::kLiveCount, 0);
  std::memset(block + heapblock::kItems, 0, b - heapblock::kItems);
  PutU16(block + b - 8, heapblock::kItems);
  PutU16(block + heapblock::kItems, static_cast<uint16_t>(b - heapblock::kOverhead));
}

uint32_t ThvNonfragmentingBlockHeapEngine::LargestAllocation(const uint8_t* block) const {
  TBlock t(block, usable_size_);
  const TLayout& l = t.Layout();
  uint32_t deleted = t.Deleted();
  uint32_t now = l.chunk != 0 ? l.capacity : 0;
  // Compaction is tried only when the deleted bytes promise room (the rule of Allocate).
  uint32_t promised = l.chunk != 0 ? l.capacity + deleted : ((deleted & ~3u) >= 4 ? (deleted & ~3u) - 2 : 0);
  if (promised <= now) return now;
  uint32_t compacted = PlanCompaction(block, usable_size_, 0, 0).capacity;
  return std::max(now, std::min(compacted, promised));
}

uint32_t ThvNonfragmentingBlockHeapEngine::Allocate(uint8_t* block, uint32_t length) const {
  const uint32_t b = usable_size_;
  if (length > MaxItemLength()) return 0;
  {
    TBlock t(block, b);
    const TLayout& l = t.Layout();
    if (l.chunk == 0 || l.capacity < length) {
      bool promising = l.chunk != 0 ? l.capacity + t.Deleted() >= length : t.Deleted() >= Footprint(length);
      if (!promising) return 0;
      CompactBlock(block, b, 0, 0);
    }
  }
  TBlock t(block, b);
  TLayout l = t.Layout();
  if (l.chunk == 0 || l.capacity < length) return 0;

  uint32_t offset = l.chunk;
  uint32_t footprint = Footprint(length);
  PutU16(block + offset, static_cast<uint16_t>(length));
  uint32_t slot = t.FirstFree();
  if (slot != 0) {
    if (slot > l.n || !IsFreeEntry(t.Entry(slot))) Damaged("free slot chain");
    PutU16(block + b - heapblock::kFirstFreeFromEnd, static_cast<uint16_t>(t.Entry(slot) >> 2));
    PutU16(block + b - 6 - 2 * slot, static_cast<uint16_t>(offset));
    if (footprint < l.capacity) {
      ShrinkChunk(block, l, offset + footprint);
    } else {
      PutU16(block + l.word, 0);
    }
  } else {
    // Slot n + 1 takes the chunk-offset word's place; the word moves down into the 2 bytes the chunk
    // kept for it, and the chunk keeps 2 more below the new word.
    slot = l.n + 1;
    uint32_t word = l.word - 2;
    int32_t remaining = static_cast<int32_t>(l.capacity) - static_cast<int32_t>(footprint) - 2;
    PutU16(block + b - heapblock::kSlotCountFromEnd, static_cast<uint16_t>(slot));
    PutU16(block + l.word, static_cast<uint16_t>(offset));
    if (footprint < l.capacity && remaining >= 3) {
      PutU16(block + word, static_cast<uint16_t>(offset + footprint));
      PutU16(block + offset + footprint, static_cast<uint16_t>(remaining));
    } else {
      PutU16(block + word, 0);
    }
  }
  PutU16(block + heapblock::kLiveCount, static_cast<uint16_t>(GetU16(block + heapblock::kLiveCount) + 1));
  return slot;
}

void ThvNonfragmentingBlockHeapEngine::Compact(uint8_t* block) const { CompactBlock(block, usable_size_, 0, 0); }

void ThvNonfragmentingBlockHeapEngine::Delete(uint8_t* block, uint32_t slot) const {
  const uint32_t b = usable_size_;
  TBlock t(block, b);
  uint32_t offset = LiveOffset(t, slot, "segment already deleted (%d)");
  AddDeleted(block, b, ReclaimableFootprint(offset, GetU16(block + offset), t.Layout().word));
  PutU16(block + b - 6 - 2 * slot, static_cast<uint16_t>(offset | 1));
  uint32_t live = GetU16(block + heapblock::kLiveCount);
  if (live == 0) Damaged("live count");
  PutU16(block + heapblock::kLiveCount, static_cast<uint16_t>(live - 1));
}

const uint8_t* ThvNonfragmentingBlockHeapEngine::Get(const uint8_t* block, uint32_t slot, uint32_t* length) const {
  TBlock t(block, usable_size_);
  uint32_t offset = LiveOffset(t, slot, "segment deleted (%d)");
  *length = GetU16(block + offset);
  return block + offset + 2;
}

uint8_t* ThvNonfragmentingBlockHeapEngine::Get(uint8_t* block, uint32_t slot, uint32_t* length) const {
  return const_cast<uint8_t*>(Get(static_cast<const uint8_t*>(block), slot, length));
}

bool ThvNonfragmentingBlockHeapEngine::Resize(uint8_t* block, uint32_t slot, uint32_t length) const {
  const uint32_t b = usable_size_;
  TBlock t(block, b);
  const TLayout& l = t.Layout();
  uint32_t offset = LiveOffset(t, slot, "segment deleted (%d)");
  uint32_t old_length = GetU16(block + offset);
  if (length > MaxItemLength()) return false;
  uint32_t old_footprint = Footprint(old_length), footprint = Footprint(length);
  if (length <= old_length) {
    PutU16(block + offset, static_cast<uint16_t>(length));
    AddDeleted(block, b, old_footprint - footprint);
    return true;
  }
  // In place: within its own footprint, or into the free chunk right behind it.
  if (footprint == old_footprint && offset + 2 + length <= l.word) {
    PutU16(block + offset, static_cast<uint16_t>(length));
    return true;
  }
  if (l.chunk != 0 && l.chunk == offset + old_footprint && offset + 2 + length <= l.chunk + 2 + l.capacity) {
    PutU16(block + offset, static_cast<uint16_t>(length));
    if (footprint - old_footprint < l.capacity) {
      ShrinkChunk(block, l, offset + footprint);
    } else {
      PutU16(block + l.word, 0);
    }
    return true;
  }
  // Moved whole into the free chunk.
  if (l.chunk != 0 && length <= l.capacity) {
    uint32_t target = l.chunk;
    std::memmove(block + target + 2, block + offset + 2, old_length);
    PutU16(block + target, static_cast<uint16_t>(length));
    PutU16(block + b - 6 - 2 * slot, static_cast<uint16_t>(target));
    AddDeleted(block, b, ReclaimableFootprint(offset, old_length, l.word));
    if (footprint < l.capacity) {
      ShrinkChunk(block, l, target + footprint);
    } else {
      PutU16(block + l.word, 0);
    }
    return true;
  }
  TPlan plan = PlanCompaction(block, b, slot, length);
  if (plan.data_end > plan.word) return false;
  CompactBlock(block, b, slot, length);
  return true;
}

uint32_t ThvNonfragmentingBlockHeapEngine::LargestResize(const uint8_t* block, uint32_t slot) const {
  const uint32_t b = usable_size_;
  TBlock t(block, b);
  const TLayout& l = t.Layout();
  uint32_t offset = LiveOffset(t, slot, "segment deleted (%d)");
  uint32_t old_length = GetU16(block + offset);
  uint32_t old_footprint = Footprint(old_length);
  uint32_t best = std::max(old_length, std::min(old_footprint - 2, l.word - offset - 2));
  if (l.chunk != 0) {
    best = std::max(best, l.capacity);
    if (l.chunk == offset + old_footprint) best = std::max(best, l.chunk + l.capacity - offset);
  }
  // Compacted with the item at its largest: the packed items before it, the item, then the rest.
  TPlan without = PlanCompaction(block, b, slot, 0);
  uint32_t before = heapblock::kItems, after = 0, last_length = 0;
  bool is_last = true;
  for (uint32_t s = 1; s <= without.n; ++s) {
    uint32_t entry = t.Entry(s);
    if (!IsLiveEntry(entry) || s == slot) continue;
    uint32_t length = GetU16(block + t.ItemOffset(entry));
    if (s < slot) {
      before += Footprint(length);
    } else {
      is_last = false;
      after += Footprint(length);
      last_length = length;
    }
  }
  if (is_last) {
    if (without.word >= before + 2) best = std::max(best, without.word - before - 2);
  } else {
    // fp(item) <= word - before - (after - fp(last)) - 2 - last_length
    int64_t room = static_cast<int64_t>(without.word) - before - (after - Footprint(last_length)) - 2 - last_length;
    if (room >= 4) best = std::max<uint32_t>(best, static_cast<uint32_t>((room & ~3) - 2));
  }
  return std::min(best, MaxItemLength());
}

uint32_t ThvNonfragmentingBlockHeapEngine::FreeSpace(const uint8_t* block) const {
  TBlock t(block, usable_size_);
  uint32_t deleted = t.Deleted();
  return t.Layout().capacity + deleted - std::min<uint32_t>(8, deleted);
}

uint32_t ThvNonfragmentingBlockHeapEngine::LiveCount(const uint8_t* block) const {
  return GetU16(block + heapblock::kLiveCount);
}

uint32_t ThvNonfragmentingBlockHeapEngine::DeletedBytes(const uint8_t* block) const {
  return GetU16(block + usable_size_ - heapblock::kDeletedFromEnd);
}

uint32_t ThvNonfragmentingBlockHeapEngine::ChunkCapacity(const uint8_t* block) const {
  return TBlock(block, usable_size_).Layout().capacity;
}

uint32_t ThvNonfragmentingBlockHeapEngine::SlotCount(const uint8_t* block) const {
  return TBlock(block, usable_size_).Layout().n;
}

bool ThvNonfragmentingBlockHeapEngine::IsLive(const uint8_t* block, uint32_t slot) const {
  TBlock t(block, usable_size_);
  return slot >= 1 && slot <= t.Layout().n && IsLiveEntry(t.Entry(slot));
}

uint32_t ThvNonfragmentingBlockHeapEngine::NextSlot(const uint8_t* block, uint32_t slot) const {
  TBlock t(block, usable_size_);
  for (uint32_t s = slot + 1; s <= t.Layout().n; ++s)
    if (IsLiveEntry(t.Entry(s))) return s;
  return 0;
}

uint32_t ThvNonfragmentingBlockHeapEngine::PriorSlot(const uint8_t* block, uint32_t slot) const {
  TBlock t(block, usable_size_);
  uint32_t s = slot == 0 || slot > t.Layout().n + 1 ? t.Layout().n : slot - 1;
  for (; s >= 1; --s)
    if (IsLiveEntry(t.Entry(s))) return s;
  return 0;
}

}  // namespace halvo
