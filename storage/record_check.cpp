/*
 * Turns the records of one file's tables into report lines and problem texts. CheckTableRecords
 * opens the block access of the main table and recurses through the nested tables, which get
 * accesses of their own on the same file. For each table CheckRecordsOf creates the engine, picks
 * the check by the engine's actual type and lists records only if that check found no problem. The
 * static check reads raw blocks through TBlockReader instead of the engine's own navigation, so a
 * bad link ends one walk while later steps still run on what was gathered.
 */
#include "storage/record_check.h"

#include <cctype>
#include <cstring>
#include <map>
#include <set>

#include "platform/byte_order.h"
#include "storage/block_format.h"
#include "storage/field_converter.h"
#include "storage/heap_check.h"
#include "storage/file_header_access.h"
#include "storage/record_engine_registry.h"

namespace halvo {

namespace {

// A block image of the file as the transaction sees it, or nullptr with the problem noted.
class TBlockReader {
 public:
  TBlockReader(ThvBlockAccess& access, ThvBaseTransaction* transaction, ThvRecordCheckReport& report)
      : access_(access), transaction_(transaction), report_(report) {
    const ThvBaseFile& file = access.File();
    // A transaction may have added blocks beyond the committed ones, so the larger count bounds
    // the block numbers. With 10 committed and 12 in the transaction the limit is 12 and block 11
    // is still valid; without a transaction it is 10.
    limit_ = transaction ? std::max(file.CommittedBlocks(), file.TransactionBlocks()) : file.CommittedBlocks();
  }
  uint32_t Limit() const { return limit_; }

  // A failed read becomes a problem plus an empty handle, so callers must test the handle before
  // using its data. A chain walk has to end there, because the link to the next block lies in the
  // unread one.
  ThvBlockHandle Read(uint32_t number) {
    try {
      return access_.Manager().ReadBlock(access_.File(), number, transaction_);
    } catch (const EhvBaseException& e) {
      report_.problems.push_back(Format("block %u: %s", number, e.what()));
      return {};
    }
  }

 private:
  ThvBlockAccess& access_;
  ThvBaseTransaction* transaction_;
  // The caller's own report, so read failures and the caller's findings stay in one list in the
  // order they were found.
  ThvRecordCheckReport& report_;
  uint32_t limit_;
};

std::string ValueText(const Variant& value) {
  if (value.IsNull()) return "NULL";
  if (value.IsByteArray()) {
    std::string hex = "$";
    for (uint8_t b : value.Bytes()) hex += Format("%02X", b);
    return hex;
  }
  if (value.IsStr()) {
    std::string bytes = value.AsString();
    std::string text = "\"";
    // The bytes are taken as unsigned because std::isprint is undefined for negative values. A
    // quote or backslash gets a backslash before it, and a byte 0A becomes the four characters
    // \x0A, so a value cannot break the report line.
    for (unsigned char c : bytes) {
      if (c == '"' || c == '\\') {
        text += '\\';
        text += static_cast<char>(c);
      } else if (std::isprint(c)) {
        text += static_cast<char>(c);
      } else {
        text += Format("\\x%02X", c);
      }
    }
    return text + "\"";
  }
  return value.AsString();
}

// The reference as block:slot.
std::string Ref(ThvRecordRef ref) { return Format("%u:%u", RecordRefBlock(ref), RecordRefSlot(ref)); }

}  // namespace

std::string RecordText(const ThvDataDictionary& dictionary, const ThvBaseTableDescriptor& table, const uint8_t* record) {
  // The field value code reads fields of a dictionary; a nested table is given as one.
  ThvDataDictionary view = dictionary;
  // Assigns just the descriptor part of the copy: the fields become those of the table while the
  // rest of the dictionary stays. The caller's dictionary is not changed.
  static_cast<ThvBaseTableDescriptor&>(view) = table;
  std::string text;
  for (int i = 0; i < table.FieldCount(); ++i) {
    const ThvFieldDescriptor& f = table.Field(i);
    std::string value;
    if (table.IsNull(record, i)) {
      value = "NULL";
    } else {
      try {
        value = ValueText(GetFieldValue(view, record, i));
      } catch (const Exception&) {
        // Interval and BLOB fields have no value of their own here: their bytes stand for them.
        const uint8_t* bytes = table.FieldData(record, i);
        value = "$";
        // Shows the full declared length, so an 8-byte field gives the dollar sign and 16 hex
        // digits.
        for (int32_t k = 0; k < f.length; ++k) value += Format("%02X", bytes[k]);
      }
    }
    if (!text.empty()) text += ' ';
    text += f.name + "=" + value;
  }
  return text;
}

// The steps build on each other: the section gives the chain's start, the first walk fills chain
// and with_free, and the later steps compare against those sets. If the first walk stops early the
// sets hold just the part it reached, so one broken link can bring several follow-up problems.
ThvRecordCheckReport CheckStaticRecords(ThvStaticRecordEngine& engine, ThvBaseTransaction* transaction) {
  ThvRecordCheckReport report;
  auto problem = [&](const std::string& text) { report.problems.push_back(text); };
  ThvBlockAccess& access = engine.Access();
  ThvBaseFile& file = access.File();
  const ThvStaticRecordGeometry& g = engine.Geometry();
  uint8_t section[recsec::kSize];
  try {
    auto header = access.Header(transaction, false);
    // Copied out because the header handle goes out of scope with the try block, while the
    // section's numbers are needed to the end. Without them there is no start for any walk, hence
    // the return on failure.
    std::memcpy(section, header->Data() + header->Section(engine.SectionName(), recsec::kSize, true, false),
                recsec::kSize);
  } catch (const EhvBaseException& e) {
    problem(std::string("record section: ") + e.what());
    return report;
  }
  TBlockReader reader(access, transaction, report);
  auto is_data_block = [&](const uint8_t* b, uint32_t number) {
    // The signature alone is not enough: the block must also carry its own number and belong to
    // this table, as other tables in the file may have data blocks too.
    return HasSignature(b, "HVDH") && BlockNumberOf(b) == number && file.Factory().OwnerOf(b, file) == access.Owner();
  };

  std::set<uint32_t> chain;
  std::set<uint32_t> with_free;
  uint32_t previous = 0;
  // The next number is set at the bottom of the body. An empty table has first block 0, so the
  // loop is skipped, previous stays 0 and the section's last block must be 0 as well.
  for (uint32_t number = GetU32(section + recsec::kFirst); number != 0;) {
    std::string at = Format("data block %u: ", number);
    // The limit is tested before the insert, and the insert both records the block and detects a
    // loop. A block that fails a later test is already in the set, so the final scan does not
    // report it again.
    if (number >= reader.Limit() || !chain.insert(number).second) {
      problem(at + "outside the file or seen before in the chain");
      break;
    }
    ThvBlockHandle block = reader.Read(number);
    if (!block) break;
    const uint8_t* b = block.Data();
    if (!is_data_block(b, number)) {
      problem(at + "is not a data block of this table");
      break;
    }
    ++report.data_blocks;
    // For a chain 3, 7 block 3 must link back to 0 and block 7 to 3. A wrong back link does not
    // end the walk, which follows the forward links.
    if (GetU32(b + recblock::kPrior) != previous)
      problem(at + Format("links back to block %u, the chain comes from %u", GetU32(b + recblock::kPrior), previous));
    uint32_t used = 0;
    // Slots count from 1 and bits from 0: slot 10 is bit 1 of byte 1. A set bit means the slot
    // holds a record.
    for (uint32_t s = 1; s <= g.slots; ++s) used += (b[recblock::kBitmap + (s - 1) / 8] >> ((s - 1) % 8)) & 1;
    // The bitmap is whole bytes, so bits can be left over: with 13 slots in 2 bytes, bits 13 to 15
    // must be clear.
    for (uint32_t bit = g.slots; bit < g.bitmap * 8; ++bit)
      if ((b[recblock::kBitmap + bit / 8] >> (bit % 8)) & 1) problem(at + Format("bitmap bit %u is past the last slot", bit));
    if (GetU16(b + recblock::kCount) != used)
      problem(at + Format("counts %u records, its bitmap %u", GetU16(b + recblock::kCount), used));
    std::set<uint32_t> free_chain;
    for (uint32_t s = GetU16(b + recblock::kFirstFreeSlot); s != 0;) {
      // Testing the slot number first keeps the read of the next link inside the slot area, and
      // the set limits the walk to one visit per slot.
      if (s > g.slots || !free_chain.insert(s).second) {
        problem(at + Format("free slot chain reaches slot %u (past the last slot or a loop)", s));
        break;
      }
      if ((b[recblock::kBitmap + (s - 1) / 8] >> ((s - 1) % 8)) & 1) problem(at + Format("free slot %u holds a record", s));
      // A free slot's first four bytes hold the number of the next free slot, with 0 as the end.
      s = GetU32(b + g.first_slot + (s - 1) * g.slot_size);
    }
    // Finds clear slots the chain leaves out: with 20 slots and 15 used it must hold 5.
    if (free_chain.size() != g.slots - used)
      problem(at + Format("%u slots are free, the free slot chain holds %zu", g.slots - used, free_chain.size()));
    // Decided by the head of the free slot chain, not by the bitmap.
    if (GetU16(b + recblock::kFirstFreeSlot) != 0) with_free.insert(number);
    // The totals come from the bitmap, so a wrong count in one block does not also upset the
    // comparison with the section.
    report.records += used;
    report.free_slots += g.slots - used;
    previous = number;
    number = GetU32(b + recblock::kNext);
  }
  if (GetU32(section + recsec::kLast) != previous)
    problem(Format("the section's last data block is %u, the chain ends at %u", GetU32(section + recsec::kLast), previous));

  std::set<uint32_t> free_blocks;
  for (uint32_t number = GetU32(section + recsec::kFirstFree); number != 0;) {
    std::string at = Format("data block %u: ", number);
    // Membership in the main chain also shows that the number is below the limit. The order of
    // this chain is free: blocks 9, 3 are fine beside a main chain 3, 7, 9.
    if (!chain.count(number) || !free_blocks.insert(number).second) {
      problem(at + "in the chain of blocks with a free slot, but not a data block of the chain or seen before");
      break;
    }
    if (!with_free.count(number)) problem(at + "in the chain of blocks with a free slot, but it has none");
    ThvBlockHandle block = reader.Read(number);
    if (!block) break;
    number = GetU32(block.Data() + recblock::kNextFree);
  }
  // The walk above looks for blocks that should not be listed; this loop looks for those left out.
  for (uint32_t number : with_free)
    if (!free_blocks.count(number)) problem(Format("data block %u: has a free slot but is not in the chain of such blocks", number));

  if (GetU32(section + recsec::kCount) != report.records)
    problem(Format("the section counts %u records, the blocks hold %llu", GetU32(section + recsec::kCount),
                   static_cast<unsigned long long>(report.records)));
  if (GetU32(section + recsec::kFreeSlots) != report.free_slots)
    problem(Format("the section counts %u free slots, the blocks have %llu", GetU32(section + recsec::kFreeSlots),
                   static_cast<unsigned long long>(report.free_slots)));

  // Block 0 is skipped because 0 marks the end of a chain and can never be in one.
  for (uint32_t number = 1; number < reader.Limit(); ++number) {
    if (chain.count(number)) continue;
    ThvBlockHandle block = reader.Read(number);
    if (block && is_data_block(block.Data(), number)) problem(Format("data block %u: not in the chain", number));
    if (number % 256 == 0) access.Manager().CheckBudget();  // a scan must not hold the whole file in memory
  }
  return report;
}

// A forward item stands for its record and the moved item it points to is not counted, so 10 plain
// items, 2 forward items and 2 moved ones make 12 records. Both sides are gathered before they are
// compared, as a forward item may come before or after its target.
ThvRecordCheckReport CheckVariableRecords(ThvVariableRecordEngine& engine, ThvBaseTransaction* transaction) {
  ThvRecordCheckReport report;
  auto problem = [&](const std::string& text) { report.problems.push_back(text); };
  ThvCachedHeapEngine& heap = engine.Heap();
  std::map<ThvHeapRef, ThvHeapRef> forwards;  // moved item -> the forward item that claims it
  std::set<ThvHeapRef> moved;
  try {
    for (ThvHeapRef ref = heap.Next(transaction, 0); ref != 0; ref = heap.Next(transaction, ref)) {
      ThvHeapItem item = heap.Read(transaction, ref);
      // The length is tested before the flag byte is read; an item that is too short is neither
      // counted nor matched.
      if (item.Length() < recitem::kMinLength) {
        problem(Format("item %s: %u bytes, shorter than any record item", Ref(ref).c_str(), item.Length()));
        continue;
      }
      uint8_t flags = item.Data()[0];
      if (flags & recitem::kMoved) {
        moved.insert(ref);
        continue;
      }
      ++report.records;
      if (flags & recitem::kForward) {
        ThvHeapRef target = GetU64(item.Data() + 1);
        // emplace keeps the first claimant, so the message can name both items.
        if (!forwards.emplace(target, ref).second)
          problem(Format("items %s and %s forward to the same item", Ref(forwards[target]).c_str(), Ref(ref).c_str()));
      }
    }
  } catch (const EhvBaseException& e) {
    problem(std::string("records: ") + e.what());
    // After a broken walk both collections may be incomplete, and comparing them would report
    // false mismatches.
    return report;
  }
  for (const auto& [target, from] : forwards)
    if (!moved.count(target)) problem(Format("item %s forwards to %s, which is not a moved record", Ref(from).c_str(), Ref(target).c_str()));
  for (ThvHeapRef ref : moved)
    if (!forwards.count(ref)) problem(Format("moved record %s is claimed by no forward item", Ref(ref).c_str()));
  try {
    uint32_t counted = engine.RecordCount(transaction);
    if (counted != report.records)
      problem(Format("the section counts %u records, the heap holds %llu", counted,
                     static_cast<unsigned long long>(report.records)));
  } catch (const EhvBaseException& e) {
    problem(std::string("record section: ") + e.what());
  }
  return report;
}

namespace {

void CheckRecordsOf(ThvBlockAccess& access, const ThvDataDictionary& dictionary, const ThvBaseTableDescriptor& table,
                    const std::string& name, ThvTableReport& report) {
  if (table.record && table.record->file_number != 0) {
    report.lines.push_back(name + ": records lie in another file");
    return;
  }
  std::unique_ptr<ThvBaseRecordEngine> engine;
  ThvRecordCheckReport check;
  try {
    engine = CreateRecordEngine(access, dictionary, &table);
    // The count is discarded; the call makes a section that cannot be read fail here, before the
    // checks start.
    engine->RecordCount(nullptr);
  } catch (const EhvBaseException& e) {
    report.problems.push_back(name + ": " + e.what());  // a missing section too: every table is made with one
    return;
  }
  // An engine of neither type gets no structure check, but its records are still listed below.
  if (auto* fixed = dynamic_cast<ThvStaticRecordEngine*>(engine.get())) {
    check = CheckStaticRecords(*fixed);
    report.lines.push_back(Format("%s: %llu records in %u data blocks, %u slots of %u bytes per block", name.c_str(),
                                  static_cast<unsigned long long>(check.records), check.data_blocks,
                                  fixed->Geometry().slots, fixed->Geometry().slot_size));
  } else if (auto* variable = dynamic_cast<ThvVariableRecordEngine*>(engine.get())) {
    check = CheckVariableRecords(*variable);
    report.lines.push_back(Format("%s: %llu records in the heap", name.c_str(), static_cast<unsigned long long>(check.records)));
    if (access.Owner() != kMainOwner) {  // the main table's heap is checked with the other heaps
      ThvHeapCheckReport heap = CheckHeap(access, variable->Heap().Handler());
      for (const std::string& problem : heap.problems) check.problems.push_back("heap: " + problem);
    }
  }
  for (const std::string& problem : check.problems) report.problems.push_back(name + ": " + problem);
  if (!check.problems.empty()) return;  // a damaged structure is not walked
  size_t listed = 0;
  uint64_t total = 0;
  try {
    // Without a transaction nothing is written back. The callback returns 0 because another value
    // would raise, and it goes on counting past the listing limit: 1500 records give 1000 lines
    // and a note of 500 more.
    engine->VisitRecords(nullptr, [&](uint8_t* record, ThvRecordRef ref) {
      if (listed < kListedRecords) {
        report.lines.push_back("  record " + Ref(ref) + "  " + RecordText(dictionary, table, record));
        ++listed;
      }
      ++total;
      return 0;
    });
  } catch (const EhvBaseException& e) {
    report.problems.push_back(name + ": " + e.what());
  }
  if (total > listed) report.lines.push_back(Format("  ... and %llu more records", static_cast<unsigned long long>(total - listed)));
}

void CheckNestedRecords(ThvBlockAccess& main, const ThvDataDictionary& dictionary, const ThvBaseTableDescriptor& table,
                        const std::string& path, ThvTableReport& report) {
  if (!table.tables) return;
  for (const ThvNestedTableDescriptor& nested : table.tables->tables) {
    // Built on the main table's access at every depth, not on the parent table's. It outlives the
    // engine, which CheckRecordsOf destroys before it returns.
    ThvBlockAccess access(main.File(), main.Manager(), nested.OwnerId(), &main);
    std::string name = path + "/" + nested.name;
    CheckRecordsOf(access, dictionary, nested, "records of " + name, report);
    CheckNestedRecords(main, dictionary, nested, name, report);
  }
}

}  // namespace

void CheckTableRecords(ThvBaseFile& file, ThvBufferManager& manager, const ThvDataDictionary& dictionary,
                       ThvTableReport& report) {
  ThvBlockAccess access(file, manager);
  // The dictionary is passed twice because it is itself the descriptor of the main table.
  CheckRecordsOf(access, dictionary, dictionary, "records", report);
  CheckNestedRecords(access, dictionary, dictionary, "", report);
}

}  // namespace halvo
