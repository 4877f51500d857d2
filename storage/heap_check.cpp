/*
 * Walks a file's blocks to see whether a heap's data blocks and its map chain agree, and collects
 * each mismatch as a line of text. CheckHeap first goes through the block numbers, hands each
 * matching image to CheckHeapDataBlock and remembers the free space of the blocks that pass. Only
 * then does it follow the map chain, because the entries are judged against what that scan
 * remembered. CheckTableHeaps picks the header handlers from the dictionary and folds the results
 * into the table report.
 */
#include "storage/heap_check.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "platform/byte_order.h"
#include "storage/block_format.h"
#include "storage/block_heap_engine.h"
#include "storage/engine_error.h"
#include "storage/file_header_access.h"
#include "storage/heap_engine.h"

namespace halvo {

namespace {

// An item takes 2 length bytes plus its data, rounded up to a multiple of 4: 6 data bytes give (6
// + 5) & ~3 = 8, and 7 give 12.
constexpr uint32_t Footprint(uint32_t length) { return (length + 2 + 3) & ~3u; }

// Half-open byte range [begin, end) inside the block. Slot 0 can stand for the chunk because real
// slots are numbered from 1.
struct TExtent {
  uint32_t begin, end;
  uint32_t slot;  // 0: the free chunk
};

std::string ExtentName(const TExtent& e) { return e.slot == 0 ? "the free chunk" : Format("slot %u", e.slot); }

}  // namespace

// Gives up only when the slot count is impossible, since the later offsets derive from it. Other
// damage is recorded and the checks go on, so one block can yield several problems.
uint32_t CheckHeapDataBlock(const uint8_t* block, uint32_t b, const std::string& prefix,
                            std::vector<std::string>& problems) {
  auto problem = [&](const std::string& text) { problems.push_back(prefix + text); };
  uint32_t n = GetU16(block + b - heapblock::kSlotCountFromEnd);
  if (heapblock::kItems + 8 + 2 * n > b) {
    problem(Format("slot count %u does not fit the block", n));
    return 0;
  }
  // The directory grows down from the block's end: slot s has its entry at b - 6 - 2 * s, and the
  // word below the last entry holds the chunk offset. With b = 512 and n = 3, slot 3 sits at 500
  // and word is 498.
  uint32_t word = b - 8 - 2 * n;
  std::vector<TExtent> extents;
  uint32_t chunk = GetU16(block + word);
  uint32_t chunk_length = 0;
  if (chunk != 0) {
    // The last condition also keeps word - 4 - chunk from wrapping below zero in the capacity
    // test.
    if (chunk < heapblock::kItems || chunk % 4 != 0 || chunk + 4 > word) {
      problem(Format("free chunk at %u lies outside the item area", chunk));
    } else {
      uint32_t capacity = GetU16(block + chunk);
      // The chunk starts with its 2-byte capacity and must stretch to 2 bytes below word. With
      // word = 498 and a chunk at 100, the capacity is 394 and the chunk length, its own 2 bytes
      // included, is 396.
      if (capacity != word - 4 - chunk)
        problem(Format("free chunk at %u has capacity %u, expected %u", chunk, capacity, word - 4 - chunk));
      chunk_length = word - 2 - chunk;
      extents.push_back({chunk, word - 2, 0});
    }
  }
  uint32_t live = 0, live_footprints = 0, reclaimable = 0;
  std::set<uint32_t> free_slots;
  for (uint32_t slot = 1; slot <= n; ++slot) {
    uint32_t entry = GetU16(block + b - 6 - 2 * slot);
    // Bit 1 marks a free slot, whose upper bits link to the next free slot instead of giving an
    // offset: entry 22 is free and links to slot 5. Without bit 1, bit 0 marks a deleted item that
    // still occupies its bytes.
    if (entry & 2) {
      if ((entry & 1) != 0 || (entry >> 2) > n) problem(Format("free slot %u links to %u", slot, entry >> 2));
      free_slots.insert(slot);
      continue;
    }
    uint32_t offset = entry & ~3u;
    if (offset < heapblock::kItems || offset + 2 > word) {
      problem(Format("slot %u points at %u, outside the item area", slot, offset));
      continue;
    }
    uint32_t length = GetU16(block + offset);
    // Only the unpadded end is tested, so an item may run right up to word.
    if (offset + 2 + length > word) {
      problem(Format("item of slot %u (%u bytes at %u) runs into the directory", slot, length, offset));
      continue;
    }
    extents.push_back({offset, offset + 2 + length, slot});
    if (entry & 1) {
      uint32_t footprint = Footprint(length);
      // A deleted item whose padded end passes word - 2 counts 4 bytes less. With word = 498, an
      // item at 488 with footprint 12 ends at 500, beyond 496, and adds 8.
      reclaimable += offset + footprint > word - 2 ? footprint - 4 : footprint;
    } else {
      ++live;
      live_footprints += Footprint(length);
    }
  }
  // Once sorted by start, comparing neighbours is enough to tell whether anything overlaps.
  // Deleted items take part as well as live ones and the chunk.
  std::sort(extents.begin(), extents.end(), [](const TExtent& x, const TExtent& y) { return x.begin < y.begin; });
  for (size_t i = 1; i < extents.size(); ++i)
    if (extents[i].begin < extents[i - 1].end)
      problem(ExtentName(extents[i - 1]) + " and " + ExtentName(extents[i]) + " overlap");
  // The free chain: from the head through free slots only, each once, reaching every free slot.
  std::set<uint32_t> chained;
  // Membership in free_slots is tested before a link is followed, which keeps the read inside the
  // directory, and the chained set ends a chain that loops.
  for (uint32_t s = GetU16(block + b - heapblock::kFirstFreeFromEnd); s != 0;) {
    if (!free_slots.count(s) || !chained.insert(s).second) {
      problem(Format("free slot chain reaches slot %u, which is not a free slot or was seen before", s));
      break;
    }
    s = GetU16(block + b - 6 - 2 * s) >> 2;
  }
  if (chained.size() != free_slots.size())
    problem(Format("%zu free slots, %zu of them in the free chain", free_slots.size(), chained.size()));
  uint32_t counted = GetU16(block + heapblock::kLiveCount);
  if (counted != live) problem(Format("live count %u, but %u live slots", counted, live));
  // The stored count may be larger than the sum found here; only a smaller one is a problem.
  uint32_t deleted = GetU16(block + b - heapblock::kDeletedFromEnd);
  if (deleted < reclaimable)
    problem(Format("deleted bytes %u below the %u bytes of the deleted items", deleted, reclaimable));
  // Footprints, deleted bytes and chunk never account for more than the item area (the last item's
  // padding may cover the 2 bytes of a chunk-offset word that moved down over it).
  if (live_footprints + deleted + chunk_length > word + 2 - heapblock::kItems)
    problem(Format("live footprints %u, deleted bytes %u and chunk %u exceed the item area of %u", live_footprints,
                   deleted, chunk_length, word - heapblock::kItems));
  return live;
}

ThvHeapCheckReport CheckHeap(ThvBlockAccess& access, IhvHeapHeaderHandler& handler, ThvBaseTransaction* transaction) {
  ThvHeapCheckReport report;
  ThvBaseFile& file = access.File();
  const uint32_t b = file.UsableSize();
  ThvNonfragmentingBlockHeapEngine block_heap(b);
  // Without a transaction only committed blocks are looked at; with one, the blocks it may have
  // appended are included.
  uint32_t limit = transaction ? std::max(file.CommittedBlocks(), file.TransactionBlocks()) : file.CommittedBlocks();
  std::map<uint32_t, uint32_t> data_free;  // data block -> its free space, when listable
  std::set<uint32_t> data_blocks;
  for (uint32_t number = 1; number < limit; ++number) {
    // The try sits inside the loop, so a block that cannot be read costs one problem and the scan
    // goes on with the next number.
    try {
      ThvBlockHandle block = access.Manager().ReadBlock(file, number, transaction);
      const uint8_t* image = block.Data();
      // Blocks of another kind, heap or owner are passed over silently. Once these tests match, a
      // wrong block number is reported as damage.
      if (!HasSignature(image, "HVHD") || !HeapTagMatches(GetU16(image + heapblock::kHeapTag), handler.HeapTag()) ||
          file.Factory().OwnerOf(image, file) != access.Owner())
        continue;
      std::string prefix = Format("heap data block %u: ", number);
      if (BlockNumberOf(image) != number) {
        report.problems.push_back(prefix + Format("carries block number %u", BlockNumberOf(image)));
        continue;
      }
      ++report.data_blocks;
      data_blocks.insert(number);
      size_t before = report.problems.size();
      uint32_t live = CheckHeapDataBlock(image, b, prefix, report.problems);
      // Item totals cover only blocks that came through CheckHeapDataBlock without a problem; the
      // others still count as data blocks.
      if (report.problems.size() != before) continue;
      report.live_items += live;
      for (uint32_t s = block_heap.NextSlot(image, 0); s != 0; s = block_heap.NextSlot(image, s)) {
        uint32_t length = 0;
        block_heap.Get(image, s, &length);
        report.live_bytes += length;
      }
      if (live == 0) report.problems.push_back(prefix + "holds no live item but was not freed");
      uint32_t free = block_heap.FreeSpace(image);
      // data_free holds exactly the blocks the map is expected to list, so it serves both
      // directions of the comparison below.
      if (live > 0 && free >= heapmap::kMinListedFree) data_free[number] = free;
    } catch (const EhvBaseException& e) {
      report.problems.push_back(Format("block %u: %s", number, e.what()));
    }
    if (number % 256 == 0) access.Manager().CheckBudget();  // a scan must not hold the whole file in memory
  }

  uint32_t next = 0;
  try {
    next = handler.FirstMapBlock(*access.Header(transaction, false));
  } catch (const EhvBaseException& e) {
    // Without the root there is no chain to follow, so the report returns with what the block scan
    // found.
    report.problems.push_back(Format("heap root: %s", e.what()));
    return report;
  }
  std::set<uint32_t> seen_maps;
  std::map<uint32_t, uint32_t> listed;
  const uint32_t capacity = (b - heapmap::kEntries) / heapmap::kEntrySize;
  bool last_empty = false;
  while (next != 0) {
    std::string prefix = Format("heap map block %u: ", next);
    if (next >= limit || !seen_maps.insert(next).second) {
      report.problems.push_back(prefix + "outside the file or seen before in the chain");
      break;
    }
    try {
      ThvBlockHandle block = access.Manager().ReadBlock(file, next, transaction);
      const uint8_t* m = block.Data();
      if (!HasSignature(m, "HVHM") || BlockNumberOf(m) != next || file.Factory().OwnerOf(m, file) != access.Owner()) {
        report.problems.push_back(prefix + "is not a heap map block of this owner");
        break;
      }
      ++report.map_blocks;
      uint32_t count = GetU16(m + heapmap::kCount);
      // Bounds the entry loop, which would otherwise read past the end of the block.
      if (count > capacity) {
        report.problems.push_back(prefix + Format("%u entries, at most %u fit", count, capacity));
        break;
      }
      // Overwritten by each map block, so after the loop it describes the last one read. An empty
      // map block in the middle of the chain is no problem.
      last_empty = count == 0;
      for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = m + heapmap::kEntries + heapmap::kEntrySize * i;
        uint32_t data_block = GetU32(e), free = GetU16(e + 4);
        // The tests form one else-if chain, so an entry yields at most one problem; a repeated
        // block keeps the free space of its first listing.
        if (!listed.emplace(data_block, free).second)
          report.problems.push_back(prefix + Format("lists block %u a second time", data_block));
        else if (!data_blocks.count(data_block))
          report.problems.push_back(prefix + Format("lists block %u, which is not a data block of this heap", data_block));
        else if (auto found = data_free.find(data_block); found == data_free.end())
          report.problems.push_back(prefix + Format("lists block %u, which is empty or has less than %u bytes free",
                                                    data_block, heapmap::kMinListedFree));
        else if (found->second != free)
          report.problems.push_back(prefix + Format("lists block %u with %u bytes free, the block reports %u",
                                                    data_block, free, found->second));
      }
      next = GetU32(m + heapmap::kNext);
    } catch (const EhvBaseException& e) {
      report.problems.push_back(prefix + e.what());
      break;
    }
  }
  if (last_empty) report.problems.push_back("the heap map chain ends with an empty map block");
  // The other direction: blocks that should be listed but were not met in the chain.
  for (const auto& [number, free] : data_free)
    if (!listed.count(number))
      report.problems.push_back(Format("heap data block %u has %u bytes free but is not in the map", number, free));
  return report;
}

namespace {

// Checks one heap when its owner's section exists; a table made before its engine kept one has none.
void CheckTableHeap(ThvBlockAccess& access, IhvHeapHeaderHandler& handler, const std::string& section,
                    uint32_t size, const char* what, ThvTableReport& report) {
  try {
    // Asking for the section first lets a heap that was never set up end quietly, while other
    // errors become a problem of the table.
    access.Header(nullptr, false)->Section(section, size, true, false);
  } catch (const EhvBaseException& e) {
    if (e.Code() == hverr::kObjectNotFound) return;
    report.problems.push_back(Format("%s: %s", what, e.what()));
    return;
  }
  ThvHeapCheckReport heap = CheckHeap(access, handler, nullptr);
  report.lines.push_back(Format("%s: %u data blocks, %u map blocks, %llu items of %llu bytes", what,
                                heap.data_blocks, heap.map_blocks, static_cast<unsigned long long>(heap.live_items),
                                static_cast<unsigned long long>(heap.live_bytes)));
  for (const std::string& problem : heap.problems) report.problems.push_back(std::string(what) + ": " + problem);
}

}  // namespace

void CheckTableHeaps(ThvBaseFile& file, ThvBufferManager& manager, const ThvDataDictionary& dictionary,
                     ThvTableReport& report) {
  ThvBlockAccess access(file, manager);
  if (dictionary.blob && (dictionary.blob->engine.empty() || dictionary.blob->engine == "hv1xDefault")) {
    ThvSegmentedBlobHeapHeaderHandler handler;
    CheckTableHeap(access, handler, "Blob", 4, "BLOB heap", report);
  }
  // A record heap with another file number is left out, because access reads only the file passed
  // in.
  if (dictionary.record && dictionary.record->class_name == "ThvHeapRecordDescriptor" &&
      dictionary.record->file_number == 0) {
    ThvVariableRecordHeapHeaderHandler handler(dictionary.record->section_name);
    CheckTableHeap(access, handler, dictionary.record->section_name, 24, "record heap", report);
  }
}

}  // namespace halvo
