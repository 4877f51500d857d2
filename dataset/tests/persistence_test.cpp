// File persistence and blob streams of the memory table.
#include <gtest/gtest.h>

#include <cstring>

#include "dataset/blob_stream.h"
#include "dataset/mem_table.h"
#include "dataset/stream_format.h"
#include "platform/fault_file_system.h"

namespace halvo {
namespace {

// Keeps the integers of the first column: a count, then the values.
class IntListFormat : public TjexCustomStreamFormat {
 public:
  // Counted on entry, before the stream is touched, so a save that later fails still counts.
  int saves = 0, loads = 0;
  void BeginSave(TjexCustomMemTable&, TStream&) override {}
  // Buffers the values first because the count must precede them: IDs 3 and 1 are written as 2, 3,
  // 1. The walk uses the table's own cursor and leaves it at the end.
  void Save(TjexCustomMemTable& t, TStream& s) override {
    ++saves;
    std::vector<int32_t> values;
    for (t.First(); !t.Eof(); t.Next()) values.push_back(t.Fields(0).AsInteger());
    int32_t n = static_cast<int32_t>(values.size());
    s.WriteBuffer(&n, 4);
    s.WriteBuffer(values.data(), n * 4);
  }
  void EndSave(TjexCustomMemTable&, TStream&) override {}
  void BeginLoad(TjexCustomMemTable&, TStream&) override {}
  void Load(TjexCustomMemTable& t, TStream& s) override {
    ++loads;
    int32_t n;
    s.ReadBuffer(&n, 4);
    for (int32_t i = 0; i < n; ++i) {
      int32_t v;
      s.ReadBuffer(&v, 4);
      TjexRow* row = t.Common().AllocRow();
      // Routes the field write below into the new row, which is not yet in the table. The override
      // is cleared before the row is appended, so later field access no longer targets it.
      t.SetOverrideRow(row);
      t.Fields(0).SetAsInteger(v);
      t.SetOverrideRow(nullptr);
      t.AppendLoadedRow(row);
    }
  }
  void EndLoad(TjexCustomMemTable& t, TStream&) override { t.Refresh(); }
};

class PersistenceTest : public ::testing::Test {
 protected:
  // Must run before Open, which needs the field definitions and persistence settings. Tables
  // configured in one test share the fixture's file system and counters, so one can read what
  // another saved.
  void Configure(TjexMemTable& t) {
    t.FieldDefs().Add("ID", ftInteger);
    t.Persistent = true;
    t.PersistentFile = "data/table.dat";
    t.PersistentFormat = &format;
    t.FileSystem = &fs;
  }

  // Returns IDs in table order, unsorted, so comparisons also check row order. Moves the cursor to
  // the end.
  std::vector<int> Ids(TjexMemTable& t) {
    std::vector<int> ids;
    for (t.First(); !t.Eof(); t.Next()) ids.push_back(t.FieldByName("ID").AsInteger());
    return ids;
  }

  TFaultFileSystem fs;
  IntListFormat format;
};

TEST_F(PersistenceTest, ClosingSavesAndOpeningLoadsWithABackupOfTheOldFile) {
  fs.CreateFolder("data");
  TjexMemTable t;
  Configure(t);
  t.PersistentBackup = true;
  t.Open();
  EXPECT_EQ(format.loads, 0);  // no file yet
  for (int i : {3, 1}) {
    t.Append();
    t.FieldByName("ID").SetAsInteger(i);
    t.Post();
  }
  t.Close();
  EXPECT_TRUE(fs.FileExists("data/table.dat"));
  EXPECT_FALSE(fs.FileExists("data/table.$$$"));
  // A backup is made from the file being replaced, and the first save had none to replace.
  EXPECT_FALSE(fs.FileExists("data/table.bak"));
  t.Open();
  EXPECT_EQ(Ids(t), (std::vector<int>{3, 1}));
  t.Append();
  t.FieldByName("ID").SetAsInteger(7);
  t.Post();
  t.Close();
  EXPECT_TRUE(fs.FileExists("data/table.bak"));
  t.Open();
  EXPECT_EQ(Ids(t), (std::vector<int>{3, 1, 7}));
  // Two closes, two saves: the third open has not been followed by a close yet.
  EXPECT_EQ(format.saves, 2);
}

TEST_F(PersistenceTest, AFailedSaveKeepsTheTableOpenAndTheOldFile) {
  fs.CreateFolder("data");
  TjexMemTable t;
  Configure(t);
  t.Open();
  t.Append();
  t.FieldByName("ID").SetAsInteger(1);
  t.Post();
  t.Close();
  t.Open();
  t.Append();
  t.FieldByName("ID").SetAsInteger(2);
  t.Post();
  // Armed only after the second Open, so the fault hits the save inside Close.
  fs.FailWrite(1);
  EXPECT_THROW(t.Close(), Exception);
  EXPECT_TRUE(t.Active());
  EXPECT_EQ(Ids(t), (std::vector<int>{1, 2}));
  TjexMemTable other;
  Configure(other);
  // With persistence off, Open does not load by itself, so the explicit LoadPersistent shows what
  // the file holds: only row 1 from the first close.
  other.Persistent = false;
  other.Open();
  other.LoadPersistent();
  EXPECT_EQ(Ids(other), std::vector<int>{1});
}

TEST(BlobStream, ReadsWritesAndReplacesBlobValues) {
  TjexMemTable t;
  t.FieldDefs().Add("B", ftBlob);
  t.FieldDefs().Add("I", ftInteger);
  t.Open();
  t.Append();
  {
    TjexBlobStream s(t, t.FieldByName("B"), TBlobStreamMode::bmWrite);
    s.WriteBuffer("abc", 3);
    s.Flush();
  }
  t.Post();
  EXPECT_EQ(t.FieldByName("B").AsBytes(), "abc");
  {
    TjexBlobStream s(t, t.FieldByName("B"), TBlobStreamMode::bmRead);
    char buf[3];
    s.ReadBuffer(buf, 3);
    EXPECT_EQ(std::string(buf, 3), "abc");
    EXPECT_THROW(s.WriteBuffer("x", 1), EWriteError);
  }
  t.Edit();
  {
    // No Flush here: leaving the scope writes the value back, so the block must end before Post.
    TjexBlobStream s(t, t.FieldByName("B"), TBlobStreamMode::bmReadWrite);
    s.Seek(0, TSeekOrigin::soEnd);
    s.WriteBuffer("de", 2);
  }
  t.Post();
  EXPECT_EQ(t.FieldByName("B").AsBytes(), "abcde");
  // Outside edit mode the write-back is refused.
  TjexBlobStream s(t, t.FieldByName("B"), TBlobStreamMode::bmWrite);
  // Creating the stream succeeded after Post; the refusal comes only when it writes back.
  EXPECT_THROW(s.Flush(), EMemTableError);
  // A non-blob field is rejected at construction, even for reading.
  EXPECT_THROW(TjexBlobStream(t, t.FieldByName("I"), TBlobStreamMode::bmRead), EMemTableError);
}

}  // namespace
}  // namespace halvo
