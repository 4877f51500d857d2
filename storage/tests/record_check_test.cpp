/*
 * Checks the consistency checker for record storage, for tables with fixed slots and for tables
 * with variable records in a heap. The tests fill a table through the fixture and first require a
 * clean report with the right counts. They then overwrite chosen bytes of the closed file, reopen
 * it and look for the matching problem text. The inspector's listing is compared with the same
 * tables.
 */
#include "storage/record_check.h"

#include <gtest/gtest.h>

#include "record_fixture.h"
#include "storage/field_converter.h"
#include "storage/file_header_access.h"

namespace halvo {
namespace {

using testing_support::HasText;
using testing_support::U16Bytes;
using testing_support::U32Bytes;

// The same two fields serve both engines; the flag only switches the record section to variable,
// compressed records.
ThvDataDictionary PeopleDictionary(bool variable) {
  ThvDataDictionary d;
  d.AddField("Id", "", ThvFieldType::hvtInt32);
  d.AddField("Name", "", ThvFieldType::hvtNullString, 200);
  if (variable) testing_support::UseVariableRecords(*d.record, "Smart");
  return d;
}

class RecordCheckTest : public testing_support::RecordTableFixture {
 protected:
  // A null pointer for the name stores a null field, which is different from an empty text.
  std::vector<uint8_t> Person(int32_t id, const char* name) {
    std::vector<uint8_t> image(static_cast<size_t>(dictionary_.RecordLength()), 0);
    PutFieldValue(dictionary_, image.data(), 0, id);
    PutFieldValue(dictionary_, image.data(), 1, name ? Variant(name) : Variant::Null());
    return image;
  }
  // Closes the table, changes bytes on disk and opens it again.
  void Poke(int64_t offset, const std::vector<uint8_t>& bytes) {
    // The table is closed around the write, so the check that follows works on the bytes in the
    // file and not on state the open engine held.
    Close();
    auto raw = fs_.Open(kPath, {TFileAccess::faReadWrite, TFileShare::fsDenyNone, false, false});
    raw->WriteAt(offset, bytes.data(), static_cast<int64_t>(bytes.size()));
    // Releases the raw handle before the table is opened again.
    raw.reset();
    Reopen();
  }
  // Gives the position of the record section within the file. The size must suit the engine: the
  // static test passes 20, the variable one 24.
  uint32_t SectionOffset(uint32_t size) {
    return access_->Header(nullptr, false)->Section("Record", size, true, false);
  }
  std::vector<std::string> Problems() {
    // The pointer cast yields null for the other engine, which selects the branch. The reference
    // cast below would throw std::bad_cast if the engine were neither kind.
    if (auto* s = dynamic_cast<ThvStaticRecordEngine*>(engine_.get())) return CheckStaticRecords(*s).problems;
    return CheckVariableRecords(dynamic_cast<ThvVariableRecordEngine&>(*engine_)).problems;
  }
  ThvVariableRecordEngine& Variable() { return dynamic_cast<ThvVariableRecordEngine&>(*engine_); }
};

TEST_F(RecordCheckTest, TheInspectorListsTheRecordsOfASoundTable) {
  CreateTable(PeopleDictionary(false));
  std::vector<ThvRecordRef> refs;
  // Every third name is null, starting with record 0. The others contain quotes, so the listing
  // has to escape them.
  for (int32_t i = 0; i < 40; ++i) refs.push_back(InsertCommitted(Person(i, i % 3 ? "Ann \"A\"" : nullptr)));
  DeleteCommitted(refs[5]);
  DeleteCommitted(refs[21]);
  ThvRecordCheckReport check = CheckStaticRecords(dynamic_cast<ThvStaticRecordEngine&>(*engine_));
  EXPECT_TRUE(check.problems.empty()) << ::testing::PrintToString(check.problems);
  EXPECT_EQ(check.records, 38u);
  // A block of 4096 bytes has room for 19 slots (19 * 212 = 4028), so 40 records fill two blocks
  // and put 2 in a third. The deletions empty no block.
  EXPECT_EQ(check.data_blocks, 3u);  // 19 slots of 212 bytes per block

  ThvTableReport report = Inspect();
  EXPECT_TRUE(report.problems.empty()) << ::testing::PrintToString(report.problems);
  EXPECT_TRUE(HasText(report.lines, "records: 38 records in 3 data blocks, 19 slots of 212 bytes per block"))
      << ::testing::PrintToString(report.lines);
  std::string first = "  record " + Format("%u:1", RecordRefBlock(refs[0])) + "  Id=0 Name=NULL";
  std::string second = "  record " + Format("%u:2", RecordRefBlock(refs[1])) + "  Id=1 Name=\"Ann \\\"A\\\"\"";
  EXPECT_TRUE(HasText(report.lines, first)) << first;
  EXPECT_TRUE(HasText(report.lines, second)) << second;
  EXPECT_FALSE(
      HasText(report.lines, Format("record %u:%u ", RecordRefBlock(refs[5]), RecordRefSlot(refs[5]))));
}

TEST_F(RecordCheckTest, DamageToTheStaticStructureIsFound) {
  CreateTable(PeopleDictionary(false));
  std::vector<ThvRecordRef> refs;
  for (int32_t i = 0; i < 45; ++i) refs.push_back(InsertCommitted(Person(i, "x")));  // 19 + 19 + 7
  DeleteCommitted(refs[3]);
  // Blocks a, b and c are chained in this order. After the deletion a holds 18 records, b is full
  // with 19 and c holds 7, which makes 44 records and 13 free slots.
  uint32_t a = RecordRefBlock(refs[0]), b = RecordRefBlock(refs[19]), c = RecordRefBlock(refs[44]);
  uint32_t section = SectionOffset(20);
  // A copy of the whole sound file, written back before each case so that damages do not add up.
  const std::vector<uint8_t> good = fs_.Contents(kPath);
  // The block number is widened before the multiplication, because 32 bits would overflow from
  // block 1,048,576 on.
  auto at = [](uint32_t block, uint32_t offset) { return static_cast<int64_t>(block) * 4096 + offset; };
  // Each case breaks one rule and names a fragment of the expected message. 0xFE clears the lowest
  // bit of b's bitmap while its count stays 19. A next link of 0 in b ends the chain early, so c
  // is never reached. The third bitmap byte covers bits 16 to 23, but 19 slots use bits up to 18
  // only.
  struct {
    const char* what;
    int64_t offset;
    std::vector<uint8_t> bytes;
    const char* problem;
  } cases[] = {
      {"a record's bit cleared", at(b, recblock::kBitmap), {0xFE}, "counts 19 records, its bitmap 18"},
      {"a wrong back link", at(c, recblock::kPrior), U32Bytes(a), "links back to block"},
      {"the record count", section + recsec::kCount, U32Bytes(7),
       "the section counts 7 records, the blocks hold 44"},
      {"the free slot count", section + recsec::kFreeSlots, U32Bytes(2), "the section counts 2 free slots"},
      {"a free slot chain into a record", at(c, recblock::kFirstFreeSlot), U16Bytes(1),
       "free slot 1 holds a record"},
      {"a full block in the free chain", section + recsec::kFirstFree, U32Bytes(b), "but it has none"},
      {"the last block", section + recsec::kLast, U32Bytes(b), "the section's last data block is"},
      {"a block cut off the chain", at(b, recblock::kNext), U32Bytes(0), "not in the chain"},
      {"a loop", at(c, recblock::kNext), U32Bytes(a), "seen before in the chain"},
      {"a bit past the last slot", at(a, recblock::kBitmap + 2), {0xFF}, "past the last slot"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    Poke(0, good);
    Poke(k.offset, k.bytes);
    std::vector<std::string> problems = Problems();
    EXPECT_TRUE(HasText(problems, k.problem)) << ::testing::PrintToString(problems);
  }
  // With the sound bytes back the problems must be gone, so the messages above came from the
  // changed bytes.
  Poke(0, good);
  EXPECT_TRUE(Problems().empty());
}

TEST_F(RecordCheckTest, TheVariableEngineIsCheckedThroughItsForwardItems) {
  CreateTable(PeopleDictionary(true));
  std::vector<ThvRecordRef> refs;
  // About 84 records fill a block, so the grown record must move.
  for (int32_t i = 0; i < 90; ++i) refs.push_back(InsertCommitted(Person(i, "a name of some length, to fill blocks")));
  ThvBaseTransaction transaction(manager_, false);
  // The name grows to 199 characters, which no longer fits in the filled block. The temporary
  // string lives until the end of the statement, so its pointer stays valid for Person.
  engine_->Update(transaction, refs[2], Person(2, std::string(199, 'g').c_str()).data());
  manager_.Commit(transaction, true);
  engine_->EndTransaction();
  ThvRecordCheckReport check = CheckVariableRecords(dynamic_cast<ThvVariableRecordEngine&>(*engine_));
  EXPECT_TRUE(check.problems.empty()) << ::testing::PrintToString(check.problems);
  EXPECT_EQ(check.records, 90u);
  // The record keeps its reference: its old place now holds a forward item leading to the new one.
  // The checker must count the pair as one record, hence 90 and not 91.
  EXPECT_EQ(Variable().Heap().Read(nullptr, refs[2]).Data()[0], recitem::kForward);

  ThvTableReport report = Inspect();
  EXPECT_TRUE(report.problems.empty()) << ::testing::PrintToString(report.problems);
  EXPECT_TRUE(HasText(report.lines, "records: 90 records in the heap"));
  EXPECT_TRUE(HasText(report.lines, "Id=2 Name=\"ggg"));

  uint32_t section = SectionOffset(24);
  // The record count is the first value of the section, so this claims one record more than the
  // heap has.
  Poke(section + 0, U32Bytes(91));
  EXPECT_TRUE(HasText(Problems(), "the section counts 91 records, the heap holds 90"));
}

}  // namespace
}  // namespace halvo
