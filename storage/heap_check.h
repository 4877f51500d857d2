// The structure check of a heap: every data block of the heap (the owner's "HVHD" blocks with the
// heap's tag) has a consistent directory, free chain, chunk, live count and deleted bytes; the map
// chain lists exactly the blocks that hold a live item and have at least 40 bytes free, each once and
// with the free space the block reports; no data block is left empty and no map block trails empty.
// Damage is reported, never raised.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "storage/block_access.h"
#include "storage/data_dictionary.h"
#include "storage/heap_header_handler.h"
#include "storage/table_check.h"

namespace halvo {

struct ThvHeapCheckReport {
  uint32_t data_blocks = 0;
  uint32_t map_blocks = 0;
  uint64_t live_items = 0;
  uint64_t live_bytes = 0;
  std::vector<std::string> problems;
};

// Checks one heap data block image of usable size b; problems are added with prefix before each.
// Returns the number of live items found.
uint32_t CheckHeapDataBlock(const uint8_t* block, uint32_t b, const std::string& prefix,
                            std::vector<std::string>& problems);

ThvHeapCheckReport CheckHeap(ThvBlockAccess& access, IhvHeapHeaderHandler& handler,
                             ThvBaseTransaction* transaction = nullptr);

// For the table inspector: checks the heaps of the main table that its dictionary names (the
// segmented BLOB engine's "Blob" section, a variable record engine's section) and adds what it finds.
void CheckTableHeaps(ThvBaseFile& file, ThvBufferManager& manager, const ThvDataDictionary& dictionary,
                     ThvTableReport& report);

}  // namespace halvo
