// The block heap: variable-length items inside one heap data block ("HVHD"). B is the file's usable
// size; every integer is little-endian and 16-bit unless noted.
//
//   0       16  common block header, signature "HVHD"
//   16      2   number of live items
//   18      2   not used by the block heap (the heap stamps its tag there)
//   20          items and the free chunk
//   B-8-2n  2   offset of the free chunk, 0 when there is none
//   B-6-2i  2   slot i, for i = n down to 1 (the directory grows downward)
//   B-6     2   bytes held by deleted items not yet reclaimed
//   B-4     2   first free slot, 0 when there is none
//   B-2     2   n, the number of slots
//
// An item starts at a multiple of 4: a 2-byte length L, then L data bytes; its footprint is L + 2
// rounded up to 4. A slot entry holds the item's offset (live), the offset with bit 0 set (deleted,
// space not yet reclaimed), or bit 1 set with the next free slot in bits 2 and up (free, reusable).
// The free chunk starts with its capacity (its length less 2) and ends 2 bytes below the chunk-offset
// word, which keeps room for one more slot entry. A fresh block has one chunk at 20 of capacity B - 32,
// which is also the largest item length.
//
// The engine works on a block image in memory; fetching, pinning and reporting free space to the map
// belong to the heap (heap_engine.h).
#pragma once

#include <cstdint>

namespace halvo {

namespace heapblock {
constexpr uint32_t kLiveCount = 16;
constexpr uint32_t kHeapTag = 18;
constexpr uint32_t kItems = 20;
// Offsets from the end of the usable area.
constexpr uint32_t kSlotCountFromEnd = 2;
constexpr uint32_t kFirstFreeFromEnd = 4;
constexpr uint32_t kDeletedFromEnd = 6;
constexpr uint32_t kOverhead = 32;  // B - 32 is the largest item
}  // namespace heapblock

class ThvNonfragmentingBlockHeapEngine {
 public:
  // usable_size: the file's usable block size B (at most 65536).
  explicit ThvNonfragmentingBlockHeapEngine(uint32_t usable_size);

  uint32_t UsableSize() const { return usable_size_; }
  uint32_t MaxItemLength() const { return usable_size_ - heapblock::kOverhead; }

  // Lays out an empty heap: offsets 16 and up (the common header and the tag are the caller's).
  void Initialize(uint8_t* block) const;

  // A new item of length bytes, its data left unwritten: its slot (from 1), or 0 when the block cannot
  // take it. May compact the block.
  uint32_t Allocate(uint8_t* block, uint32_t length) const;
  // The largest length that Allocate takes now (0 when none).
  uint32_t LargestAllocation(const uint8_t* block) const;

  // Packs the live items now: the deleted bytes become 0 and the reported free space exact.
  void Compact(uint8_t* block) const;

  // Raises 15492 for a slot outside 1..n or a free slot, 15493 for a deleted one.
  void Delete(uint8_t* block, uint32_t slot) const;

  // The item's data and length. Raises as Delete ("segment deleted").
  const uint8_t* Get(const uint8_t* block, uint32_t slot, uint32_t* length) const;
  uint8_t* Get(uint8_t* block, uint32_t slot, uint32_t* length) const;

  // Changes the item's length, keeping its first bytes (new ones unwritten); may move it inside the
  // block or compact. Returns false, the block unchanged, when the block cannot hold the new length.
  bool Resize(uint8_t* block, uint32_t slot, uint32_t length) const;
  // The largest length Resize takes for this item now.
  uint32_t LargestResize(const uint8_t* block, uint32_t slot) const;

  // What the block reports to the heap: chunk capacity + deleted bytes - min(8, deleted bytes).
  uint32_t FreeSpace(const uint8_t* block) const;
  uint32_t LiveCount(const uint8_t* block) const;
  uint32_t DeletedBytes(const uint8_t* block) const;
  uint32_t ChunkCapacity(const uint8_t* block) const;  // 0 when there is no chunk
  uint32_t SlotCount(const uint8_t* block) const;

  // The next live slot after slot (0: from the start), or 0 when there is none.
  uint32_t NextSlot(const uint8_t* block, uint32_t slot) const;
  // The live slot before slot (0: from the end), or 0 when there is none.
  uint32_t PriorSlot(const uint8_t* block, uint32_t slot) const;
  bool IsLive(const uint8_t* block, uint32_t slot) const;

 private:
  uint32_t usable_size_;
};

}  // namespace halvo
