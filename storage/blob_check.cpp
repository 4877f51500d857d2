/*
 * Walks a table's records, checks the BLOB behind each BLOB field through the segmented engine,
 * and adds the findings to the caller's report. Two collections carry state from record to record:
 * holders maps a BLOB number to the first field seen with it, and items gathers the heap items
 * reached so far. Damage goes to report.problems, while notes and reasons for skipping the check
 * go to report.lines. The lost-space count compares items with the heap's own live count, so it
 * has to come after the whole walk.
 */
#include "storage/blob_check.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "storage/blob_segmented_engine.h"
#include "storage/engine_error.h"
#include "storage/file_header_access.h"
#include "storage/heap_check.h"
#include "storage/record_engine_registry.h"

namespace halvo {

namespace {

// Prints the high and the low 32-bit half, so 0x0000000500000002 becomes 5:2.
std::string RefText(uint64_t ref) {
  return Format("%u:%u", static_cast<uint32_t>(ref >> 32), static_cast<uint32_t>(ref));
}

}  // namespace

void CheckTableBlobs(ThvBaseFile& file, ThvBufferManager& manager, const ThvDataDictionary& dictionary,
                     ThvTableReport& report) {
  std::vector<int> fields;
  for (int i = 0; i < dictionary.FieldCount(); ++i)
    if (IsBlobType(dictionary.fields[static_cast<size_t>(i)].type)) fields.push_back(i);
  if (fields.empty()) return;
  if (!dictionary.blob) {
    report.problems.push_back("BLOB fields but no BLOB descriptor");
    return;
  }
  if (dictionary.blob->file_number != 0 || (dictionary.record && dictionary.record->file_number != 0)) {
    report.lines.push_back("BLOBs not checked: the records or BLOBs lie in another file");
    return;
  }
  // Declared before the engine, which is made with a reference to it, so that it is destroyed
  // after the engine.
  ThvBlockAccess access(file, manager);
  std::unique_ptr<ThvBaseBlobEngine> engine;
  try {
    engine = ThvBlobEngineRegistry::Global().Make(access, *dictionary.blob);
  } catch (const EhvBaseException& e) {
    report.problems.push_back(std::string("BLOB engine: ") + e.what());
    return;
  }
  auto* segmented = dynamic_cast<ThvSegmentedBlobEngine*>(engine.get());
  if (!segmented) {
    report.lines.push_back("BLOBs not checked: engine \"" + dictionary.blob->engine + "\"");
    return;
  }

  struct THolder {
    ThvRecordRef record;
    int field;
  };
  std::map<ThvBlobNumber, THolder> holders;
  std::set<ThvHeapRef> items;
  // The report may arrive with problems from other checks; only those added from here on suppress
  // the lost-space count.
  size_t problems_before = report.problems.size();
  try {
    std::unique_ptr<ThvBaseRecordEngine> records = CreateRecordEngine(access, dictionary);
    records->VisitRecords(nullptr, [&](uint8_t* record, ThvRecordRef ref) {
      for (int field : fields) {
        ThvBlobNumber number = 0;
        // Number 0 is taken as no BLOB, so many fields may hold it without being reported as
        // sharing one.
        if (!dictionary.GetValue(record, field, &number) || number == 0) continue;
        const std::string where =
            "record " + RefText(ref) + " field " + dictionary.fields[static_cast<size_t>(field)].name;
        auto [held, added] = holders.emplace(number, THolder{ref, field});
        if (!added) {
          report.problems.push_back(Format("%s holds BLOB %s, which record %s field %s holds too", where.c_str(),
                                           RefText(number).c_str(), RefText(held->second.record).c_str(),
                                           dictionary.fields[static_cast<size_t>(held->second.field)].name.c_str()));
          // The BLOB was already checked under its first holder; checking it again would report
          // its items as shared a second time.
          continue;
        }
        // Check puts engine errors into its own report instead of throwing them, so one damaged
        // BLOB does not end the walk over the remaining records.
        ThvBlobCheckReport blob = segmented->Check(nullptr, number);
        for (ThvHeapRef item : blob.items)
          if (!items.insert(item).second)
            report.problems.push_back(Format("%s: BLOB %s reaches heap item %s, which another BLOB reaches too",
                                             where.c_str(), RefText(number).c_str(), RefText(item).c_str()));
        report.lines.push_back(Format("  %s: BLOB %s kind %u length %llu", where.c_str(), RefText(number).c_str(),
                                      blob.kind, static_cast<unsigned long long>(blob.length)));
        for (const std::string& problem : blob.problems)
          report.problems.push_back(where + " BLOB " + RefText(number) + ": " + problem);
      }
      return 0;
    });
  } catch (const EhvBaseException& e) {
    report.problems.push_back(std::string("BLOBs: records not read: ") + e.what());
    return;
  }
  report.lines.push_back(Format("%zu BLOBs in %zu heap items", holders.size(), items.size()));
  // Items that no record's BLOB reaches are lost space, not damage: the records and BLOBs that remain
  // are sound. Counted only when the BLOBs are sound, since a damaged tree's items are not all reached.
  if (report.problems.size() != problems_before) return;
  ThvHeapCheckReport heap = CheckHeap(access, segmented->Heap().Handler(), nullptr);
  // With 12 live items of which 9 were reached, 3 are listed as lost. A heap check that found
  // problems gives no count.
  if (heap.problems.empty() && heap.live_items > items.size())
    report.lines.push_back(Format("%llu items of the BLOB heap belong to no record's BLOB (lost space)",
                                  static_cast<unsigned long long>(heap.live_items - items.size())));
}

}  // namespace halvo
