// Reads every block of an open table file and checks its structure against the file format: block
// numbers and owners, the free list and free block map (or the 1.x freed chain), the section
// directory, child headers of nested tables, freed blocks that no list holds, the dictionary
// against the record layout and the header, the heaps the dictionary names (heap_check.h), the
// records of every table with their engines' structures (record_check.h), the BLOBs the records hold
// (blob_check.h), and the indices with their agreement with the records (index_check.h). Damage is
// reported, never raised.
#pragma once

#include <string>
#include <vector>

#include "storage/buffer_manager.h"

namespace halvo {

struct ThvTableReport {
  std::vector<std::string> lines;     // what the file holds, for a reader
  std::vector<std::string> problems;  // every inconsistency found
};

ThvTableReport InspectTableFile(ThvBaseFile& file, ThvBufferManager& manager);

}  // namespace halvo
