/*
 * Checks that the table inspector compares indices with the records they point to. The record
 * engine and the index engine are driven separately, so a test can change one side alone and leave
 * the other stale. The fixture commits matching records and index entries; its tests then commit
 * one-sided changes and look for the expected text in the report's problems. The nested table test
 * builds its own file and goes through the same steps with blocks of a second owner.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "platform/fault_file_system.h"
#include "storage/file_header_access.h"
#include "storage/indices_engine.h"
#include "storage/record_engine_registry.h"
#include "storage/table_check.h"
#include "storage/table_dictionary.h"
#include "storage/tests/record_fixture.h"

namespace halvo {
namespace {

using Bytes = std::vector<uint8_t>;

// A table of an Int32 "Id" with a unique index on it and 50 records, written through the record engine
// and the indices; the inspector must find it consistent, and each disagreement made behind its back.
class IndexCheckTest : public testing_support::RecordTableFixture {
 protected:
  void SetUp() override {
    RecordTableFixture::SetUp();
    ThvDataDictionary dictionary;
    dictionary.AddField("Id", "", ThvFieldType::hvtInt32);
    ThvIndexDescriptor& index = dictionary.AddIndex("ById", "", 0);
    index.duplicates = 0;
    ThvKeyFieldDescriptor kf;
    kf.field = 0;
    index.key.fields.push_back(kf);
    CreateTable(std::move(dictionary));
    // Built from dictionary_, because the local dictionary was moved from in the call above.
    indices_ = std::make_unique<ThvSimpleIndicesEngine>(*access_, dictionary_);
    indices_->Open(nullptr);
    ThvBaseTransaction transaction(manager_, false);
    for (int32_t id = 0; id < 50; ++id) {
      Bytes record = Record(id);
      // Insert does not touch the index; the returned reference is what ties the index entry to
      // its record, so it goes into InsertRecord too.
      ThvRecordRef ref = engine_->Insert(transaction, record.data());
      indices_->InsertRecord(transaction, record.data(), ref);
      // Ids run from 0 without gaps, so refs_[id] is the reference of the record with that id; the
      // damage cases rely on this.
      refs_.push_back(ref);
    }
    manager_.Commit(transaction, true);
  }
  void TearDown() override {
    // The engine works on the fixture's access_, so it is destroyed before the fixture is torn
    // down.
    indices_.reset();
    RecordTableFixture::TearDown();
  }

  Bytes Record(int32_t id) {
    Bytes record(static_cast<size_t>(dictionary_.RecordLength()), 0);
    dictionary_.SetValue(record.data(), 0, &id);
    return record;
  }
  Bytes Key(int32_t id) {
    Bytes key(indices_->Index(1).KeyLength());
    indices_->Index(1).KeyEngine().BuildKey(Record(id).data(), 0, key.data());
    return key;
  }
  std::vector<std::string> Problems() {
    ThvTableReport report = InspectTableFile(*file_, manager_);
    return report.problems;
  }
  // Runs f in a transaction of its own and commits it, so that the next inspection sees the
  // change. Block handles local to f are gone before the commit.
  template <typename F>
  void Behind(F&& f) {
    ThvBaseTransaction transaction(manager_, false);
    f(transaction);
    manager_.Commit(transaction, true);
  }

  std::unique_ptr<ThvSimpleIndicesEngine> indices_;
  std::vector<ThvRecordRef> refs_;
};

TEST_F(IndexCheckTest, AgreeingIndicesAreListedAndConsistent) {
  ThvTableReport report = InspectTableFile(*file_, manager_);
  // The streamed front() is evaluated only when the expectation fails, so it is not called on an
  // empty list.
  EXPECT_TRUE(report.problems.empty()) << report.problems.front();
  std::string all;
  for (const std::string& line : report.lines) all += line + "\n";
  EXPECT_NE(all.find("index #1 ById: 50 entries, depth 1, 1 nodes (1 leaves)"), std::string::npos) << all;
  // 49 is the last key inserted, so the listing has to reach the final entry.
  EXPECT_NE(all.find("    49 -> "), std::string::npos) << all;
}

// The cases share one table and no damage is undone, so problems pile up from case to case. Each
// case therefore uses a record of its own (7, 8, 9) and searches the whole list for its text. In
// the last one the entry still says 9 while the record it points at now gives key 900.
TEST_F(IndexCheckTest, DisagreementsWithTheRecordsAreFound) {
  struct Case {
    const char* name;
    std::function<void(ThvBaseTransaction&)> damage;
    const char* problem;
  } cases[] = {
      {"entry removed",
       [this](ThvBaseTransaction& t) { indices_->Index(1).DeleteKey(t, refs_[7], Key(7).data()); },
       "with key 7 is missing"},
      {"record removed", [this](ThvBaseTransaction& t) { engine_->Delete(t, refs_[8]); },
       "points at no live record"},
      {"record changed", [this](ThvBaseTransaction& t) { engine_->Update(t, refs_[9], Record(900).data()); },
       "whose key is 900"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Behind(c.damage);
    std::vector<std::string> problems = Problems();
    EXPECT_TRUE(testing_support::HasText(problems, c.problem))
        << (problems.empty() ? std::string("no problems") : problems.front());
  }
}

TEST_F(IndexCheckTest, AnIndexBlockOutsideEveryTreeIsFound) {
  Behind([&](ThvBaseTransaction& transaction) {
    ThvBlockHandle block = access_->Header(&transaction, true)->AllocateBlock();
    // The four bytes mark the block as an index block, yet no tree links to it.
    std::memcpy(block.MutableData(), "HVIH", 4);
  });
  std::vector<std::string> problems = Problems();
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("belongs to no index"), std::string::npos) << problems[0];
}

// A nested table keeps its indices in blocks of its own owner, behind its own header section.
TEST(NestedTableIndexCheck, NestedTablesHaveTheirOwnIndices) {
  TFaultFileSystem fs;
  fs.CreateFolder("/db");
  ThvBufferManager manager;
  ThvBaseFile file(&fs, "/db/n.hv1");
  ThvDataDictionary d;
  d.AddField("Id", "", ThvFieldType::hvtInt32);
  ThvNestedTableDescriptor& lines = d.AddNestedTable("Lines");
  d.AddField(lines, "N", "", ThvFieldType::hvtInt32);
  ThvKeyFieldDescriptor kf;
  kf.field = 0;
  d.AddIndex(lines, "ByN", "", 0).key.fields.push_back(kf);
  int32_t owner = lines.OwnerId();
  CreateTableFile(file, manager, d);
  const ThvNestedTableDescriptor& nested = *d.FindNestedTable("Lines");
  {
    ThvBlockAccess main(file, manager);
    ThvBlockAccess access(file, manager, owner, &main);
    auto records = CreateRecordEngine(access, d, &nested);
    ThvSimpleIndicesEngine indices(access, nested);
    ThvBaseTransaction transaction(manager, false);
    std::vector<ThvRecordRef> refs;
    for (int32_t n = 0; n < 20; ++n) {
      Bytes record(static_cast<size_t>(nested.RecordLength()), 0);
      nested.SetValue(record.data(), 0, &n);
      ThvRecordRef ref = records->Insert(transaction, record.data());
      indices.InsertRecord(transaction, record.data(), ref);
      refs.push_back(ref);
    }
    manager.Commit(transaction, true);
    ThvTableReport report = InspectTableFile(file, manager);
    EXPECT_TRUE(report.problems.empty()) << report.problems.front();
    bool listed = false;
    for (const std::string& line : report.lines)
      listed = listed || line == "nested table Lines: index #1 ByN: 20 entries, depth 1, 1 nodes (1 leaves)";
    EXPECT_TRUE(listed);
    // The root must carry the nested table's owner id, which shows that its index blocks are kept
    // apart from the main table's.
    ThvBlockHandle node = indices.Index(1).ReadNode(nullptr, indices.Index(1).Root(nullptr));
    EXPECT_EQ(file.Factory().OwnerOf(node.Data(), file), owner);
    node.Release();

    ThvBaseTransaction change(manager, false);
    Bytes key(indices.Index(1).KeyLength());
    Bytes record(static_cast<size_t>(nested.RecordLength()), 0);
    // Record 5 was the sixth inserted, so refs[5] belongs to it; only its index entry is deleted
    // and the record stays.
    int32_t five = 5;
    nested.SetValue(record.data(), 0, &five);
    indices.Index(1).KeyEngine().BuildKey(record.data(), refs[5], key.data());
    ASSERT_TRUE(indices.Index(1).DeleteKey(change, refs[5], key.data()));
    manager.Commit(change, true);
  }
  std::vector<std::string> problems = InspectTableFile(file, manager).problems;
  ASSERT_EQ(problems.size(), 1u);
  // rfind with position 0 matches only at the start, so this is a prefix test.
  EXPECT_EQ(problems[0].rfind("nested table Lines: index #1 ByN: record ", 0), 0u) << problems[0];
  // Locals die in reverse order, file before manager, so the manager lets go of the file while
  // both exist.
  manager.ReleaseFile(file);
}

}  // namespace
}  // namespace halvo
