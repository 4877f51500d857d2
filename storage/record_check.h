// The table inspector's part for records: lists the records of the main table and of every nested
// table (reference and field values as text) and checks the record engines' structures.
//
// For the static engine: the chain of data blocks both ways (every block a data block of the owner,
// each linking back to the one before it, the section's first and last blocks at its ends, no loops,
// no data block of the owner outside it); in each block the bitmap agreeing with the record count and
// the free slot chain reaching exactly the clear slots; the chain of blocks with a free slot holding
// exactly the blocks that have one; the section's counts equal to the sums over the blocks. For the
// variable engine: the record count against the records found, and every forward item pointing at a
// moved item that no other forward item claims; the heap of a nested table's variable engine is
// checked here too (the main table's with the other heaps, heap_check.h).
// Damage is reported, never raised.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "storage/record_static_engine.h"
#include "storage/record_variable_engine.h"
#include "storage/table_check.h"

namespace halvo {

struct ThvRecordCheckReport {
  uint32_t data_blocks = 0;
  uint64_t records = 0;
  uint64_t free_slots = 0;
  std::vector<std::string> problems;
};

ThvRecordCheckReport CheckStaticRecords(ThvStaticRecordEngine& engine, ThvBaseTransaction* transaction = nullptr);
ThvRecordCheckReport CheckVariableRecords(ThvVariableRecordEngine& engine, ThvBaseTransaction* transaction = nullptr);

// At most this many records of each table are listed.
constexpr size_t kListedRecords = 1000;

// A record as text: each field as name=value, null fields as name=NULL.
std::string RecordText(const ThvDataDictionary& dictionary, const ThvBaseTableDescriptor& table, const uint8_t* record);

// Lists and checks the records of the main table and its nested tables whose records lie in the main
// file, adding what it finds to report.
void CheckTableRecords(ThvBaseFile& file, ThvBufferManager& manager, const ThvDataDictionary& dictionary,
                       ThvTableReport& report);

}  // namespace halvo
