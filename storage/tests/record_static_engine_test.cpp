/*
 * Tests the record engine that keeps records of one length in numbered slots of data blocks.
 * Geometry and block size are checked as plain calculations; the other tests create tables in the
 * fault-injecting file system, with record lengths that give a known number of slots per block.
 * Records are stored through transactions, and the results are compared with the references handed
 * out, with header and block fields, or with the raw bytes of the file. A reference combines a
 * block number and a slot counted from 1, so many expected values follow from the insertion order
 * alone.
 */
#include "storage/record_static_engine.h"

#include <gtest/gtest.h>

#include <set>

#include "record_fixture.h"
#include "storage/file_header_access.h"

namespace halvo {
namespace {

using testing_support::CodeOf;
using testing_support::DictionaryOfLength;

// Worked example for 4092 and 100: 40 slots need a 5-byte bitmap after the 32-byte block header,
// which leaves 4055 bytes, or 101 for each slot, cut to 100. The slots end where the usable size
// ends, so the first begins at 4092 - 40 * 100 = 92.
TEST(StaticRecordGeometry, SlotsBitmapAndSlotSize) {
  struct {
    uint32_t usable, record;
    uint32_t slots, bitmap, slot_size, first_slot;
  } cases[] = {
      {4092, 100, 40, 5, 100, 92},          // 101 is cut to 100; clearing bit 2 would give 96
      {4092, 8, 499, 63, 8, 100},
      {8188, 1000, 8, 1, 1008, 124},        // 1019 -> 1018 -> 1016 -> 1008; bit 4 would give 992
      {65532, 65496, 1, 1, 65496, 36},
      {65532, 65499, 1, 1, 65499, 33},      // clearing bit 0 would go below the record
      {4092, 4056, 1, 1, 4056, 36},
      {4092, 4060, 0, 0, 0, 0},             // r + 33 fits 4096, but the owner field leaves no room for a slot
  };
  for (const auto& c : cases) {
    ThvStaticRecordGeometry g = StaticRecordGeometry(c.usable, c.record);
    SCOPED_TRACE(::testing::Message() << "usable " << c.usable << ", record " << c.record);
    EXPECT_EQ(g.slots, c.slots);
    EXPECT_EQ(g.bitmap, c.bitmap);
    EXPECT_EQ(g.slot_size, c.slot_size);
    EXPECT_EQ(g.first_slot, c.first_slot);
    if (g.slots > 0) {
      // The slots must not overlap the header and the bitmap behind it; record length 65499 is the
      // tight case, where both meet at 33.
      EXPECT_GE(g.first_slot, 32 + g.bitmap);
    }
  }
}

// The block size chosen for a new table is the smallest whose usable size holds one slot.
TEST(StaticRecordBlockSize, SmallestThatHoldsOneRecord) {
  // One slot needs 32 header bytes, 1 bitmap byte and the record, out of 4092 usable bytes in a
  // 4096-byte block: 4056 + 33 = 4089 fits, 4060 + 33 = 4093 does not. For the largest block, with
  // 65532 usable bytes, the limit lies between 65496 and 65500.
  struct {
    int32_t record, block_size_before, block_size, code;
  } cases[] = {
      {100, 4096, 4096, 0},
      {4056, 4096, 4096, 0},
      {4060, 4096, 8192, 0},     // the 4-byte owner field of 2.x files counts
      {100, 16384, 16384, 0},    // a larger block size is kept
      {65496, 4096, 65536, 0},
      {65500, 4096, 4096, hverr::kMaxRecordSize},
      {65504, 4096, 4096, hverr::kMaxRecordSize},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    ThvDataDictionary d = DictionaryOfLength(c.record);
    ASSERT_EQ(d.RecordLength(), c.record);
    d.files[0].block_size = c.block_size_before;
    EXPECT_EQ(CodeOf([&] { ThvStaticRecordEngine::PrepareDictionary(d, d); }), c.code);
    EXPECT_EQ(d.files[0].block_size, c.block_size);
  }
}

// Uses a table of 100-byte records, which gives 40 slots in a block of 4096 bytes; the counts and
// slot numbers in the tests of this class rest on that.
class StaticRecordEngineTest : public testing_support::RecordTableFixture {
 protected:
  void SetUp() override {
    RecordTableFixture::SetUp();
    CreateTable(DictionaryOfLength(100));
  }
  ThvStaticRecordEngine& Static() { return dynamic_cast<ThvStaticRecordEngine&>(*engine_); }
  uint32_t SectionU32(uint32_t field) {
    auto header = access_->Header(nullptr, false);
    return GetU32(header->Data() + header->Section("Record", 20, true, false) + field);
  }
  // The value is copied out before the temporary returned by ReadBlock is destroyed at the end of
  // the statement.
  uint32_t BlockU32(uint32_t block, uint32_t field) {
    return GetU32(manager_.ReadBlock(*file_, block, nullptr).Data() + field);
  }
  uint16_t BlockU16(uint32_t block, uint32_t field) {
    return GetU16(manager_.ReadBlock(*file_, block, nullptr).Data() + field);
  }
};

TEST_F(StaticRecordEngineTest, LaysOutItsBlocksAsDocumented) {
  EXPECT_EQ(file_->BlockSize(), 4096u);
  EXPECT_EQ(Static().Geometry().slots, 40u);
  std::vector<ThvRecordRef> refs;
  // 41 records are one more than a block holds, so the last one opens a second block.
  for (uint32_t i = 0; i < 41; ++i) refs.push_back(InsertCommitted(Image(i)));
  uint32_t first = RecordRefBlock(refs[0]);
  uint32_t second = RecordRefBlock(refs[40]);
  for (uint32_t i = 0; i < 40; ++i) EXPECT_EQ(refs[i], MakeRecordRef(first, i + 1));
  EXPECT_EQ(refs[40], MakeRecordRef(second, 1));

  Reopen();
  EXPECT_EQ(engine_->RecordCount(nullptr), 41u);
  EXPECT_EQ(SectionU32(recsec::kFirst), first);
  EXPECT_EQ(SectionU32(recsec::kLast), second);
  EXPECT_EQ(SectionU32(recsec::kFreeSlots), 39u);
  EXPECT_EQ(SectionU32(recsec::kFirstFree), second);
  std::vector<uint8_t> disk = fs_.Contents(kPath);
  const uint8_t* a = disk.data() + first * 4096;
  EXPECT_EQ(BlockSignature(a), "HVDH");
  EXPECT_EQ(GetU32(a + recblock::kNext), second);
  EXPECT_EQ(GetU32(a + recblock::kPrior), 0u);
  EXPECT_EQ(GetU32(a + recblock::kNextFree), 0u);
  EXPECT_EQ(GetU16(a + recblock::kFirstFreeSlot), 0u);
  EXPECT_EQ(GetU16(a + recblock::kCount), 40u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(a[32 + i], 0xFF);
  // Slot n starts at 92 + (n - 1) * 100, so slot 40 takes bytes 3992 to 4091.
  EXPECT_EQ(std::vector<uint8_t>(a + 92, a + 192), Image(0));              // slot 1 starts at d
  EXPECT_EQ(std::vector<uint8_t>(a + 92 + 39 * 100, a + 4092), Image(39));  // slot 40 ends at u
  const uint8_t* b = disk.data() + second * 4096;
  EXPECT_EQ(GetU32(b + recblock::kPrior), first);
  EXPECT_EQ(GetU16(b + recblock::kFirstFreeSlot), 2u);
  // Slot 1 is the lowest bit of the first bitmap byte.
  EXPECT_EQ(b[32], 0x01);
  // The link sits in the first four bytes of the free slot itself; slot 2 starts at 92 + 100.
  EXPECT_EQ(GetU32(b + 92 + 100), 3u);  // free slots are chained 2 -> 3 -> ... -> 40 -> 0
  EXPECT_EQ(GetU32(b + 92 + 39 * 100), 0u);
}

TEST_F(StaticRecordEngineTest, AFullBlockWithARecordDeletedIsReusedFirst) {
  std::vector<ThvRecordRef> refs;
  for (uint32_t i = 0; i < 41; ++i) refs.push_back(InsertCommitted(Image(i)));
  uint32_t full = RecordRefBlock(refs[0]);
  uint32_t second = RecordRefBlock(refs[40]);
  // refs[6] sits in slot 7. Its deletion puts the full block at the head of the free chain, before
  // the second block, and the freed slot at the head of that block's own chain, so the next insert
  // gets the same reference back.
  DeleteCommitted(refs[6]);
  EXPECT_EQ(SectionU32(recsec::kFirstFree), full);
  EXPECT_EQ(BlockU32(full, recblock::kNextFree), second);
  EXPECT_EQ(BlockU16(full, recblock::kFirstFreeSlot), 7u);
  EXPECT_EQ(SectionU32(recsec::kFreeSlots), 40u);
  EXPECT_EQ(InsertCommitted(Image(100)), refs[6]);
  EXPECT_EQ(ReadImage(refs[6]), Image(100));
  // Full again, the block left the chain of blocks with a free slot.
  EXPECT_EQ(SectionU32(recsec::kFirstFree), second);
  EXPECT_EQ(BlockU32(full, recblock::kNextFree), 0u);
}

using StaticRecordEngineTableTest = testing_support::RecordTableFixture;

// With one slot per block, a delete takes the block from full to empty in one step, and it must
// still be offered for reuse. Getting refs[1] back shows that the insert did not go to a fourth
// block.
TEST_F(StaticRecordEngineTableTest, DeletingTheOnlyRecordOfAFullBlockFreesItsSlotForTheNextInsert) {
  CreateTable(DictionaryOfLength(3000));  // one slot per 4096-byte block
  std::vector<ThvRecordRef> refs;
  for (uint32_t i = 0; i < 3; ++i) refs.push_back(InsertCommitted(Image(i)));
  EXPECT_EQ(std::set<uint32_t>({RecordRefBlock(refs[0]), RecordRefBlock(refs[1]), RecordRefBlock(refs[2])}).size(), 3u);
  DeleteCommitted(refs[1]);
  EXPECT_EQ(InsertCommitted(Image(9)), refs[1]);
  EXPECT_EQ(ReadImage(refs[1]), Image(9));
  EXPECT_EQ(engine_->RecordCount(nullptr), 3u);
}

TEST_F(StaticRecordEngineTest, BadReferencesAreRefusedWithTheirCodes) {
  ThvRecordRef ref = InsertCommitted(Image(1));
  ThvRecordRef deleted = InsertCommitted(Image(2));
  // The deleted record still has a valid block and slot number, so only the state of its slot can
  // make it fail.
  DeleteCommitted(deleted);
  uint32_t block = RecordRefBlock(ref);
  struct {
    const char* what;
    ThvRecordRef ref;
    int32_t code;
  } cases[] = {
      {"a deleted record", deleted, hverr::kRecordDeleted},
      {"slot 0", MakeRecordRef(block, 0), hverr::kInvalidRecordReference},
      {"a slot past the last", MakeRecordRef(block, 41), hverr::kInvalidRecordReference},
      {"a block past the file", MakeRecordRef(5000, 1), hverr::kBadBlockNumber},
      {"the file header", MakeRecordRef(0, 1), hverr::kNotDataBlock},
      {"the dictionary's stream block", MakeRecordRef(1, 1), hverr::kNotDataBlock},
  };
  std::vector<uint8_t> image(100);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string message;
    EXPECT_EQ(CodeOf([&] { engine_->Read(nullptr, c.ref, image.data()); }, &message), c.code);
    if (c.code == hverr::kRecordDeleted || c.code == hverr::kInvalidRecordReference) {
      EXPECT_NE(message.find(Format("ref %llu]", static_cast<unsigned long long>(c.ref))), std::string::npos) << message;
      EXPECT_NE(message.find(kPath), std::string::npos) << message;
    }
    ThvBaseTransaction transaction(manager_, false);
    EXPECT_EQ(CodeOf([&] { engine_->Delete(transaction, c.ref); }), c.code);
    EXPECT_EQ(CodeOf([&] { engine_->Update(transaction, c.ref, image.data()); }), c.code);
    // The refused calls must leave nothing behind; the count and the image checked after the loop
    // confirm it.
    manager_.RollbackAll(transaction);
  }
  EXPECT_EQ(engine_->RecordCount(nullptr), 1u);
  EXPECT_EQ(ReadImage(ref), Image(1));
}

TEST_F(StaticRecordEngineTest, UpdateReturnsTheOldImageAndKeepsTheReference) {
  ThvRecordRef ref = InsertCommitted(Image(1));
  ThvBaseTransaction transaction(manager_, false);
  std::vector<uint8_t> old(100);
  engine_->Update(transaction, ref, Image(2).data(), old.data());
  EXPECT_EQ(old, Image(1));
  EXPECT_EQ(ReadImage(ref, &transaction), Image(2));
  EXPECT_EQ(ReadImage(ref), Image(1));  // others see the committed image until the commit
  manager_.Commit(transaction, true);
  EXPECT_EQ(ReadImage(ref), Image(2));
}

TEST_F(StaticRecordEngineTest, WalksFollowBlockChainAndSlotOrder) {
  std::vector<ThvRecordRef> refs;
  for (uint32_t i = 0; i < 100; ++i) refs.push_back(InsertCommitted(Image(i)));
  // The 100 records fill blocks with 40, 40 and 20. The deletions hit both sides of a block change
  // (39 and 40), a slot in the middle, the last slot of the second block (79) and both ends of the
  // walk (0 and 99).
  for (size_t i : {0u, 1u, 39u, 40u, 55u, 79u, 99u}) DeleteCommitted(refs[i]);
  std::vector<ThvRecordRef> expected;
  for (size_t i = 0; i < refs.size(); ++i)
    if (i != 0 && i != 1 && i != 39 && i != 40 && i != 55 && i != 79 && i != 99) expected.push_back(refs[i]);
  EXPECT_EQ(Walk(true), expected);
  std::vector<ThvRecordRef> backward(expected.rbegin(), expected.rend());
  EXPECT_EQ(Walk(false), backward);
  std::vector<uint8_t> image(100);
  // refs[39] and refs[40], the last slot of one block and the first of the next, are gone, so a
  // single step has to skip both.
  EXPECT_EQ(engine_->Next(nullptr, refs[38], image.data()), refs[41]);  // across the block change
  EXPECT_EQ(image, Image(41));
  EXPECT_EQ(engine_->Prior(nullptr, refs[41]), refs[38]);
  EXPECT_EQ(engine_->Next(nullptr, refs[99]), 0u);
  EXPECT_EQ(engine_->Next(nullptr, refs[0]), refs[2]);  // from a deleted record too
}

TEST_F(StaticRecordEngineTest, ScansFilterStopCopyAndCheckTheirTimeOut) {
  std::vector<ThvRecordRef> refs;
  for (uint32_t i = 0; i < 100; ++i) refs.push_back(InsertCommitted(Image(i)));
  // The first byte of Image(i) is i * 31 modulo 256 for these seeds, which is even exactly when i
  // is even, so the filter takes every second record.
  struct TEvenFirstByte : IhvRecordFilter {
    bool Accept(const uint8_t* record) override { return record[0] % 2 == 0; }
  } filter;
  std::vector<ThvRecordRef> seen;
  std::vector<uint8_t> buffer(100);
  int checks = 0;
  ThvRecordScan scan;
  scan.filter = &filter;
  scan.buffer = buffer.data();
  scan.check_timeout = [&] { ++checks; };
  scan.callback = [&](const uint8_t* record, ThvRecordRef ref) {
    EXPECT_EQ(record, buffer.data());
    EXPECT_EQ(record[0] % 2, 0);
    seen.push_back(ref);
    // Stopping at the tenth accepted record leaves position at refs[18], and the scan returns
    // true.
    return seen.size() == 10 ? ThvRecordScan::kStopScan : 0;
  };
  ThvRecordRef position = 0;
  EXPECT_TRUE(engine_->ScanForward(nullptr, position, scan));
  EXPECT_EQ(position, seen.back());
  for (ThvRecordRef ref : seen) EXPECT_EQ(ReadImage(ref)[0] % 2, 0);

  // Resumed from the position, backward to the start: the first records again, in reverse.
  std::vector<ThvRecordRef> first(seen.begin(), seen.end() - 1);
  seen.clear();
  scan.callback = [&](const uint8_t*, ThvRecordRef ref) {
    seen.push_back(ref);
    return 0;
  };
  // The record at position is not given again: backward from refs[18] come refs[16], refs[14] and
  // so on to refs[0], nine records.
  EXPECT_FALSE(engine_->ScanBackward(nullptr, position, scan));
  EXPECT_EQ(position, 0u);
  EXPECT_EQ(std::vector<ThvRecordRef>(seen.rbegin(), seen.rend()), first);

  // A whole scan changes blocks twice; the check ends the scan by raising.
  checks = 0;
  scan.filter = nullptr;
  EXPECT_FALSE(engine_->ScanForward(nullptr, position, scan));
  EXPECT_EQ(checks, 2);
  scan.check_timeout = [] { throw EhvBaseException(15461); };
  EXPECT_EQ(CodeOf([&] { engine_->ScanForward(nullptr, position, scan); }), 15461);
}

TEST_F(StaticRecordEngineTest, ReadBatchGoesOnWhereItStopped) {
  std::vector<ThvRecordRef> refs;
  for (uint32_t i = 0; i < 50; ++i) refs.push_back(InsertCommitted(Image(i)));
  ThvRecordRef position = 0;
  std::vector<uint8_t> images;
  std::vector<ThvRecordRef> got;
  // Both vectors are appended to, not replaced, so the two batches together give all 50 records.
  EXPECT_EQ(engine_->ReadBatch(nullptr, position, true, 30, images, &got), 30u);
  EXPECT_EQ(position, refs[29]);
  EXPECT_EQ(engine_->ReadBatch(nullptr, position, true, 30, images, &got), 20u);
  EXPECT_EQ(got, refs);
  ASSERT_EQ(images.size(), 50u * 100);
  EXPECT_EQ(std::vector<uint8_t>(images.begin() + 4900, images.end()), Image(49));
  images.clear();
  // Position stayed on the last record read, refs[49], so two steps backward give refs[48] and
  // refs[47].
  EXPECT_EQ(engine_->ReadBatch(nullptr, position, false, 2, images), 2u);
  EXPECT_EQ(position, refs[47]);
}

TEST_F(StaticRecordEngineTest, VisitChangesRecordsInPlaceAndRaisesACallbacksCode) {
  std::vector<ThvRecordRef> refs;
  for (uint32_t i = 0; i < 45; ++i) refs.push_back(InsertCommitted(Image(i)));
  ThvBaseTransaction transaction(manager_, false);
  std::vector<ThvRecordRef> visited;
  // The callback gets writable bytes under a transaction, and its change to the record is kept
  // without a call to Update.
  engine_->VisitRecords(&transaction, [&](uint8_t* record, ThvRecordRef ref) {
    visited.push_back(ref);
    record[0] = 0xEE;
    return 0;
  });
  manager_.Commit(transaction, true);
  EXPECT_EQ(visited, refs);
  for (ThvRecordRef ref : refs) EXPECT_EQ(ReadImage(ref)[0], 0xEE);

  int calls = 0;
  EXPECT_EQ(CodeOf([&] {
              // A non-zero result ends the visit at once and is raised as the error code, so there
              // is no fourth call.
              engine_->VisitRecords(nullptr, [&](uint8_t*, ThvRecordRef) { return ++calls == 3 ? 8706 : 0; });
            }),
            8706);
  EXPECT_EQ(calls, 3);
}

TEST_F(StaticRecordEngineTest, FindsTheRecordsOfARawBlockImage) {
  std::vector<ThvRecordRef> refs;
  for (uint32_t i = 0; i < 5; ++i) refs.push_back(InsertCommitted(Image(i)));
  DeleteCommitted(refs[2]);
  uint32_t block = RecordRefBlock(refs[0]);
  std::vector<uint8_t> disk = fs_.Contents(kPath);
  std::vector<ThvRecordRef> found;
  // Works on bytes taken straight from the file, given with their block number. The deleted
  // refs[2] is left out, and the records come in slot order.
  EXPECT_TRUE(engine_->ScanBlockImage(disk.data() + block * 4096, block, [&](const uint8_t* record, ThvRecordRef ref) {
    found.push_back(ref);
    EXPECT_EQ(std::vector<uint8_t>(record, record + 100), ReadImage(ref));
  }));
  EXPECT_EQ(found, (std::vector<ThvRecordRef>{refs[0], refs[1], refs[3], refs[4]}));
  EXPECT_FALSE(engine_->ScanBlockImage(disk.data() + 4096, 1, [](const uint8_t*, ThvRecordRef) {}));
  // The right bytes under a wrong block number are refused as well.
  EXPECT_FALSE(engine_->ScanBlockImage(disk.data() + block * 4096, block + 1, [](const uint8_t*, ThvRecordRef) {}));
  EXPECT_EQ(engine_->OwnerId(), 0);
}

TEST_F(StaticRecordEngineTest, ADamagedChainEndsWithAnErrorNotAHang) {
  std::vector<ThvRecordRef> refs;
  for (uint32_t i = 0; i < 45; ++i) refs.push_back(InsertCommitted(Image(i)));
  uint32_t first = RecordRefBlock(refs[0]);
  uint32_t second = RecordRefBlock(refs[44]);
  // The table is closed before its file is changed and reopened afterwards, so that no buffered
  // copy of the block hides the damage.
  Close();
  auto raw = fs_.Open(kPath, {TFileAccess::faReadWrite, TFileShare::fsDenyNone, false, false});
  uint8_t loop[4];
  PutU32(loop, first);
  raw->WriteAt(second * 4096 + recblock::kNext, loop, 4);  // the last block points back at the first
  raw.reset();
  Reopen();
  std::vector<ThvRecordRef> refs_seen;
  // If the loop went unnoticed, Walk would give up after 100000 references and the code would not
  // be kCorruptFile, so the test would fail rather than hang.
  EXPECT_EQ(CodeOf([&] { refs_seen = Walk(true); }), hverr::kCorruptFile);
  ThvRecordScan scan;
  ThvRecordRef position = 0;
  EXPECT_EQ(CodeOf([&] { engine_->ScanForward(nullptr, position, scan); }), hverr::kCorruptFile);
}

TEST_F(StaticRecordEngineTest, ABlockSizeThatHoldsNoRecordIsRefused) {
  // The file has 4096-byte blocks, chosen for the 100-byte table, and 5000 bytes cannot fit in
  // one; the constructor itself has to refuse.
  ThvDataDictionary large = DictionaryOfLength(5000);
  EXPECT_EQ(CodeOf([&] { ThvStaticRecordEngine(*access_, large); }), hverr::kMaxRecordSize);
}

TEST(StaticRecordEngineCreate, ARecordTooLargeForEveryBlockSizeCreatesNoTable) {
  TFaultFileSystem fs;
  fs.CreateFolder("/db");
  ThvBufferManager manager;
  ThvBaseFile file(&fs, "/db/big.hv1");
  // 65504 + 33 bytes exceed the 65532 usable in the largest block. The refusal must leave neither
  // a file on disk nor the file object open.
  ThvDataDictionary d = DictionaryOfLength(65504);
  EXPECT_EQ(CodeOf([&] { CreateTableFile(file, manager, d); }), hverr::kMaxRecordSize);
  EXPECT_FALSE(fs.FileExists("/db/big.hv1"));
  EXPECT_FALSE(file.IsOpen());
}

// A table that cannot be made whole leaves no file behind that a later open would take for a table.
TEST(StaticRecordEngineCreate, AFailedCreationRemovesTheHalfMadeFile) {
  // One case fails because of what the dictionary names, the other while writing; a failing_write
  // of 0 injects no fault.
  struct {
    const char* what;
    bool unknown_blob_engine;
    int64_t failing_write;
    int32_t code;
  } cases[] = {
      {"a BLOB engine that is not registered", true, 0, hverr::kUnknownEngine},
      {"a write of the creating commit fails", false, 2, hverr::kWriteFailure},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TFaultFileSystem fs;
    fs.CreateFolder("/db");
    ThvBufferManager manager;
    ThvBaseFile file(&fs, "/db/half.hv1");
    ThvDataDictionary d = DictionaryOfLength(100);
    if (c.unknown_blob_engine) {
      d.blob = DefaultBlobDescriptor();
      d.blob->engine = "Nonesuch";
    }
    if (c.failing_write) fs.FailWrite(c.failing_write);
    EXPECT_EQ(CodeOf([&] { CreateTableFile(file, manager, d); }), c.code);
    EXPECT_FALSE(fs.FileExists("/db/half.hv1"));
    EXPECT_FALSE(file.IsOpen());
  }
}

// A nested table keeps its records in blocks of its own owner, behind its own section, and a large
// record of it raises the block size of the file they share.
TEST_F(StaticRecordEngineTableTest, NestedTablesHaveTheirOwnRecords) {
  ThvDataDictionary d = DictionaryOfLength(100);
  ThvNestedTableDescriptor& lines = d.AddNestedTable("Lines");
  // A record of Lines takes 4996 + 4 = 5000 bytes, too many for a 4096-byte block, so the file
  // gets 8192 although the main table's records would fit the smaller size.
  d.AddField(lines, "Text", "", ThvFieldType::hvtByteArray, 4996);
  int32_t owner = lines.OwnerId();
  CreateTable(d);
  EXPECT_EQ(file_->BlockSize(), 8192u);
  const ThvNestedTableDescriptor& nested = *dictionary_.FindNestedTable("Lines");
  // Gives the nested owner its own access to the same file, built on the main table's access. As a
  // local it is gone before TearDown closes the table.
  ThvBlockAccess nested_access(*file_, manager_, owner, access_.get());
  auto lines_engine = CreateRecordEngine(nested_access, dictionary_, &nested);
  EXPECT_EQ(lines_engine->RecordLength(), 5000);
  EXPECT_EQ(lines_engine->OwnerId(), owner);
  std::vector<uint8_t> line(5000, 0x5A);
  ThvBaseTransaction transaction(manager_, false);
  ThvRecordRef ref = lines_engine->Insert(transaction, line.data());
  ThvRecordRef main_ref = engine_->Insert(transaction, Image(1).data());
  manager_.Commit(transaction, true);
  EXPECT_NE(RecordRefBlock(ref), RecordRefBlock(main_ref));
  EXPECT_EQ(file_->Factory().OwnerOf(manager_.ReadBlock(*file_, RecordRefBlock(ref), nullptr).Data(), *file_), owner);
  EXPECT_EQ(lines_engine->RecordCount(nullptr), 1u);
  EXPECT_EQ(engine_->RecordCount(nullptr), 1u);
  EXPECT_EQ(engine_->Next(nullptr, 0), main_ref);
  EXPECT_EQ(engine_->Next(nullptr, main_ref), 0u);
  std::vector<uint8_t> back(5000);
  lines_engine->Read(nullptr, ref, back.data());
  EXPECT_EQ(back, line);
  // The main table's engine does not take the nested table's blocks for its own (owner check).
  EXPECT_EQ(CodeOf([&] { ReadImage(ref); }), hverr::kNotDataBlock);
}

}  // namespace
}  // namespace halvo
