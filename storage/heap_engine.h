// The heap: variable-length items spread over many heap data blocks ("HVHD", block_heap_engine.h),
// with a free-space map of the blocks that can take more. Map blocks, little-endian:
//
//   0   16  common block header, signature "HVHM"
//   16  4   next map block, 0 for the last
//   20  2   number of entries
//   22  6   each entry: data block number (4), its free space in bytes (2)
//
// A map block holds (B - 22) div 6 entries. A data block is listed while it holds a live item and has
// at least 40 bytes free; a block whose last item goes is freed to the file. The owner keeps the first
// map block through the header handler. The map is read once into memory, kept by block and by free
// space, and dropped when the transaction that changed it ends (EndTransaction, or the next call made
// by another transaction), after any rollback in the buffer manager and after any failed change.
//
// An item is addressed by a 64-bit reference: the slot (from 1) in the low 32 bits, the data block's
// number in the high 32 bits.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "storage/block_access.h"
#include "storage/block_heap_engine.h"
#include "storage/heap_header_handler.h"

namespace halvo {

struct ThvHeapDescriptor;

using ThvHeapRef = uint64_t;
constexpr ThvHeapRef MakeHeapRef(uint32_t block, uint32_t slot) { return (static_cast<uint64_t>(block) << 32) | slot; }
constexpr uint32_t HeapRefBlock(ThvHeapRef ref) { return static_cast<uint32_t>(ref >> 32); }
constexpr uint32_t HeapRefSlot(ThvHeapRef ref) { return static_cast<uint32_t>(ref); }

namespace heapmap {
constexpr uint32_t kNext = 16;
constexpr uint32_t kCount = 20;
constexpr uint32_t kEntries = 22;
constexpr uint32_t kEntrySize = 6;
constexpr uint32_t kMinListedFree = 40;
}  // namespace heapmap

// One piece of an item being allocated; a piece without data leaves its bytes unwritten.
struct ThvHeapPiece {
  const void* data;
  uint32_t length;
};

// An item's bytes, pinned in its block until the item handle is released or destroyed. The pointer
// stays valid until the next change of the heap (a change may move items inside their block).
class ThvHeapItem {
 public:
  ThvHeapItem() = default;
  ThvHeapItem(ThvBlockHandle block, uint8_t* data, uint32_t length, ThvHeapRef ref, bool writable)
      : block_(std::move(block)), data_(data), length_(length), ref_(ref), writable_(writable) {}

  const uint8_t* Data() const { return data_; }
  // Requires: the item was fetched for writing.
  uint8_t* MutableData() const;
  uint32_t Length() const { return length_; }
  ThvHeapRef Ref() const { return ref_; }
  explicit operator bool() const { return data_ != nullptr; }
  void Release();

 private:
  ThvBlockHandle block_;
  uint8_t* data_ = nullptr;
  uint32_t length_ = 0;
  ThvHeapRef ref_ = 0;
  bool writable_ = false;
};

// One engine object per heap: the map in memory is this object's, so changes must all go through it.
class ThvCachedHeapEngine {
 public:
  ThvCachedHeapEngine(ThvBlockAccess& access, std::unique_ptr<IhvHeapHeaderHandler> handler);
  // The heap a descriptor names: its engine and block heap engine must be "hv1xDefault" (or empty),
  // else 15503 "Unknown Heap engine" / "Unknown BlockHeap engine"; no descriptor fails with 10004.
  static std::unique_ptr<ThvCachedHeapEngine> Create(const ThvHeapDescriptor* descriptor, ThvBlockAccess& access,
                                                     std::unique_ptr<IhvHeapHeaderHandler> handler);
  ~ThvCachedHeapEngine();

  ThvBlockAccess& Access() const { return access_; }
  IhvHeapHeaderHandler& Handler() const { return *handler_; }
  const ThvNonfragmentingBlockHeapEngine& BlockHeap() const { return block_heap_; }
  // B - 32: no item is longer.
  uint32_t MaxItemLength() const { return block_heap_.MaxItemLength(); }

  // A new item made of the pieces, in the listed block with the most free space or a new one. An item
  // longer than MaxItemLength fails with 9986.
  ThvHeapRef Allocate(ThvBaseTransaction& transaction, std::span<const ThvHeapPiece> pieces);
  ThvHeapRef Allocate(ThvBaseTransaction& transaction, const void* data, uint32_t length);
  // A new item of header + unit * k bytes, the largest such length not above wanted that the chosen
  // block takes and at least minimum; its data unwritten. Returns 0 (nothing placed) when minimum is
  // above MaxItemLength; *length receives the item's length.
  ThvHeapRef AllocatePartial(ThvBaseTransaction& transaction, uint32_t header, uint32_t unit, uint32_t minimum,
                             uint32_t wanted, uint32_t* length);
  // Grows an item to header + unit * k bytes (the same rule): in place when its block can take at least
  // minimum, else the item is moved, with its content, to another block and the old one deleted. Never
  // shrinks. Returns the item's reference (the caller takes the new one), or 0 with the item unchanged
  // when minimum is above MaxItemLength.
  ThvHeapRef Grow(ThvBaseTransaction& transaction, ThvHeapRef ref, uint32_t header, uint32_t unit, uint32_t minimum,
                  uint32_t wanted, uint32_t* length);

  // The item's bytes. References outside the file fail with 15409, blocks that are not this heap's
  // data blocks with 15416, bad or deleted slots with 15492 / 15493.
  ThvHeapItem Read(ThvBaseTransaction* transaction, ThvHeapRef ref);
  ThvHeapItem Write(ThvBaseTransaction& transaction, ThvHeapRef ref);
  // Changes the item's length inside its block (it keeps its reference); false when the block cannot
  // hold the new length.
  bool Resize(ThvBaseTransaction& transaction, ThvHeapRef ref, uint32_t length);
  void Delete(ThvBaseTransaction& transaction, ThvHeapRef ref);
  // The free space that the item's block reports.
  uint32_t BlockFreeSpace(ThvBaseTransaction* transaction, ThvHeapRef ref);

  // Heap order: data blocks by number, then slots. From 0 the walk starts at the first (last) item;
  // 0 is returned after the last (first) one.
  ThvHeapRef Next(ThvBaseTransaction* transaction, ThvHeapRef ref);
  ThvHeapRef Prior(ThvBaseTransaction* transaction, ThvHeapRef ref);

  // Drops the in-memory map; the next change reads it again. Call when a transaction (or one of its
  // levels) that changed the heap ends.
  void EndTransaction();

 private:
  struct TEntry {
    uint32_t free;
    uint32_t map_block;
    uint32_t index;  // within its map block
  };
  struct TMapBlock {
    uint32_t number;
    uint32_t count;
  };

  // All below require: lock_ is held.
  void LoadMap(ThvBaseTransaction& transaction);
  template <typename F>
  auto Changing(ThvBaseTransaction& transaction, F&& body);
  ThvBlockHandle FetchData(ThvBaseTransaction* transaction, uint32_t number, bool for_writing);
  ThvBlockHandle NewDataBlock(ThvBaseTransaction& transaction);
  uint32_t BestBlock() const;
  // Places an item of up to wanted bytes (header + unit * k, at least minimum) in the best or a new block.
  ThvHeapRef Place(ThvBaseTransaction& transaction, uint32_t header, uint32_t unit, uint32_t minimum,
                   uint32_t wanted, uint32_t* length, ThvBlockHandle* block);
  void Report(ThvBaseTransaction& transaction, ThvBlockHandle& block);
  void SetEntry(ThvBaseTransaction& transaction, uint32_t data_block, uint32_t free);
  void RemoveEntry(ThvBaseTransaction& transaction, uint32_t data_block);
  void TrimMapChain(ThvBaseTransaction& transaction);
  ThvBlockHandle FetchMap(ThvBaseTransaction* transaction, uint32_t number, bool for_writing);
  bool IsOurDataBlock(const uint8_t* image, uint32_t number) const;
  uint32_t WalkLimit(ThvBaseTransaction* transaction) const;
  uint64_t RollbackCount() const;

  ThvBlockAccess& access_;
  std::unique_ptr<IhvHeapHeaderHandler> handler_;
  ThvNonfragmentingBlockHeapEngine block_heap_;
  std::mutex lock_;
  bool loaded_ = false;
  uint64_t loaded_lsn_ = 0;        // the transaction the map was read or changed by
  uint64_t loaded_rollbacks_ = 0;  // the buffer manager's rollback count then
  std::vector<TMapBlock> map_blocks_;
  std::map<uint32_t, TEntry> by_block_;
  std::set<std::pair<uint32_t, uint32_t>> by_free_;  // (free, block)
};

}  // namespace halvo
