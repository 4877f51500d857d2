/*
 * Checks that the table inspector accepts an intact BLOB heap and names the damage in a broken
 * one. SetUp builds the heap through the engine, keeps the file's bytes as a good image and
 * remembers which blocks to hit. Each damage case writes a few bytes into a copy of that image,
 * inspects the file and searches the problems for the expected words.
 */
#include "storage/heap_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/heap_engine.h"
#include "storage/table_check.h"
#include "storage/table_dictionary.h"
#include "storage/tests/table_fixture.h"

namespace halvo {
namespace {

using testing_support::HasText;
using testing_support::U16Bytes;
using testing_support::U32Bytes;

constexpr uint32_t kBlockSize = 4096;
// The block's content ends here, 4 bytes before the block does; slots and counters at the tail are
// addressed backwards from this point.
constexpr uint32_t kB = 4092;

// A table with a BLOB field whose heap holds items in two data blocks, one of them with a deleted item;
// the table inspector must find it consistent, and each kind of damage poked into the file on disk.
class HeapCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs_.CreateFolder("/db");
    ThvBaseFile file(&fs_, kPath);
    ThvDataDictionary dictionary;
    dictionary.AddField("Id", "", ThvFieldType::hvtInt32);
    dictionary.AddField("Doc", "", ThvFieldType::hvtBLOB);
    CreateTableFile(file, manager_, dictionary);
    ThvBlockAccess access(file, manager_);
    {
      ThvBaseTransaction transaction(manager_, false);
      // The header section has to exist before the heap engine allocates, since the heap's root is
      // kept through it.
      access.Header(&transaction, true)->Section("Blob", 4, true, true);
      ThvCachedHeapEngine heap(access, std::make_unique<ThvSegmentedBlobHeapHeaderHandler>());
      first_ = heap.Allocate(transaction, std::string(100, 'a').data(), 100);
      ThvHeapRef deleted = heap.Allocate(transaction, std::string(60, 'b').data(), 60);
      heap.Allocate(transaction, std::string(30, 'c').data(), 30);
      heap.Delete(transaction, deleted);
      // Too long for what the first block has left even after the deletion, so it opens a second
      // data block. With it the live items total 100 + 30 + 3950 = 4080 bytes.
      second_ = heap.Allocate(transaction, std::string(3950, 'd').data(), 3950);
      map_ = heap.Handler().FirstMapBlock(*access.Header(&transaction, false));
      manager_.Commit(transaction, true);
    }
    // The cached blocks must be let go while the file object still exists; only then is the image
    // taken.
    manager_.ReleaseFile(file);
    good_ = fs_.Contents(kPath);
  }

  ThvTableReport Inspect() { return testing_support::InspectFileAt(fs_, manager_, kPath); }
  // Starts from good_ each time, so damage does not pile up between cases. Offset 26 of block 3,
  // for instance, lands at 3 * 4096 + 26 = 12314 in the file.
  void Poke(uint32_t block, uint32_t offset, const std::vector<uint8_t>& bytes) {
    testing_support::PokeIntoCopy(fs_, kPath, good_, int64_t{block} * kBlockSize + offset, bytes);
  }

  static constexpr const char* kPath = "/db/t.hv1";
  TFaultFileSystem fs_;
  ThvBufferManager manager_;
  ThvHeapRef first_ = 0, second_ = 0;
  uint32_t map_ = 0;
  std::vector<uint8_t> good_;
};

TEST_F(HeapCheckTest, TheInspectorFindsTheHeapConsistent) {
  ASSERT_NE(HeapRefBlock(first_), HeapRefBlock(second_));
  ThvTableReport report = Inspect();
  EXPECT_TRUE(report.problems.empty()) << ::testing::PrintToString(report.problems);
  EXPECT_TRUE(HasText(report.lines, "BLOB heap: 2 data blocks, 1 map blocks, 3 items of 4080 bytes"))
      << ::testing::PrintToString(report.lines);
}

TEST_F(HeapCheckTest, DamageIsReported) {
  const uint32_t data = HeapRefBlock(first_);
  // The first data block: items at 20 (100 bytes), 124 (60, deleted), 188 (30); slots 1..3 at B-8, B-10,
  // B-12. The map block lists it first with its free space.
  struct TDamage {
    const char* what;
    uint32_t block;
    uint32_t offset;
    std::vector<uint8_t> bytes;
    // Part of the problem text that must appear. The 64 deleted bytes are the distance from the
    // deleted item at 124 to the next at 188, more than its 60 bytes of data.
    const char* expected;
  } cases[] = {
      {"map entry's free space", map_, 26, U16Bytes(999), "bytes free, the block reports"},
      {"map entry naming another block", map_, 22, U32Bytes(1), "which is not a data block of this heap"},
      {"map entry listed twice", map_, 28, U32Bytes(data), "a second time"},
      {"map chain looping", map_, 16, U32Bytes(map_), "seen before in the chain"},
      {"live count", data, 16, U16Bytes(5), "live count 5, but 2 live slots"},
      {"deleted bytes lost", data, kB - 6, U16Bytes(0), "below the 64 bytes of the deleted items"},
      {"items overlapping", data, kB - 12, U16Bytes(20), "overlap"},
      {"slot outside the item area", data, kB - 8, U16Bytes(4080), "outside the item area"},
      {"chunk capacity", data, 220, U16Bytes(7), "free chunk at 220 has capacity 7"},
  };
  for (const auto& c : cases) {
    Poke(c.block, c.offset, c.bytes);
    ThvTableReport report = Inspect();
    bool found = false;
    // The words must stand in a problem that begins with "BLOB heap"; a complaint from another
    // check of the table does not count.
    for (const auto& p : report.problems) found = found || (p.find("BLOB heap") == 0 && p.find(c.expected) != std::string::npos);
    EXPECT_TRUE(found) << c.what << ": " << ::testing::PrintToString(report.problems);
  }
}

}  // namespace
}  // namespace halvo
