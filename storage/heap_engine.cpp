/*
 * Stores variable-length items in heap data blocks and keeps a map, on disk and in memory, of the
 * blocks with room to spare. Changes to an item's size or existence run inside Changing, which
 * locks, loads the map if it is stale and drops it when anything throws. Place picks the block
 * with the most free space or makes a new one, and Report then brings the map in line with the
 * changed block, freeing the block when its last item is gone. Reading, overwriting in place and
 * walking go straight to the blocks and use neither lock nor map.
 */
#include "storage/heap_engine.h"

#include <algorithm>
#include <cstring>

#include "platform/byte_order.h"
#include "storage/block_format.h"
#include "storage/data_dictionary.h"
#include "storage/engine_error.h"
#include "storage/file_header_access.h"

namespace halvo {

namespace {

constexpr const char kDefaultEngine[] = "hv1xDefault";

// The largest header + unit * k not above limit; -1 when even the header is above it.
int64_t FitUnits(uint32_t header, uint32_t unit, uint32_t limit) {
  // With header 8, unit 10 and limit 35 the result is 8 + 27 / 10 * 10 = 28; with limit 5 it is
  // -1. Unit 0 means a fixed size and must return before the division.
  if (limit < header) return -1;
  if (unit == 0) return header;
  return header + (limit - header) / unit * unit;
}

uint32_t MapCapacity(const ThvBaseFile& file) { return (file.UsableSize() - heapmap::kEntries) / heapmap::kEntrySize; }

}  // namespace

// Read hands its pointer over with const cast away, so this flag is what keeps an item fetched for
// reading from being changed.
uint8_t* ThvHeapItem::MutableData() const {
  if (!writable_) throw EhvBaseException(hverr::kInternal, "Heap item was fetched for reading");
  return data_;
}

// The data pointer leads into the block, so it is cleared together with the handle that holds the
// block.
void ThvHeapItem::Release() {
  block_.Release();
  data_ = nullptr;
  length_ = 0;
}

ThvCachedHeapEngine::ThvCachedHeapEngine(ThvBlockAccess& access, std::unique_ptr<IhvHeapHeaderHandler> handler)
    : access_(access), handler_(std::move(handler)), block_heap_(access.File().UsableSize()) {}

ThvCachedHeapEngine::~ThvCachedHeapEngine() = default;

std::unique_ptr<ThvCachedHeapEngine> ThvCachedHeapEngine::Create(const ThvHeapDescriptor* descriptor,
                                                                 ThvBlockAccess& access,
                                                                 std::unique_ptr<IhvHeapHeaderHandler> handler) {
  // An empty engine name means the default one. The block heap descriptor differs in that it must
  // be present, though its name may be empty too.
  if (!descriptor) throw EhvBaseException(hverr::kInvalidDescriptor, "A HeapDescriptor is required");
  if (!descriptor->engine.empty() && descriptor->engine != kDefaultEngine)
    throw EhvBaseException(hverr::kUnknownEngine,
                           Format("Unknown %s engine: \"%s\"", "Heap", descriptor->engine.c_str()));
  if (!descriptor->block_heap_engine)
    throw EhvBaseException(hverr::kInvalidDescriptor, "A block heap descriptor is required");
  if (!descriptor->block_heap_engine->empty() && *descriptor->block_heap_engine != kDefaultEngine)
    throw EhvBaseException(hverr::kUnknownEngine,
                           Format("Unknown %s engine: \"%s\"", "BlockHeap", descriptor->block_heap_engine->c_str()));
  return std::make_unique<ThvCachedHeapEngine>(access, std::move(handler));
}

// ---- blocks

ThvBlockHandle ThvCachedHeapEngine::FetchData(ThvBaseTransaction* transaction, uint32_t number, bool for_writing) {
  ThvBaseFile& file = access_.File();
  // The larger of the two counts admits blocks the running transaction has appended. The number is
  // tested before the fetch and the content after it, so a stale or foreign reference raises an
  // error instead of reaching another owner's data.
  if (number >= std::max(file.CommittedBlocks(), file.TransactionBlocks())) RaiseBadBlockNumber(file, number);
  ThvBlockHandle block = for_writing ? access_.Write(number, transaction) : access_.Read(number, transaction);
  if (!IsOurDataBlock(block.Data(), number)) RaiseNotBlockOfKind(file, hverr::kNotHeapBlock, "heap", number);
  return block;
}

// All four tests are needed: the signature tells data from map blocks, the tag tells apart heaps
// of one owner, and the owner those of different ones. FetchData raises when this fails, while the
// walks just skip the block.
bool ThvCachedHeapEngine::IsOurDataBlock(const uint8_t* image, uint32_t number) const {
  const ThvBaseFile& file = access_.File();
  return HasSignature(image, "HVHD") && BlockNumberOf(image) == number &&
         HeapTagMatches(GetU16(image + heapblock::kHeapTag), handler_->HeapTag()) &&
         file.Factory().OwnerOf(image, file) == access_.Owner();
}

ThvBlockHandle ThvCachedHeapEngine::FetchMap(ThvBaseTransaction* transaction, uint32_t number, bool for_writing) {
  ThvBaseFile& file = access_.File();
  if (number == 0 || number >= std::max(file.CommittedBlocks(), file.TransactionBlocks()))
    RaiseBadBlockNumber(file, number);
  ThvBlockHandle block = for_writing ? access_.Write(number, transaction) : access_.Read(number, transaction);
  // Checking the count against the capacity here lets LoadMap loop over the entries without
  // leaving the block.
  if (!HasSignature(block.Data(), "HVHM") || BlockNumberOf(block.Data()) != number ||
      GetU16(block.Data() + heapmap::kCount) > MapCapacity(file))
    RaiseNotBlockOfKind(file, hverr::kNotHeapBlock, "heap", number);
  return block;
}

// The signature and tag written here are what IsOurDataBlock looks for later. The block is not in
// the map yet; Place reports it after the first item is in.
ThvBlockHandle ThvCachedHeapEngine::NewDataBlock(ThvBaseTransaction& transaction) {
  auto header = access_.Header(&transaction, true);
  ThvBlockHandle block = header->AllocateBlock();
  uint8_t* b = block.MutableData();
  SetBlockSignature(b, "HVHD");
  PutU16(b + heapblock::kHeapTag, handler_->HeapTag());
  block_heap_.Initialize(b);
  return block;
}

// ---- the map

void ThvCachedHeapEngine::EndTransaction() {
  // Forces the next change to read the map from the blocks again.
  std::lock_guard guard(lock_);
  loaded_ = false;
}

// The counts belong to the whole buffer manager, so a rollback unrelated to this heap also makes
// LoadMap read again; that costs time but does no harm.
uint64_t ThvCachedHeapEngine::RollbackCount() const {
  ThvBufferStatistics stats = access_.Manager().Statistics();
  return stats.rollbacks + stats.rollbacks_nested;
}

void ThvCachedHeapEngine::LoadMap(ThvBaseTransaction& transaction) {
  // A rolled-back level may have undone map changes that the copy in memory still shows.
  uint64_t rollbacks = RollbackCount();
  // The copy serves only the transaction it was loaded for, and only while no rollback has
  // happened since.
  if (loaded_ && loaded_lsn_ == transaction.Lsn() && loaded_rollbacks_ == rollbacks) return;
  // Cleared before the containers are, so an exception halfway through leaves the map marked as
  // not loaded.
  loaded_ = false;
  map_blocks_.clear();
  by_block_.clear();
  by_free_.clear();
  ThvBaseFile& file = access_.File();
  uint32_t next;
  {
    auto header = access_.Header(&transaction, false);
    next = handler_->FirstMapBlock(*header);
  }
  while (next != 0) {
    // A chain cannot hold more map blocks than the file has blocks, so reaching that number proves
    // a loop.
    if (map_blocks_.size() >= std::max(file.CommittedBlocks(), file.TransactionBlocks()))
      throw EhvFileException(hverr::kCorruptFile,
                             Format("The heap map chain of file \"%s\" loops", file.FullName().c_str()));
    ThvBlockHandle block = FetchMap(&transaction, next, false);
    const uint8_t* m = block.Data();
    uint32_t count = GetU16(m + heapmap::kCount);
    uint32_t index = static_cast<uint32_t>(map_blocks_.size());
    map_blocks_.push_back({next, count});
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* e = m + heapmap::kEntries + heapmap::kEntrySize * i;
      uint32_t data_block = GetU32(e);
      uint32_t free = GetU16(e + 4);
      // The entry remembers both its map block's index and its position there, so SetEntry and
      // RemoveEntry can go to the right bytes without searching.
      if (!by_block_.emplace(data_block, TEntry{free, index, i}).second)
        throw EhvFileException(hverr::kCorruptFile, Format("The heap map of file \"%s\" lists block %u twice",
                                                           file.FullName().c_str(), data_block));
      by_free_.emplace(free, data_block);
    }
    next = GetU32(m + heapmap::kNext);
  }
  loaded_ = true;
  loaded_lsn_ = transaction.Lsn();
  loaded_rollbacks_ = rollbacks;
}

template <typename F>
auto ThvCachedHeapEngine::Changing(ThvBaseTransaction& transaction, F&& body) {
  // The lock is held from the loading of the map to the end of the body, so the body sees no other
  // thread's half-made map changes.
  std::lock_guard guard(lock_);
  try {
    LoadMap(transaction);
    return body();
  } catch (...) {
    // The level's rollback restores the blocks; the map in memory may no longer match them.
    loaded_ = false;
    throw;
  }
}

// by_free_ is ordered by free space and then by block number, so its last element has the most
// room. If blocks 5 and 9 both have 200 bytes free, 9 is chosen; 0 means the map is empty.
uint32_t ThvCachedHeapEngine::BestBlock() const { return by_free_.empty() ? 0 : by_free_.rbegin()->second; }

// Must follow each change to a block's items, while the handle is still held. A block with a live
// item and enough room is listed, and any other is taken off the map.
void ThvCachedHeapEngine::Report(ThvBaseTransaction& transaction, ThvBlockHandle& block) {
  uint32_t number = block.Number();
  uint32_t live = block_heap_.LiveCount(block.Data());
  uint32_t free = block_heap_.FreeSpace(block.Data());
  if (live > 0 && free >= heapmap::kMinListedFree) {
    SetEntry(transaction, number, free);
    return;
  }
  RemoveEntry(transaction, number);
  // The map entry goes first, so the map does not name a freed block. The handle is released
  // before the block is freed, so a caller must not use it after reporting a block without live
  // items.
  if (live == 0) {
    block.Release();
    access_.Header(&transaction, true)->FreeBlock(number);
  }
}

void ThvCachedHeapEngine::SetEntry(ThvBaseTransaction& transaction, uint32_t data_block, uint32_t free) {
  auto found = by_block_.find(data_block);
  if (found != by_block_.end()) {
    TEntry& entry = found->second;
    // An unchanged value saves fetching the map block for writing.
    if (entry.free == free) return;
    ThvBlockHandle map = FetchMap(&transaction, map_blocks_[entry.map_block].number, true);
    PutU16(map.MutableData() + heapmap::kEntries + heapmap::kEntrySize * entry.index + 4, static_cast<uint16_t>(free));
    // The old pair must be erased while entry.free still has the old value, or by_free_ would keep
    // a stale element.
    by_free_.erase({entry.free, data_block});
    by_free_.emplace(free, data_block);
    entry.free = free;
    return;
  }
  uint32_t capacity = MapCapacity(access_.File());
  // Gaps left by RemoveEntry are filled first; a new map block is made only when all existing ones
  // are full.
  uint32_t index = 0;
  while (index < map_blocks_.size() && map_blocks_[index].count >= capacity) ++index;
  if (index == map_blocks_.size()) {
    auto header = access_.Header(&transaction, true);
    ThvBlockHandle fresh = header->AllocateBlock();
    uint8_t* m = fresh.MutableData();
    SetBlockSignature(m, "HVHM");
    PutU32(m + heapmap::kNext, 0);
    PutU16(m + heapmap::kCount, 0);
    // The first map block hangs from the heap's root in the file header, a later one from the
    // former last block, so the chain order matches map_blocks_.
    if (map_blocks_.empty()) {
      handler_->SetFirstMapBlock(*header, fresh.Number());
    } else {
      ThvBlockHandle last = FetchMap(&transaction, map_blocks_.back().number, true);
      PutU32(last.MutableData() + heapmap::kNext, fresh.Number());
    }
    map_blocks_.push_back({fresh.Number(), 0});
  }
  TMapBlock& target = map_blocks_[index];
  ThvBlockHandle map = FetchMap(&transaction, target.number, true);
  uint8_t* e = map.MutableData() + heapmap::kEntries + heapmap::kEntrySize * target.count;
  PutU32(e, data_block);
  PutU16(e + 4, static_cast<uint16_t>(free));
  PutU16(map.MutableData() + heapmap::kCount, static_cast<uint16_t>(target.count + 1));
  by_block_.emplace(data_block, TEntry{free, index, target.count});
  by_free_.emplace(free, data_block);
  ++target.count;
}

void ThvCachedHeapEngine::RemoveEntry(ThvBaseTransaction& transaction, uint32_t data_block) {
  auto found = by_block_.find(data_block);
  if (found == by_block_.end()) return;
  // A copy, because its values are still needed while the containers change.
  TEntry entry = found->second;
  TMapBlock& mb = map_blocks_[entry.map_block];
  ThvBlockHandle map = FetchMap(&transaction, mb.number, true);
  uint8_t* m = map.MutableData();
  // With 5 entries and a gap at index 1, entry 4 is copied to index 1, position 4 is zeroed and
  // the count becomes 4. Entries thus stay contiguous, as LoadMap expects.
  uint32_t last = mb.count - 1;
  if (entry.index != last) {
    // The last entry of the same map block moves into the gap.
    uint8_t* from = m + heapmap::kEntries + heapmap::kEntrySize * last;
    std::memcpy(m + heapmap::kEntries + heapmap::kEntrySize * entry.index, from, heapmap::kEntrySize);
    // The moved block's remembered position must follow it, or its next update would write to the
    // wrong entry. This reads the old place, so it has to come before the memset.
    by_block_.at(GetU32(from)).index = entry.index;
  }
  std::memset(m + heapmap::kEntries + heapmap::kEntrySize * last, 0, heapmap::kEntrySize);
  PutU16(m + heapmap::kCount, static_cast<uint16_t>(last));
  --mb.count;
  by_free_.erase({entry.free, data_block});
  by_block_.erase(found);
  // Released first because trimming may free this very map block.
  map.Release();
  TrimMapChain(transaction);
}

// Removes empty map blocks from the end only: counts 3, 0, 0 become 3, while 0, 3 stays. Indexes
// held in by_block_ remain valid because no entry refers to the blocks removed.
void ThvCachedHeapEngine::TrimMapChain(ThvBaseTransaction& transaction) {
  if (map_blocks_.empty() || map_blocks_.back().count != 0) return;
  auto header = access_.Header(&transaction, true);
  while (!map_blocks_.empty() && map_blocks_.back().count == 0) {
    uint32_t number = map_blocks_.back().number;
    map_blocks_.pop_back();
    if (map_blocks_.empty()) {
      handler_->SetFirstMapBlock(*header, 0);
    } else {
      ThvBlockHandle previous = FetchMap(&transaction, map_blocks_.back().number, true);
      PutU32(previous.MutableData() + heapmap::kNext, 0);
    }
    header->FreeBlock(number);
  }
}

// ---- items

ThvHeapRef ThvCachedHeapEngine::Place(ThvBaseTransaction& transaction, uint32_t header, uint32_t unit,
                                      uint32_t minimum, uint32_t wanted, uint32_t* length, ThvBlockHandle* out) {
  // One candidate is enough: if the block with the most free space is below minimum, the others
  // are too.
  if (uint32_t best = BestBlock(); best != 0 && by_block_.at(best).free >= minimum) {
    ThvBlockHandle block = FetchData(&transaction, best, true);
    // The free space may be scattered, so the length is taken from the largest single allocation.
    // With header 8, unit 10, wanted 100 and 60 bytes available, the item gets 58.
    int64_t fit = FitUnits(header, unit, std::min(wanted, block_heap_.LargestAllocation(block.Data())));
    if (fit >= 0 && fit >= minimum) {
      if (uint32_t slot = block_heap_.Allocate(block.MutableData(), static_cast<uint32_t>(fit)); slot != 0) {
        Report(transaction, block);
        *length = static_cast<uint32_t>(fit);
        *out = std::move(block);
        return MakeHeapRef(best, slot);
      }
    }
    // The reported free space promised more than the block holds: compacted, the block reports exactly
    // what it has, and a new block takes the item.
    block_heap_.Compact(block.MutableData());
    Report(transaction, block);
  }
  int64_t fit = FitUnits(header, unit, std::min(wanted, MaxItemLength()));
  // Returns 0 before a block is allocated, so a request that cannot fit leaves no empty block
  // behind.
  if (minimum > MaxItemLength() || fit < 0 || fit < minimum) return 0;
  ThvBlockHandle block = NewDataBlock(transaction);
  uint32_t slot = block_heap_.Allocate(block.MutableData(), static_cast<uint32_t>(fit));
  if (slot == 0) throw EhvBaseException(hverr::kInternal, "New heap block refused an item");
  Report(transaction, block);
  *length = static_cast<uint32_t>(fit);
  *out = std::move(block);
  // The handle has been moved to the caller, so the number comes from there.
  return MakeHeapRef(out->Number(), slot);
}

ThvHeapRef ThvCachedHeapEngine::Allocate(ThvBaseTransaction& transaction, std::span<const ThvHeapPiece> pieces) {
  // Summed in 64 bits, so many pieces cannot wrap around to a small total that passes the limit.
  uint64_t total = 0;
  for (const auto& piece : pieces) total += piece.length;
  if (total > MaxItemLength())
    throw EhvBaseException(hverr::kInvalidParameter, Format("A heap item of %llu bytes exceeds the largest of %u",
                                                            static_cast<unsigned long long>(total), MaxItemLength()));
  uint32_t length = static_cast<uint32_t>(total);
  return Changing(transaction, [&] {
    ThvBlockHandle block;
    uint32_t placed = 0;
    // Unit 0 with header, minimum and wanted all equal asks for exactly this length: a 300-byte
    // item gets 300 bytes or none in a given block.
    ThvHeapRef ref = Place(transaction, length, 0, length, length, &placed, &block);
    uint32_t stored = 0;
    uint8_t* data = block_heap_.Get(block.MutableData(), HeapRefSlot(ref), &stored);
    for (const auto& piece : pieces) {
      // A piece with null data copies nothing but still takes its length, which leaves room for
      // the caller to fill later.
      if (piece.data && piece.length > 0) std::memcpy(data, piece.data, piece.length);
      data += piece.length;
    }
    return ref;
  });
}

ThvHeapRef ThvCachedHeapEngine::Allocate(ThvBaseTransaction& transaction, const void* data, uint32_t length) {
  ThvHeapPiece piece{data, length};
  return Allocate(transaction, std::span<const ThvHeapPiece>(&piece, 1));
}

// The result is 0, with length 0, when not even minimum fits into a new block. Otherwise length
// tells how much was granted, the header plus whole units.
ThvHeapRef ThvCachedHeapEngine::AllocatePartial(ThvBaseTransaction& transaction, uint32_t header, uint32_t unit,
                                                uint32_t minimum, uint32_t wanted, uint32_t* length) {
  if (minimum > wanted)
    throw EhvBaseException(hverr::kInvalidParameter,
                           Format("Partial heap item: minimum %u above wanted %u", minimum, wanted));
  *length = 0;
  return Changing(transaction, [&] {
    ThvBlockHandle block;
    return Place(transaction, header, unit, minimum, wanted, length, &block);
  });
}

// Tries to enlarge the item where it is and moves it only when that falls short of minimum. After
// a move the old reference is deleted, so the caller must store the returned one. On 0 the item
// stays as it was and length is its current size.
ThvHeapRef ThvCachedHeapEngine::Grow(ThvBaseTransaction& transaction, ThvHeapRef ref, uint32_t header, uint32_t unit,
                                     uint32_t minimum, uint32_t wanted, uint32_t* length) {
  return Changing(transaction, [&]() -> ThvHeapRef {
    uint32_t number = HeapRefBlock(ref), slot = HeapRefSlot(ref);
    ThvBlockHandle block = FetchData(&transaction, number, true);
    uint32_t current = 0;
    block_heap_.Get(block.Data(), slot, &current);
    *length = current;
    int64_t fit = FitUnits(header, unit, std::min(wanted, block_heap_.LargestResize(block.Data(), slot)));
    // The item is never shortened. With 28 bytes now, header 8, unit 10, wanted 100 and room for
    // 45, fit is 38: a minimum of 38 stays in place, one of 48 has to move.
    uint32_t in_place = static_cast<uint32_t>(std::max<int64_t>(current, fit));
    if (in_place >= minimum) {
      if (in_place > current) {
        if (!block_heap_.Resize(block.MutableData(), slot, in_place))
          throw EhvBaseException(hverr::kInternal, "Heap block refused a growth it reported room for");
        Report(transaction, block);
      }
      *length = in_place;
      return ref;
    }
    if (minimum > MaxItemLength()) return 0;
    // Given up before Place, which may choose or compact this same block, and so the old data is
    // looked up afresh afterwards.
    block.Release();
    ThvBlockHandle target;
    uint32_t placed = 0;
    // Raising both bounds to the current length makes sure that the new place can hold the whole
    // old content.
    ThvHeapRef moved = Place(transaction, header, unit, std::max(minimum, current), std::max(wanted, current), &placed, &target);
    if (moved == 0) return 0;
    {
      ThvBlockHandle old = FetchData(&transaction, number, true);
      uint32_t old_length = 0, new_length = 0;
      const uint8_t* from = block_heap_.Get(old.Data(), slot, &old_length);
      uint8_t* to = block_heap_.Get(target.MutableData(), HeapRefSlot(moved), &new_length);
      // Copied before the old item is deleted; Report may free the old block right after that.
      std::memcpy(to, from, std::min(old_length, new_length));
      target.Release();
      block_heap_.Delete(old.MutableData(), slot);
      Report(transaction, old);
    }
    *length = placed;
    return moved;
  });
}

ThvHeapItem ThvCachedHeapEngine::Read(ThvBaseTransaction* transaction, ThvHeapRef ref) {
  ThvBlockHandle block = FetchData(transaction, HeapRefBlock(ref), false);
  uint32_t length = 0;
  const uint8_t* data = block_heap_.Get(block.Data(), HeapRefSlot(ref), &length);
  // The item takes over the block handle, so the data pointer stays usable as long as the item
  // holds it.
  return ThvHeapItem(std::move(block), const_cast<uint8_t*>(data), length, ref, false);
}

ThvHeapItem ThvCachedHeapEngine::Write(ThvBaseTransaction& transaction, ThvHeapRef ref) {
  // Only bytes within the existing length can change through this item, so free space and map stay
  // the same and Changing is not needed.
  ThvBlockHandle block = FetchData(&transaction, HeapRefBlock(ref), true);
  uint32_t length = 0;
  uint8_t* data = block_heap_.Get(block.MutableData(), HeapRefSlot(ref), &length);
  return ThvHeapItem(std::move(block), data, length, ref, true);
}

bool ThvCachedHeapEngine::Resize(ThvBaseTransaction& transaction, ThvHeapRef ref, uint32_t length) {
  return Changing(transaction, [&] {
    ThvBlockHandle block = FetchData(&transaction, HeapRefBlock(ref), true);
    // False means the block has no room for the new length. The item is not moved; Grow is the way
    // to do that.
    if (!block_heap_.Resize(block.MutableData(), HeapRefSlot(ref), length)) return false;
    Report(transaction, block);
    return true;
  });
}

void ThvCachedHeapEngine::Delete(ThvBaseTransaction& transaction, ThvHeapRef ref) {
  Changing(transaction, [&] {
    ThvBlockHandle block = FetchData(&transaction, HeapRefBlock(ref), true);
    block_heap_.Delete(block.MutableData(), HeapRefSlot(ref));
    // Deleting the last live item makes Report free the whole block.
    Report(transaction, block);
  });
}

uint32_t ThvCachedHeapEngine::BlockFreeSpace(ThvBaseTransaction* transaction, ThvHeapRef ref) {
  ThvBlockHandle block = FetchData(transaction, HeapRefBlock(ref), false);
  return block_heap_.FreeSpace(block.Data());
}

// ---- walking

uint32_t ThvCachedHeapEngine::WalkLimit(ThvBaseTransaction* transaction) const {
  const ThvBaseFile& file = access_.File();
  return transaction ? std::max(file.CommittedBlocks(), file.TransactionBlocks()) : file.CommittedBlocks();
}

// Goes by block number and then slot, starting at block 1 for a zero reference. From slot 3 of
// block 5 it looks for a later slot there, then takes block 6 from its beginning, because slot
// goes back to 0 with each step.
ThvHeapRef ThvCachedHeapEngine::Next(ThvBaseTransaction* transaction, ThvHeapRef ref) {
  uint32_t limit = WalkLimit(transaction);
  uint32_t slot = ref == 0 ? 0 : HeapRefSlot(ref);
  for (uint32_t number = ref == 0 ? 1 : HeapRefBlock(ref); number < limit; ++number, slot = 0) {
    ThvBlockHandle block;
    try {
      // Read directly rather than through FetchData, which would raise on the map blocks and other
      // owners' blocks that the walk has to skip.
      block = access_.Manager().ReadBlock(access_.File(), number, transaction);
    } catch (const EhvBaseException& e) {
      // Blocks appended by a transaction that this one cannot see end the walk.
      if (e.Code() == hverr::kBadBlockNumber) return 0;
      throw;
    }
    if (!IsOurDataBlock(block.Data(), number)) continue;
    if (uint32_t next = block_heap_.NextSlot(block.Data(), slot); next != 0) return MakeHeapRef(number, next);
  }
  return 0;
}

// The mirror of Next: slot 0 here means starting behind the last slot of a block, which is how
// each lower block is entered.
ThvHeapRef ThvCachedHeapEngine::Prior(ThvBaseTransaction* transaction, ThvHeapRef ref) {
  uint32_t limit = WalkLimit(transaction);
  uint32_t slot = ref == 0 ? 0 : HeapRefSlot(ref);
  uint32_t number = ref == 0 ? limit - 1 : std::min(HeapRefBlock(ref), limit - 1);
  // The reference lies beyond the visible blocks, so its slot says nothing about the block the
  // walk starts in.
  if (ref != 0 && HeapRefBlock(ref) >= limit) slot = 0;
  // The loop ends at block 0 without reading it, so the unsigned number does not wrap.
  for (; number >= 1; --number, slot = 0) {
    ThvBlockHandle block;
    try {
      block = access_.Manager().ReadBlock(access_.File(), number, transaction);
    } catch (const EhvBaseException& e) {
      // A block this transaction cannot see: go on below it.
      if (e.Code() == hverr::kBadBlockNumber) continue;
      throw;
    }
    if (!IsOurDataBlock(block.Data(), number)) continue;
    if (uint32_t prior = block_heap_.PriorSlot(block.Data(), slot); prior != 0) return MakeHeapRef(number, prior);
  }
  return 0;
}

}  // namespace halvo
