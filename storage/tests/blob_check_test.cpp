/*
 * Tests what the table check reports about BLOBs, on a table whose three records hold an empty, a
 * short, a whole and a tree BLOB. SetUp commits that sound table. The first test reads the
 * report's lines and then adds a BLOB without a record; the second damages the table in one way
 * per case, looks for the matching problem and puts the saved file bytes back. Inspect drops the
 * BLOB engine for the duration of the check and makes a new one.
 */
#include "storage/blob_check.h"

#include <gtest/gtest.h>

#include <functional>

#include "record_fixture.h"
#include "storage/blob_segmented_engine.h"

namespace halvo {
namespace {

using testing_support::HasText;

// A table with two BLOB fields whose records hold BLOBs of every kind the check walks.
class BlobCheckTest : public testing_support::RecordTableFixture {
 protected:
  void SetUp() override {
    RecordTableFixture::SetUp();
    ThvDataDictionary d;
    d.AddField("Id", "", ThvFieldType::hvtInt32);
    d.AddField("Doc", "", ThvFieldType::hvtBLOB);
    d.AddField("Memo", "", ThvFieldType::hvtBLOBMemo);
    CreateTable(d);
    OpenBlobs();
    std::vector<uint8_t> big(50000), small(5, 'x');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 13);
    ThvBaseTransaction t(manager_, false);
    // 50000 bytes do not fit in one root, so this BLOB becomes a tree (kind 5); the 5 bytes below
    // stay inside a short root (kind 3).
    tree_ = Blob(t, big);
    short_ = Blob(t, small);
    Insert(t, 1, tree_, short_);
    Insert(t, 2, Blob(t, {}), 0);                  // an empty BLOB and a 0 number
    Insert(t, 3, Blob(t, std::vector<uint8_t>(300, 'w')), -1);  // a whole root and a null field
    manager_.Commit(t, true);
  }
  void TearDown() override {
    // The engine works on the fixture's access_, so it goes before the fixture takes that down.
    blobs_.reset();
    RecordTableFixture::TearDown();
  }

 public:  // for the damage cases
  void OpenBlobs() {
    blobs_.reset(dynamic_cast<ThvSegmentedBlobEngine*>(
        ThvBlobEngineRegistry::Global().Make(*access_, *dictionary_.blob).release()));
  }
  ThvBlobNumber Blob(ThvBaseTransaction& t, const std::vector<uint8_t>& data) {
    ThvBlobNumber n = blobs_->CreateBlob(t);
    blobs_->Write(t, n, 0, data.size(), data.data());
    return n;
  }
  // memo -1 leaves that field null.
  ThvRecordRef Insert(ThvBaseTransaction& t, int32_t id, ThvBlobNumber doc, int64_t memo) {
    std::vector<uint8_t> image(static_cast<size_t>(dictionary_.RecordLength()), 0);
    dictionary_.SetValue(image.data(), 0, &id);
    dictionary_.SetValue(image.data(), 1, &doc);
    uint64_t m = static_cast<uint64_t>(memo);
    if (memo < 0) {
      dictionary_.SetNull(image.data(), 2, true);
    } else {
      dictionary_.SetValue(image.data(), 2, &m);
    }
    return engine_->Insert(t, image.data());
  }
  // blobs_ is replaced here, so a pointer to the engine taken earlier is dead afterwards.
  ThvTableReport Inspect() {
    blobs_.reset();
    ThvTableReport report = RecordTableFixture::Inspect();
    OpenBlobs();
    return report;
  }

  std::unique_ptr<ThvSegmentedBlobEngine> blobs_;
  ThvBlobNumber tree_ = 0, short_ = 0;
};

TEST_F(BlobCheckTest, ListsTheBlobsOfTheRecords) {
  ThvTableReport report = Inspect();
  EXPECT_TRUE(report.problems.empty()) << ::testing::PrintToString(report.problems);
  EXPECT_TRUE(HasText(report.lines, "field Doc: BLOB " + std::to_string(HeapRefBlock(tree_)) + ":" +
                                        std::to_string(HeapRefSlot(tree_)) + " kind 5 length 50000"))
      << ::testing::PrintToString(report.lines);
  EXPECT_TRUE(HasText(report.lines, "field Memo: BLOB " + std::to_string(HeapRefBlock(short_)) + ":" +
                                        std::to_string(HeapRefSlot(short_)) + " kind 3 length 5"));
  EXPECT_TRUE(HasText(report.lines, "kind 0 length 0"));
  EXPECT_TRUE(HasText(report.lines, "kind 4 length 300"));
  // These are the tree, the short, the empty and the 300-byte BLOB; the memo of 0 and the null
  // memo are not counted.
  EXPECT_TRUE(HasText(report.lines, "4 BLOBs in "));
  EXPECT_FALSE(HasText(report.lines, "lost space"));

  // A BLOB that no record holds is lost space, not damage.
  {
    ThvBaseTransaction t(manager_, false);
    Blob(t, std::vector<uint8_t>(20000, 'z'));
    manager_.Commit(t, true);
  }
  report = Inspect();
  EXPECT_TRUE(report.problems.empty()) << ::testing::PrintToString(report.problems);
  EXPECT_TRUE(HasText(report.lines, "items of the BLOB heap belong to no record's BLOB (lost space)"));
}

TEST_F(BlobCheckTest, FindsBlobsThatDoNotAgreeWithTheRecords) {
  struct Case {
    const char* what;
    std::function<void(BlobCheckTest&, ThvBaseTransaction&)> damage;
    const char* problem;
  };
  const Case cases[] = {
      {"a record holds a deleted BLOB", [](BlobCheckTest& s, ThvBaseTransaction& t) { s.blobs_->DeleteBlob(t, s.short_); },
       "segment deleted"},
      {"two records hold one BLOB", [](BlobCheckTest& s, ThvBaseTransaction& t) { s.Insert(t, 4, s.tree_, -1); },
       "which record"},
      {"an end offset that its segment does not reach",
       [](BlobCheckTest& s, ThvBaseTransaction& t) {
         // Byte 0 of a tree root is its kind, bytes 1 to 8 refer to the first segment and bytes 9
         // to 12 hold the offset at which that entry ends. One less no longer agrees with the
         // segment's own length.
         ThvHeapItem root = s.blobs_->Heap().Write(t, s.tree_);
         PutU32(root.MutableData() + 9, GetU32(root.Data() + 9) - 1);
       },
       "General BLOB error"},
      {"a record holds a segment of another BLOB as its BLOB",
       [](BlobCheckTest& s, ThvBaseTransaction& t) {
         ThvHeapItem root = s.blobs_->Heap().Write(t, s.tree_);  // one entry, to the link segment
         ThvHeapItem link = s.blobs_->Heap().Read(&t, GetU64(root.Data() + 1));
         // Two references down from the root lies a segment of the tree, an item that is in use
         // but is not a root. Both items are released below, so none is held while the insert
         // runs.
         ThvBlobNumber segment = GetU64(link.Data() + 1);
         link.Release();
         root.Release();
         s.Insert(t, 5, segment, -1);
       },
       "which another BLOB reaches too"},
      {"a root of an unknown kind",
       [](BlobCheckTest& s, ThvBaseTransaction& t) { s.blobs_->Heap().Write(t, s.short_).MutableData()[0] = 9; },
       "unknown root kind 9"},
  };
  // Taken while the sound table is committed; each case starts from these bytes.
  std::vector<uint8_t> good = fs_.Contents(kPath);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      ThvBaseTransaction t(manager_, false);
      c.damage(*this, t);
      manager_.Commit(t, true);
      blobs_->EndTransaction();
    }
    ThvTableReport report = Inspect();
    EXPECT_TRUE(HasText(report.problems, c.problem)) << ::testing::PrintToString(report.problems);
    // Back to the sound table.
    blobs_.reset();
    // The table must be closed while its bytes are replaced and opened again afterwards, or the
    // next case could work on blocks still in memory.
    Close();
    fs_.Open(kPath, {TFileAccess::faReadWrite, TFileShare::fsDenyNone, true, false})
        ->WriteAt(0, good.data(), static_cast<int64_t>(good.size()));
    Reopen();
    OpenBlobs();
  }
}

}  // namespace
}  // namespace halvo
