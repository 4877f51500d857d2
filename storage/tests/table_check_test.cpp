/*
 * Runs the table checker over a good table and over copies with one damaged spot each. SetUp
 * builds the table through the ordinary header and transaction calls, closes it and keeps its
 * bytes. The tests then work on the closed file: the good one must give no problems and the
 * expected summary lines, and each damaged one must give a problem with the expected text. Offsets
 * of the damage come from the kept bytes and from the block numbers noted during SetUp.
 */
#include "storage/table_check.h"

#include <gtest/gtest.h>

#include "storage/block_format.h"
#include "storage/file_header_format.h"
#include "storage/stream_engine.h"
#include "storage/table_dictionary.h"
#include "table_fixture.h"

namespace halvo {
namespace {

using testing_support::HasText;
using testing_support::U32Bytes;

// A table with a dictionary, freed blocks in the header list and in a map block, and nested owners.
class TableCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs_.CreateFolder("/db");
    {
      ThvBaseFile file(&fs_, kPath);
      ThvDataDictionary dictionary;
      dictionary.AddField("Id", "", ThvFieldType::hvtAutoInc);
      dictionary.AddField("Name", "", ThvFieldType::hvtNullString, 30);
      dictionary.AddField(dictionary.AddNestedTable("Lines"), "Qty", "", ThvFieldType::hvtInt32);
      CreateTableFile(file, manager_, dictionary);
      ThvBlockAccess access(file, manager_);
      ThvBaseTransaction transaction(manager_, false);
      auto header = access.Header(&transaction, true);
      for (int i = 0; i < 30; ++i) {
        ThvBlockHandle block = header->AllocateBlock();
        // The signature marks a block in use. The checker quotes it when such a block turns up in
        // the free list.
        SetBlockSignature(block.MutableData(), "TEST");
        blocks_.push_back(block.Number());
      }
      // The first 20 fill the header's list, and the 21st becomes the map and takes 15 of them,
      // leaving 5. The last four bring the list to 9. Blocks 25 to 29 of the vector stay in use,
      // and the damage cases rely on that.
      for (int i = 0; i < 25; ++i) header->FreeBlock(blocks_[static_cast<size_t>(i)]);
      header.reset();
      // Owner 3 is the nested table "Lines" and has its child header already, so it takes one
      // block. Owner 9 needs a header as well and takes two. That leaves 6 in the list and 15 in
      // the map, the 21 reported later.
      for (int32_t owner : {3, 9}) {
        ThvBlockAccess nested(file, manager_, owner, &access);
        nested.Header(&transaction, true)->AllocateBlock();
      }
      manager_.Commit(transaction, true);
      manager_.ReleaseFile(file);
    }
    // Taken after the commit and with the file closed, so the snapshot holds everything the table
    // wrote.
    good_ = fs_.Contents(kPath);
  }

  ThvTableReport Inspect() { return testing_support::InspectFileAt(fs_, manager_, kPath); }
  void Poke(int64_t offset, const std::vector<uint8_t>& bytes) {
    testing_support::PokeIntoCopy(fs_, kPath, good_, offset, bytes);
  }

  static constexpr const char* kPath = "/db/t.hv1";
  TFaultFileSystem fs_;
  ThvBufferManager manager_;
  std::vector<uint32_t> blocks_;
  std::vector<uint8_t> good_;
};

TEST_F(TableCheckTest, AGoodTableIsConsistent) {
  ThvTableReport report = Inspect();
  // The text after << is evaluated only on failure, so front() is not called on an empty list.
  EXPECT_TRUE(report.problems.empty()) << report.problems.front();
  auto has = [&](const std::string& text) { return HasText(report.lines, text); };
  // 25 freed: 15 went to the map block, 3 of the rest were taken again by the nested owners (owner 3's
  // child header was made with the table, for the sections of its record engine).
  EXPECT_TRUE(has("free blocks 21 (1 map blocks)")) << ::testing::PrintToString(report.lines);
  EXPECT_TRUE(has("nested table owners 2"));
  EXPECT_TRUE(has("field Name"));
  EXPECT_TRUE(has("nested table Lines, owner 3, 1 fields, 1 indices, record length 8"));
  EXPECT_TRUE(has("Stream       offset  4083 size    8"));
}

TEST_F(TableCheckTest, InconsistenciesAreFound) {
  // The first entry of the header's free list, which starts at 104 with four bytes an entry.
  // Writing it at 108 as well makes it a duplicate.
  uint32_t in_list = GetU32(good_.data() + hdr::kFreeList);
  struct Case {
    const char* name;
    int64_t offset;
    std::vector<uint8_t> bytes;
    const char* problem;
  };
  // Lowering the free count by one drops the last entry from the list, while its block still looks
  // freed. An owner is the last four bytes of its block, at 4092, and a block's own number is at
  // 4. At 258 stands the length of the first section name. A map block has its successor at 16, so
  // its own number there makes a loop.
  const Case cases[] = {
      {"a free list entry twice", 104 + 4, U32Bytes(in_list), "a second time"},
      {"a free list entry outside", 104, U32Bytes(9999), "outside the file"},
      {"a live block in the free list", 104, U32Bytes(blocks_[29]), "is a \"TEST\" block"},
      {"a freed block lost", 28, U32Bytes(GetU32(good_.data() + hdr::kFreeCount) - 1), "in no free list"},
      {"an unknown owner", static_cast<int64_t>(blocks_[29]) * 4096 + 4092, U32Bytes(55),
       "owner 55, which has no child header"},
      {"a block with another number", static_cast<int64_t>(blocks_[28]) * 4096 + 4, U32Bytes(3),
       "is identified as block 3"},
      {"a broken directory", 258, {200}, "section directory"},
      {"a map loop", static_cast<int64_t>(GetU32(good_.data() + hdr::kFreeHead)) * 4096 + 16,
       U32Bytes(GetU32(good_.data() + hdr::kFreeHead)), "a loop"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Poke(c.offset, c.bytes);
    ThvTableReport report = Inspect();
    bool found = false;
    // One damaged spot may cause several problems, so it is enough that one of them has the
    // expected text.
    for (const auto& p : report.problems) found = found || p.find(c.problem) != std::string::npos;
    EXPECT_TRUE(found) << (report.problems.empty() ? std::string("no problems") : report.problems.front());
  }
}

}  // namespace
}  // namespace halvo
