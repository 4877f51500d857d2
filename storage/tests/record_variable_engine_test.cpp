/*
 * Checks how records of varying length are kept as compressed heap items, from the descriptor
 * checks made before a table exists to inserts, updates, deletes and scans on a real one.
 * Full-length row images go in, the raw items are looked at in the heap, and the images read back
 * are compared with what was stored. The fixture makes its table with Smart compression, and the
 * references that inserts return tie the steps together. A reference must keep working when its
 * item moves to another block, and must be refused once the record is gone.
 */
#include "storage/record_variable_engine.h"

#include <gtest/gtest.h>

#include "record_fixture.h"
#include "storage/field_converter.h"
#include "storage/heap_check.h"
#include "storage/heap_header_handler.h"

namespace halvo {
namespace {

using testing_support::CodeOf;

// The tests address these fields by position, Id as 0 and Text as 1. A Text of up to 3000
// characters lets one row take most of a 4096-byte block. A null compression is passed for records
// stored without any.
ThvDataDictionary VariableDictionary(const char* compression) {
  ThvDataDictionary d;
  d.AddField("Id", "", ThvFieldType::hvtInt32);
  d.AddField("Text", "", ThvFieldType::hvtNullString, 3000);
  testing_support::UseVariableRecords(*d.record, compression);
  return d;
}

TEST(VariableRecordDescriptor, IsCheckedBeforeATableIsMade) {
  struct {
    const char* what;
    void (*change)(ThvDataDictionary&);
    int32_t code;
    const char* message;
  } cases[] = {
      {"a plain record descriptor", [](ThvDataDictionary& d) { d.record->class_name = "ThvBaseRecordDescriptor"; },
       hverr::kInvalidDescriptor, "Record descriptor must be a ThvHeapRecordDescriptor is required"},
      {"no heap descriptor", [](ThvDataDictionary& d) { d.record->heap.reset(); }, hverr::kInvalidDescriptor,
       "A HeapDescriptor is required"},
      {"an unknown compression", [](ThvDataDictionary& d) { d.record->compression_engine = "Tight"; },
       hverr::kUnknownEngine, "Unknown RecordCompression engine: \"Tight\""},
      {"an unknown record engine", [](ThvDataDictionary& d) { d.record->engine = "Elastic"; }, hverr::kUnknownEngine,
       "Unknown Record engine: \"Elastic\""},
  };
  // Each case starts from a new, valid dictionary, so the one change it makes is the sole reason
  // for the refusal.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ThvDataDictionary d = VariableDictionary("Smart");
    c.change(d);
    std::string message;
    EXPECT_EQ(CodeOf([&] { PrepareRecordDictionary(d); }, &message), c.code);
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
  }
}

TEST(VariableRecordBlockSize, TheHeapMustHoldTheLongestStoredRecord) {
  // With its flag byte a 4060-byte record needs 4061 bytes, one more than a 4096-byte block can
  // hold, so the block doubles to 8192. Under Smart the same record needs 4060 - 4 + 1 + 1 = 4058
  // bytes and stays in 4096. The last record fits no block size and is refused.
  struct {
    int32_t record;
    const char* compression;
    int32_t block_size, code;
  } cases[] = {
      {4056, nullptr, 4096, 0},  // flag byte + 4056 = 4060, the largest item of a 4096-byte block
      {4060, nullptr, 8192, 0},
      {4060, "Smart", 4096, 0},  // Smart keeps one byte of null flags instead of the 4-byte word
      {65496, nullptr, 65536, 0},
      {65500, nullptr, 4096, hverr::kMaxRecordSize},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    ThvDataDictionary d = VariableDictionary(c.compression);
    // The higher index goes first, so that index 0 is still valid for the second removal.
    d.RemoveField(1);
    d.RemoveField(0);
    // The 4 bytes taken off are the word of null flags, which counts towards the record length
    // asserted next.
    d.AddField("Data", "", ThvFieldType::hvtByteArray, c.record - 4);
    ASSERT_EQ(d.RecordLength(), c.record);
    EXPECT_EQ(CodeOf([&] { PrepareRecordDictionary(d); }), c.code);
    // This is checked in the failing case too: a refused dictionary must not be left with an
    // enlarged block size.
    EXPECT_EQ(d.files[0].block_size, c.block_size);
  }
}

class VariableRecordEngineTest : public testing_support::RecordTableFixture {
 protected:
  void SetUp() override {
    RecordTableFixture::SetUp();
    CreateTable(VariableDictionary("Smart"));
  }
  std::vector<uint8_t> Row(int32_t id, const std::string& text) {
    std::vector<uint8_t> image(static_cast<size_t>(dictionary_.RecordLength()), 0);
    PutFieldValue(dictionary_, image.data(), 0, id);
    // An empty text is stored as null, so a row with an empty but non-null Text cannot be made
    // with this helper.
    PutFieldValue(dictionary_, image.data(), 1, text.empty() ? Variant::Null() : Variant(text));
    return image;
  }
  ThvRecordRef Insert(const std::vector<uint8_t>& image) { return InsertCommitted(image); }
  // Runs the change in a transaction of its own and ends it on the engine after the commit, so the
  // new state is committed when the helper returns.
  void Update(ThvRecordRef ref, const std::vector<uint8_t>& image) {
    ThvBaseTransaction transaction(manager_, false);
    engine_->Update(transaction, ref, image.data());
    manager_.Commit(transaction, true);
    engine_->EndTransaction();
  }
  // Casting to a reference throws if the table was opened with another engine, so a wrong setup
  // fails here and not in a later comparison.
  ThvVariableRecordEngine& Variable() { return dynamic_cast<ThvVariableRecordEngine&>(*engine_); }
  // Returns the bytes stored at the reference itself. For a record that has moved, that is the
  // forwarding item and not the record's content. The bytes are copied, so the result does not
  // depend on the heap item staying loaded.
  std::vector<uint8_t> Item(ThvRecordRef ref) {
    ThvHeapItem item = Variable().Heap().Read(nullptr, ref);
    return std::vector<uint8_t>(item.Data(), item.Data() + item.Length());
  }
  void ExpectHeapConsistent() {
    ThvVariableRecordHeapHeaderHandler handler;
    ThvHeapCheckReport report = CheckHeap(*access_, handler);
    EXPECT_TRUE(report.problems.empty()) << ::testing::PrintToString(report.problems);
  }
};

TEST_F(VariableRecordEngineTest, StoresCompressedItemsWithAFlagByte) {
  ThvRecordRef ref = Insert(Row(7, "abc"));
  // In order: flag byte 0, one byte of null flags with none set, Id 7 in four bytes with the
  // lowest first, then the text with its closing zero, 10 bytes in all.
  EXPECT_EQ(Item(ref), (std::vector<uint8_t>{0, 0, 7, 0, 0, 0, 'a', 'b', 'c', 0}));
  // Both fields null: one byte of null flags, padded to 9 with its length in the last byte.
  std::vector<uint8_t> empty(static_cast<size_t>(dictionary_.RecordLength()), 0);
  dictionary_.SetNull(empty.data(), 0, true);
  dictionary_.SetNull(empty.data(), 1, true);
  ThvRecordRef padded = Insert(empty);
  // The 3 is bits 0 and 1, one for each null field. Six zeros and the length 1 follow. Nine bytes
  // are what a flag byte and a 64-bit forwarding reference take, so even the smallest item leaves
  // room for one.
  EXPECT_EQ(Item(padded), (std::vector<uint8_t>{recitem::kPadded, 3, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(ReadImage(padded), empty);
  EXPECT_EQ(ReadImage(ref), Row(7, "abc"));
  EXPECT_EQ(engine_->RecordCount(nullptr), 2u);
  Reopen();
  EXPECT_EQ(ReadImage(padded), empty);
  EXPECT_EQ(Walk(true), (std::vector<ThvRecordRef>{ref, padded}));
}

TEST_F(VariableRecordEngineTest, ARecordThatOutgrowsItsBlockKeepsItsReference) {
  std::vector<ThvRecordRef> refs;
  for (int i = 0; i < 3; ++i) refs.push_back(Insert(Row(i, std::string(1200, static_cast<char>('a' + i)))));
  ASSERT_EQ(RecordRefBlock(refs[0]), RecordRefBlock(refs[2]));  // three fill one 4096-byte block
  // An item of this table is its text plus 7 bytes: flag, null flags, four bytes of Id and the
  // closing zero. The new one takes 2907 bytes and its two neighbours 1207 each, 5321 together, so
  // it has to leave the block.
  Update(refs[1], Row(1, std::string(2900, 'x')));
  EXPECT_EQ(Item(refs[1])[0], recitem::kForward);
  EXPECT_EQ(ReadImage(refs[1]), Row(1, std::string(2900, 'x')));
  EXPECT_EQ(Walk(true), refs);  // the moved item is not a record of its own
  std::vector<ThvRecordRef> backward(refs.rbegin(), refs.rend());
  EXPECT_EQ(Walk(false), backward);
  // The item left at home holds its flag byte and then the 64-bit reference of the item that now
  // has the content. That target must be refused as a record reference, or the same record could
  // be reached under two references.
  ThvHeapRef target = GetU64(Item(refs[1]).data() + 1);
  EXPECT_EQ(CodeOf([&] { ReadImage(target); }), hverr::kInvalidRecordReference);
  ExpectHeapConsistent();

  // Growing again moves it on; shrinking brings it home.
  Update(refs[1], Row(1, std::string(2950, 'y')));
  EXPECT_EQ(ReadImage(refs[1]), Row(1, std::string(2950, 'y')));
  Update(refs[1], Row(1, "home"));
  EXPECT_EQ(Item(refs[1])[0], 0);
  EXPECT_EQ(ReadImage(refs[1]), Row(1, "home"));
  EXPECT_EQ(Walk(true), refs);
  ExpectHeapConsistent();

  // Moves one record out again, so that the deletes below meet both a forwarded record and records
  // stored at home.
  Update(refs[0], Row(0, std::string(3000, 'z')));
  ThvBaseTransaction transaction(manager_, false);
  for (ThvRecordRef ref : refs) engine_->Delete(transaction, ref);
  manager_.Commit(transaction, true);
  engine_->EndTransaction();
  EXPECT_EQ(engine_->RecordCount(nullptr), 0u);
  EXPECT_EQ(Walk(true), std::vector<ThvRecordRef>{});
  ThvVariableRecordHeapHeaderHandler handler;
  ThvHeapCheckReport report = CheckHeap(*access_, handler);
  EXPECT_EQ(report.live_items, 0u);  // the moved item went with its record
  EXPECT_TRUE(report.problems.empty());
}

TEST_F(VariableRecordEngineTest, BadReferencesAreRefusedWithTheirCodes) {
  ThvRecordRef kept = Insert(Row(1, "kept"));
  ThvRecordRef deleted = Insert(Row(2, "gone"));
  DeleteCommitted(deleted);
  ThvRecordRef alone = Insert(Row(3, std::string(3000, 'q')));  // a block of its own
  DeleteCommitted(alone);                                        // which the heap frees
  // Read, Delete and Update must all give the listed code, so each kind of bad reference is
  // recognised before anything is changed.
  struct {
    const char* what;
    ThvRecordRef ref;
    int32_t code;
  } cases[] = {
      {"a deleted record", deleted, hverr::kRecordDeleted},
      {"a record whose block was freed", alone, hverr::kRecordDeleted},
      {"slot 0", MakeRecordRef(RecordRefBlock(kept), 0), hverr::kInvalidRecordReference},
      {"a block past the file", MakeRecordRef(9000, 1), hverr::kBadBlockNumber},
      {"the dictionary's stream block", MakeRecordRef(1, 1), hverr::kNotHeapBlock},
  };
  std::vector<uint8_t> image(static_cast<size_t>(dictionary_.RecordLength()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string message;
    EXPECT_EQ(CodeOf([&] { engine_->Read(nullptr, c.ref, image.data()); }, &message), c.code);
    // For a deleted record the message must also name the reference that was asked for.
    if (c.code == hverr::kRecordDeleted) {
      EXPECT_NE(message.find(Format("ref %llu]", static_cast<unsigned long long>(c.ref))), std::string::npos);
    }
    // Each case gets its own transaction and rolls it back, so nothing carries over to the next
    // one.
    ThvBaseTransaction transaction(manager_, false);
    EXPECT_EQ(CodeOf([&] { engine_->Delete(transaction, c.ref); }), c.code);
    EXPECT_EQ(CodeOf([&] { engine_->Update(transaction, c.ref, image.data()); }), c.code);
    manager_.RollbackAll(transaction);
    engine_->EndTransaction();
  }
  // One record left, with its content intact, shows that the refused calls had no effect.
  EXPECT_EQ(engine_->RecordCount(nullptr), 1u);
  EXPECT_EQ(ReadImage(kept), Row(1, "kept"));
}

TEST_F(VariableRecordEngineTest, FindsTheRecordsOfARawBlockImageAndVisitsInPlace) {
  std::vector<ThvRecordRef> refs;
  for (int i = 0; i < 4; ++i) refs.push_back(Insert(Row(i, std::string(10 + i, 'r'))));
  DeleteCommitted(refs[1]);
  uint32_t block = RecordRefBlock(refs[0]);
  // These are the bytes in the file system, read past the buffer manager, so the scan works on a
  // block image that no buffer holds for it.
  std::vector<uint8_t> disk = fs_.Contents(kPath);
  std::vector<ThvRecordRef> found;
  EXPECT_TRUE(engine_->ScanBlockImage(disk.data() + block * 4096, block, [&](const uint8_t* record, ThvRecordRef ref) {
    found.push_back(ref);
    EXPECT_EQ(std::vector<uint8_t>(record, record + dictionary_.RecordLength()), ReadImage(ref));
  }));
  EXPECT_EQ(found, (std::vector<ThvRecordRef>{refs[0], refs[2], refs[3]}));
  // Block 1 belongs to the dictionary's stream. The scan reports by its result that this is not a
  // block of records.
  EXPECT_FALSE(engine_->ScanBlockImage(disk.data() + 4096, 1, [](const uint8_t*, ThvRecordRef) {}));

  ThvBaseTransaction transaction(manager_, false);
  // The callback edits the image it is handed, and the engine stores the change under the same
  // reference. The walk below must still give each record once and in the old order.
  engine_->VisitRecords(&transaction, [&](uint8_t* record, ThvRecordRef ref) {
    if (ref == refs[2]) PutFieldValue(dictionary_, record, 1, std::string(3000, 'w'));  // grows out of the block
    return 0;
  });
  manager_.Commit(transaction, true);
  engine_->EndTransaction();
  EXPECT_EQ(ReadImage(refs[2]), Row(2, std::string(3000, 'w')));
  EXPECT_EQ(Walk(true), (std::vector<ThvRecordRef>{refs[0], refs[2], refs[3]}));
  ExpectHeapConsistent();
}

}  // namespace
}  // namespace halvo
