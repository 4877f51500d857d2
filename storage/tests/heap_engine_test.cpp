/*
 * Exercises a heap that keeps variable-length items in data blocks of a table file and lists those
 * blocks, with their free space, in a chain of map blocks. Put and Get go through the engine,
 * while MapEntries and Signature read the raw blocks through the buffer manager, so the stored
 * layout is checked apart from the engine's own view. Changes run inside a transaction that is
 * handed to each call; passing null reads the committed state. The fixed scenarios come first,
 * then HeapModelTest replays random operations against a std::map and compares the two.
 */
#include "storage/heap_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "storage/data_dictionary.h"
#include "storage/heap_check.h"
#include "storage/tests/table_fixture.h"

namespace halvo {
namespace {

using testing_support::CodeOf;

constexpr uint32_t kB = 4092;
// Entries start at offset 22 and take 6 bytes: a 32-bit block number and a 16-bit free space. 4070
// / 6 leaves 2 bytes unused at the end.
constexpr uint32_t kMapCapacity = (kB - 22) / 6;  // 678

// Adds two heaps to the table fixture. The BLOB heap is built for each test; records_ stays null
// until a test needs a second heap with another tag in the same file.
class HeapTest : public testing_support::TableFixture {
 protected:
  // Both header sections are created and committed before an engine is built, because the handlers
  // look up their map root there. The header is released ahead of the commit instead of being held
  // to the end of the method.
  void SetUp() override {
    TableFixture::SetUp();
    ThvBaseTransaction transaction(*manager_, false);
    auto header = access_->Header(&transaction, true);
    header->Section("Blob", 4, false, true);
    header->Section("Record", 24, false, true);
    header.reset();
    manager_->Commit(transaction, true);
    heap_ = MakeHeap(kBlobHeapTag);
  }
  // The engines were built on *access_, so they are destroyed before the base fixture takes its
  // objects down.
  void TearDown() override {
    heap_.reset();
    records_.reset();
    TableFixture::TearDown();
  }

  std::unique_ptr<ThvCachedHeapEngine> MakeHeap(uint16_t tag) {
    if (tag == kBlobHeapTag)
      return std::make_unique<ThvCachedHeapEngine>(*access_, std::make_unique<ThvSegmentedBlobHeapHeaderHandler>());
    // The name and the size 24 must agree with the section SetUp creates.
    return std::make_unique<ThvCachedHeapEngine>(
        *access_, std::make_unique<ThvSectionHeapHeaderHandler>("Record", 24, 4, kRecordHeapTag));
  }

  ThvHeapRef Put(ThvBaseTransaction& t, const std::string& data, ThvCachedHeapEngine* heap = nullptr) {
    return (heap ? heap : heap_.get())->Allocate(t, data.data(), static_cast<uint32_t>(data.size()));
  }
  // Copies the bytes out, so the result stays valid after the item and its block are released.
  std::string Get(ThvBaseTransaction* t, ThvHeapRef ref, ThvCachedHeapEngine* heap = nullptr) {
    ThvHeapItem item = (heap ? heap : heap_.get())->Read(t, ref);
    return std::string(reinterpret_cast<const char*>(item.Data()), item.Length());
  }
  // Zero means that the heap has no map block at all, which is the state of a new heap and of one
  // whose listed blocks are gone.
  uint32_t Root(ThvBaseTransaction* t) { return heap_->Handler().FirstMapBlock(*access_->Header(t, false)); }
  // The map as stored: (data block, free space) in chain order.
  std::vector<std::pair<uint32_t, uint32_t>> MapEntries(ThvBaseTransaction* t, uint32_t* map_blocks = nullptr) {
    std::vector<std::pair<uint32_t, uint32_t>> entries;
    uint32_t count = 0;
    // Follows the link at offset 16 until it is 0. Reading through t shows changes the transaction
    // has not committed yet, and the number of blocks passed is handed back if the caller asks for
    // it.
    for (uint32_t next = Root(t); next != 0; ++count) {
      ThvBlockHandle block = manager_->ReadBlock(*file_, next, t);
      EXPECT_TRUE(HasSignature(block.Data(), "HVHM"));
      for (uint32_t i = 0; i < GetU16(block.Data() + 20); ++i)
        entries.emplace_back(GetU32(block.Data() + 22 + 6 * i), GetU16(block.Data() + 26 + 6 * i));
      next = GetU32(block.Data() + 16);
    }
    if (map_blocks) *map_blocks = count;
    return entries;
  }
  void ExpectConsistent(ThvBaseTransaction* t, ThvCachedHeapEngine* heap = nullptr) {
    ThvHeapCheckReport report = CheckHeap(*access_, (heap ? heap : heap_.get())->Handler(), t);
    EXPECT_TRUE(report.problems.empty()) << ::testing::PrintToString(report.problems);
  }
  std::string Signature(ThvBaseTransaction* t, uint32_t number) {
    return BlockSignature(manager_->ReadBlock(*file_, number, t).Data());
  }

  std::unique_ptr<ThvCachedHeapEngine> heap_;
  std::unique_ptr<ThvCachedHeapEngine> records_;
};

// The free space recorded for a block is the length of the largest item it can still take: 4060
// when empty. A 100-byte item uses 104 bytes and a 2-byte slot, which leaves 3954.
TEST_F(HeapTest, FirstItemTakesANewDataBlockListedInANewMapBlock) {
  ThvBaseTransaction t(*manager_, false);
  ThvHeapRef ref = Put(t, std::string(100, 'x'));
  EXPECT_EQ(HeapRefSlot(ref), 1u);
  uint32_t data = HeapRefBlock(ref);
  ThvBlockHandle block = manager_->ReadBlock(*file_, data, &t);
  EXPECT_EQ(BlockSignature(block.Data()), "HVHD");
  EXPECT_EQ(GetU16(block.Data() + 16), 1u);            // live items
  EXPECT_EQ(GetU16(block.Data() + 18), kBlobHeapTag);  // the heap's tag
  block.Release();
  uint32_t root = Root(&t);
  ASSERT_NE(root, 0u);
  ThvBlockHandle map = manager_->ReadBlock(*file_, root, &t);
  EXPECT_EQ(BlockSignature(map.Data()), "HVHM");
  EXPECT_EQ(GetU32(map.Data() + 16), 0u);  // no next map block
  EXPECT_EQ(GetU16(map.Data() + 20), 1u);
  EXPECT_EQ(GetU32(map.Data() + 22), data);
  EXPECT_EQ(GetU16(map.Data() + 26), 4060u - 104 - 2);  // the block's free space
  map.Release();
  EXPECT_EQ(Get(&t, ref), std::string(100, 'x'));
  ExpectConsistent(&t);
  manager_->Commit(t, true);
  EXPECT_EQ(Get(nullptr, ref), std::string(100, 'x'));
}

// Each 3000-byte item uses 3004 + 2 bytes and leaves 1054, so the two blocks tie and the third
// item goes to b. That costs b 106 bytes, down to 948, and the fourth item finds more room in a.
TEST_F(HeapTest, PlacesInTheBlockWithMostFreeSpaceTiesToTheHighestNumber) {
  ThvBaseTransaction t(*manager_, false);
  ThvHeapRef a = Put(t, std::string(3000, 'a'));
  ThvHeapRef b = Put(t, std::string(3000, 'b'));  // the first block has 1054 bytes free: a new block
  ASSERT_NE(HeapRefBlock(a), HeapRefBlock(b));
  // The tie below is decided by block number, so the test needs b to be the higher one.
  ASSERT_LT(HeapRefBlock(a), HeapRefBlock(b));
  EXPECT_EQ(HeapRefBlock(Put(t, std::string(100, 'c'))), HeapRefBlock(b));  // equal free space: highest
  EXPECT_EQ(HeapRefBlock(Put(t, std::string(100, 'd'))), HeapRefBlock(a));  // now a has most
  ExpectConsistent(&t);
  manager_->Commit(t, true);
}

TEST_F(HeapTest, BlocksWithLessThan40BytesFreeLeaveTheMapAndComeBack) {
  ThvBaseTransaction t(*manager_, false);
  // With 34 bytes left the block falls under the limit of 40 and is not listed. No other block is
  // listed either, so the heap has no map block and its root is 0.
  ThvHeapRef full = Put(t, std::string(4020, 'f'));  // 4060 - 4024 - 2 = 34 bytes free
  EXPECT_TRUE(MapEntries(&t).empty());
  EXPECT_EQ(Root(&t), 0u);
  ThvHeapRef other = Put(t, "elsewhere");
  EXPECT_NE(HeapRefBlock(other), HeapRefBlock(full));
  // Shrinking in place brings the block back over the limit, 34 + 120 - 8 = 146, and it must
  // return to the map with that figure.
  ASSERT_TRUE(heap_->Resize(t, full, 3900));  // 120 deleted bytes: 34 + 120 - 8 free
  auto entries = MapEntries(&t);
  EXPECT_NE(std::find(entries.begin(), entries.end(), std::make_pair(HeapRefBlock(full), 146u)), entries.end());
  ExpectConsistent(&t);
  manager_->Commit(t, true);
}

// One deletion has to undo two allocations: the data block loses its last item, and the map block
// then loses its last entry. Both must carry the signature of a free block and the root must be 0.
TEST_F(HeapTest, DeletingTheLastItemFreesTheBlockAndTheEmptyMapBlock) {
  ThvBaseTransaction t(*manager_, false);
  ThvHeapRef ref = Put(t, "only");
  uint32_t data = HeapRefBlock(ref), map = Root(&t);
  heap_->Delete(t, ref);
  EXPECT_EQ(Root(&t), 0u);
  EXPECT_EQ(Signature(&t, data), "DEAD");
  EXPECT_EQ(Signature(&t, map), "DEAD");
  ExpectConsistent(&t);
  // Freed blocks are reused by the next allocation.
  ThvHeapRef again = Put(t, "again");
  // Either block may be handed out first, so the test accepts both.
  EXPECT_TRUE(HeapRefBlock(again) == data || HeapRefBlock(again) == map);
  manager_->Commit(t, true);
}

TEST_F(HeapTest, MapChainsOverSeveralBlocksAndShrinksFromTheEnd) {
  ThvBaseTransaction t(*manager_, false);
  std::vector<ThvHeapRef> refs;
  // Each item gets a block of its own, because the 1054 bytes left by one cannot take another
  // 3000. That makes 698 listed blocks, 20 more than one map block holds.
  for (uint32_t i = 0; i < kMapCapacity + 20; ++i) refs.push_back(Put(t, std::string(3000, static_cast<char>(i))));
  uint32_t map_blocks = 0;
  EXPECT_EQ(MapEntries(&t, &map_blocks).size(), kMapCapacity + 20);
  EXPECT_EQ(map_blocks, 2u);
  ExpectConsistent(&t);
  // The last 20 blocks were listed in the second map block: deleting their items empties and frees it.
  for (size_t i = kMapCapacity; i < refs.size(); ++i) heap_->Delete(t, refs[i]);
  EXPECT_EQ(MapEntries(&t, &map_blocks).size(), kMapCapacity);
  EXPECT_EQ(map_blocks, 1u);
  ExpectConsistent(&t);
  manager_->Commit(t, true);
  // Ends the engine's work for t before u starts using the same engine.
  heap_->EndTransaction();
  ThvBaseTransaction u(*manager_, false);
  for (size_t i = 0; i < kMapCapacity; ++i) heap_->Delete(u, refs[i]);
  EXPECT_EQ(Root(&u), 0u);
  ThvHeapCheckReport report = CheckHeap(*access_, heap_->Handler(), &u);
  EXPECT_EQ(report.data_blocks, 0u);
  EXPECT_TRUE(report.problems.empty()) << ::testing::PrintToString(report.problems);
  manager_->Commit(u, true);
}

// Read and Delete must refuse a bad reference with the same code. The cases go from the outside
// in: a block past the end of the file, blocks that are not this heap's, slots that do not exist,
// and a slot whose item is gone.
TEST_F(HeapTest, BadReferencesFailWithTheirCodes) {
  std::vector<uint32_t> foreign = Allocate(1);  // a block of another kind
  ThvBaseTransaction t(*manager_, false);
  ThvHeapRef one = Put(t, "one");
  ThvHeapRef two = Put(t, "two");
  heap_->Delete(t, two);
  records_ = MakeHeap(kRecordHeapTag);
  // 4000 bytes nearly fill a block. The record heap does not share the BLOB heap's block, although
  // that one has room for small items.
  ThvHeapRef record = Put(t, std::string(4000, 'r'), records_.get());  // its own block, the other tag
  uint32_t blocks = file_->TransactionBlocks();
  struct TBad {
    const char* what;
    ThvHeapRef ref;
    int32_t code;
  } cases[] = {
      {"block beyond the file", MakeHeapRef(blocks + 5, 1), hverr::kBadBlockNumber},
      {"the header block", MakeHeapRef(0, 1), hverr::kNotHeapBlock},
      {"a block of another kind", MakeHeapRef(foreign[0], 1), hverr::kNotHeapBlock},
      {"the other heap's block", record, hverr::kNotHeapBlock},
      {"slot 0", MakeHeapRef(HeapRefBlock(one), 0), hverr::kInvalidSegment},
      {"slot beyond the directory", MakeHeapRef(HeapRefBlock(one), 9), hverr::kInvalidSegment},
      {"a deleted item", two, hverr::kSegmentDeleted},
  };
  for (const auto& c : cases) {
    std::string message;
    EXPECT_EQ(CodeOf([&] { heap_->Read(&t, c.ref); }, &message), c.code) << c.what << ": " << message;
    EXPECT_EQ(CodeOf([&] { heap_->Delete(t, c.ref); }), c.code) << c.what;
  }
  std::string message;
  CodeOf([&] { heap_->Read(&t, MakeHeapRef(foreign[0], 1)); }, &message);
  EXPECT_NE(message.find("Block just read from file is not a valid heap block [" + std::string(kPath)), std::string::npos)
      << message;
  // A failed change leaves the heap usable.
  EXPECT_EQ(Get(&t, one), "one");
  EXPECT_EQ(Get(&t, record, records_.get()), std::string(4000, 'r'));
  ExpectConsistent(&t);
  ExpectConsistent(&t, records_.get());
  manager_->Commit(t, true);
}

// AllocatePartial takes a header size, a unit, a minimum and a wanted length, and returns the
// length it could place. That length is the header plus whole units: 1 + 12 * 338 = 4057, as one
// more unit would pass 4060.
TEST_F(HeapTest, PartialItemsTakeWhatTheBlockHas) {
  ThvBaseTransaction t(*manager_, false);
  uint32_t length = 0;
  // Header 1, unit 12: the largest 1 + 12k within the largest item (4060) is 4057.
  ThvHeapRef whole = heap_->AllocatePartial(t, 1, 12, 13, 100000, &length);
  EXPECT_EQ(length, 4057u);
  ThvHeapRef big = Put(t, std::string(3000, 'b'));  // 1054 bytes free in its block
  ASSERT_NE(HeapRefBlock(big), HeapRefBlock(whole));
  // The first item filled its block, so the 1054 bytes beside big are the best offer. With a unit
  // of 1 they are used to the last byte.
  ThvHeapRef part = heap_->AllocatePartial(t, 1, 1, 2, 5000, &length);
  EXPECT_EQ(HeapRefBlock(part), HeapRefBlock(big));
  EXPECT_EQ(length, 1054u);
  // A minimum above what any block can hold places nothing.
  EXPECT_EQ(heap_->AllocatePartial(t, 1, 1, 4061, 5000, &length), 0u);
  ExpectConsistent(&t);
  manager_->Commit(t, true);
}

// Grow keeps the reference when the block has room for the minimum, and otherwise copies the item
// elsewhere and deletes the old one. Callers must go on with the reference it returns.
TEST_F(HeapTest, GrowStaysInPlaceWhenItCanAndMovesWithItsContentWhenItMust) {
  ThvBaseTransaction t(*manager_, false);
  ThvHeapRef small = Put(t, "0123456789");
  uint32_t length = 0;
  EXPECT_EQ(heap_->Grow(t, small, 0, 1, 11, 500, &length), small);
  EXPECT_EQ(length, 500u);
  // Only the first 10 bytes are compared; the 490 added ones have not been written yet.
  EXPECT_EQ(Get(&t, small).substr(0, 10), "0123456789");
  // Fill the block so that the item cannot reach 3000 bytes where it is.
  ThvHeapRef filler = Put(t, std::string(3000, 'f'));
  ASSERT_EQ(HeapRefBlock(filler), HeapRefBlock(small));
  // Minimum and wanted length are both 3000, so a smaller growth in place is no answer and the
  // item has to move.
  ThvHeapRef moved = heap_->Grow(t, small, 0, 1, 3000, 3000, &length);
  EXPECT_NE(moved, small);
  EXPECT_EQ(length, 3000u);
  EXPECT_EQ(Get(&t, moved).substr(0, 10), "0123456789");
  EXPECT_EQ(CodeOf([&] { heap_->Read(&t, small); }), hverr::kSegmentDeleted);
  // In place as far as the block allows when the minimum is the current length.
  ThvHeapRef link = heap_->Grow(t, filler, 1, 12, 3000, 100000, &length);
  EXPECT_EQ(link, filler);
  EXPECT_EQ((length - 1) % 12, 0u);
  EXPECT_GT(length, 3000u);
  ThvBlockHandle block = manager_->ReadBlock(*file_, HeapRefBlock(filler), &t);
  EXPECT_LT(heap_->BlockHeap().LargestResize(block.Data(), HeapRefSlot(filler)), length + 12);
  block.Release();
  ExpectConsistent(&t);
  manager_->Commit(t, true);
}

TEST_F(HeapTest, WalksItsOwnItemsInHeapOrderBothWays) {
  records_ = MakeHeap(kRecordHeapTag);
  ThvBaseTransaction t(*manager_, false);
  std::vector<ThvHeapRef> blobs, records;
  // Allocating in turns interleaves the blocks of the two heaps in the file. A block takes four of
  // the 900-byte items or three of the 1300-byte ones, so each walk has to step over blocks of the
  // other heap.
  for (int i = 0; i < 12; ++i) {
    blobs.push_back(Put(t, std::string(900, 'b')));
    records.push_back(Put(t, std::string(1300, 'r'), records_.get()));
  }
  heap_->Delete(t, blobs[3]);
  blobs.erase(blobs.begin() + 3);
  manager_->Commit(t, true);
  // Heap order is ascending reference, which need not be the order of allocation.
  std::sort(blobs.begin(), blobs.end());
  std::sort(records.begin(), records.end());
  // Zero both starts a walk and ends it, in either direction.
  auto walk = [&](ThvCachedHeapEngine& heap, bool forward) {
    std::vector<ThvHeapRef> seen;
    for (ThvHeapRef r = forward ? heap.Next(nullptr, 0) : heap.Prior(nullptr, 0); r != 0;
         r = forward ? heap.Next(nullptr, r) : heap.Prior(nullptr, r))
      seen.push_back(r);
    return seen;
  };
  EXPECT_EQ(walk(*heap_, true), blobs);
  EXPECT_EQ(walk(*records_, true), records);
  std::vector<ThvHeapRef> reversed(records.rbegin(), records.rend());
  EXPECT_EQ(walk(*records_, false), reversed);
  ExpectConsistent(nullptr);
  ExpectConsistent(nullptr, records_.get());
}

TEST_F(HeapTest, BlocksWithoutATagBelongToWhicheverHeapReadsThem) {
  // Files from writers that stamp no heap tag hold 0 at offset 18 of their heap blocks.
  std::vector<ThvHeapRef> refs;
  {
    ThvBaseTransaction t(*manager_, false);
    for (int i = 0; i < 3; ++i) refs.push_back(Put(t, std::string(1500, static_cast<char>('a' + i))));
    manager_->Commit(t, true);
  }
  {
    ThvBaseTransaction t(*manager_, false);
    // Two items of 1500 bytes share a block, so one block gets its tag cleared twice, which
    // changes nothing the second time.
    for (ThvHeapRef ref : refs) PutU16(manager_->WriteBlock(*file_, HeapRefBlock(ref), &t).MutableData() + 18, 0);
    manager_->Commit(t, true);
  }
  heap_->EndTransaction();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Get(nullptr, refs[i]), std::string(1500, static_cast<char>('a' + i)));
  std::vector<ThvHeapRef> seen;
  for (ThvHeapRef r = heap_->Next(nullptr, 0); r != 0; r = heap_->Next(nullptr, r)) seen.push_back(r);
  EXPECT_EQ(seen, refs);
  ExpectConsistent(nullptr);
  ThvBaseTransaction t(*manager_, false);
  // Deleting must work on an untagged block too, not just reading and walking.
  heap_->Delete(t, refs[1]);
  manager_->Commit(t, true);
  ExpectConsistent(nullptr);
}

TEST_F(HeapTest, AMapChangedInARolledBackLevelIsReadAgain) {
  ThvBaseTransaction t(*manager_, false);
  ThvHeapRef kept = Put(t, std::string(3000, 'k'));
  t.StartLevel();
  // Both blocks now have 1054 bytes free and ties go to the higher number. A map remembered from
  // before the rollback would therefore send the next item straight to the block that no longer
  // exists.
  ThvHeapRef undone = Put(t, std::string(3000, 'u'));  // a new block and its map entry
  ASSERT_NE(HeapRefBlock(undone), HeapRefBlock(kept));
  manager_->Rollback(t);
  // No EndTransaction here: the heap must not place into the block the rollback took away.
  ThvHeapRef next = Put(t, std::string(500, 'n'));
  EXPECT_EQ(Get(&t, next), std::string(500, 'n'));
  EXPECT_EQ(Get(&t, kept), std::string(3000, 'k'));
  ExpectConsistent(&t);
  manager_->Commit(t, true);
  ExpectConsistent(nullptr);
}

TEST_F(HeapTest, ANestedTablesHeapKeepsToItsOwnBlocks) {
  // Blocks allocated through this access belong to owner 3, a table nested in the outer one. It
  // has a header of its own, so the "Blob" section must be created there as well.
  ThvBlockAccess nested(*file_, *manager_, 3, access_.get());
  ThvCachedHeapEngine inner(nested, std::make_unique<ThvSegmentedBlobHeapHeaderHandler>());
  ThvBaseTransaction t(*manager_, false);
  nested.Header(&t, true)->Section("Blob", 4, false, true);
  ThvHeapRef outer_item = Put(t, std::string(2000, 'o'));
  ThvHeapRef inner_item = inner.Allocate(t, std::string(2000, 'i').data(), 2000);
  ASSERT_NE(HeapRefBlock(outer_item), HeapRefBlock(inner_item));
  EXPECT_EQ(file_->Factory().OwnerOf(manager_->ReadBlock(*file_, HeapRefBlock(inner_item), &t).Data(), *file_), 3);
  // Each heap walks, reads and checks only its owner's blocks.
  EXPECT_EQ(inner.Next(&t, 0), inner_item);
  EXPECT_EQ(inner.Next(&t, inner_item), 0u);
  EXPECT_EQ(heap_->Next(&t, 0), outer_item);
  EXPECT_EQ(heap_->Next(&t, outer_item), 0u);
  EXPECT_NE(CodeOf([&] { inner.Read(&t, outer_item); }), 0);
  ThvHeapCheckReport report = CheckHeap(nested, inner.Handler(), &t);
  // The file holds two heap data blocks, but the check through the nested access counts only the
  // one of its owner.
  EXPECT_EQ(report.data_blocks, 1u);
  EXPECT_TRUE(report.problems.empty()) << ::testing::PrintToString(report.problems);
  ExpectConsistent(&t);
  manager_->Commit(t, true);
}

TEST_F(HeapTest, AChangeThatFailsHalfwayIsUndoneByItsLevel) {
  ThvBaseTransaction t(*manager_, false);
  ThvHeapRef kept = Put(t, std::string(4020, 'k'));  // unlisted: the map stays empty
  ASSERT_EQ(Root(&t), 0u);
  // Room for one more block only: the new data block is taken, its map block cannot be.
  file_->SetMaxBlocks(file_->TransactionBlocks() + 1);
  // The level is what makes the failure harmless. Without it, the data block already taken would
  // remain in the transaction with no map entry for it.
  t.StartLevel();
  EXPECT_EQ(CodeOf([&] { Put(t, std::string(100, 'x')); }), hverr::kTableFull);
  manager_->Rollback(t);
  // Lifts the limit again, so that the same allocation can now get both of its blocks.
  file_->SetMaxBlocks(0xFFFFFFFF);
  ExpectConsistent(&t);
  ThvHeapRef next = Put(t, std::string(100, 'n'));
  EXPECT_EQ(Get(&t, next), std::string(100, 'n'));
  EXPECT_EQ(Get(&t, kept), std::string(4020, 'k'));
  ExpectConsistent(&t);
  manager_->Commit(t, true);
}

TEST_F(HeapTest, ItemsSurviveReopeningTheTable) {
  std::vector<std::pair<ThvHeapRef, std::string>> items;
  {
    ThvBaseTransaction t(*manager_, false);
    for (int i = 0; i < 30; ++i) {
      // Lengths run from 5 to 37 * 29 + 5 = 1078 bytes, each item with its own letter, so a
      // mixed-up reference shows in length and content.
      std::string data(static_cast<size_t>(37 * i + 5), static_cast<char>('A' + i));
      items.emplace_back(Put(t, data), data);
    }
    manager_->Commit(t, true);
  }
  // The engine goes before the table is reopened and is built anew on the access object that
  // follows.
  heap_.reset();
  Reopen();
  heap_ = MakeHeap(kBlobHeapTag);
  for (const auto& [ref, data] : items) EXPECT_EQ(Get(nullptr, ref), data);
  ExpectConsistent(nullptr);
}

TEST_F(HeapTest, DescriptorsNameTheDefaultEngines) {
  ThvHeapDescriptor good;
  good.engine = "hv1xDefault";
  good.block_heap_engine = "hv1xDefault";
  EXPECT_NE(ThvCachedHeapEngine::Create(&good, *access_, std::make_unique<ThvSegmentedBlobHeapHeaderHandler>()),
            nullptr);
  ThvHeapDescriptor unknown_heap = good, unknown_block = good, no_block = good;
  unknown_heap.engine = "Fancy";
  unknown_block.block_heap_engine = "Fancy";
  // Leaves the name absent, which is a faulty descriptor, whereas a name that is present but not
  // known is an unknown engine. The two give different codes.
  no_block.block_heap_engine.reset();
  struct TBad {
    const ThvHeapDescriptor* descriptor;
    int32_t code;
    const char* message;
  } cases[] = {
      {nullptr, hverr::kInvalidDescriptor, "A HeapDescriptor is required"},
      {&unknown_heap, hverr::kUnknownEngine, "Unknown Heap engine: \"Fancy\""},
      {&unknown_block, hverr::kUnknownEngine, "Unknown BlockHeap engine: \"Fancy\""},
      {&no_block, hverr::kInvalidDescriptor, "A block heap descriptor is required"},
  };
  for (const auto& c : cases) {
    std::string message;
    EXPECT_EQ(CodeOf([&] {
                ThvCachedHeapEngine::Create(c.descriptor, *access_, std::make_unique<ThvSegmentedBlobHeapHeaderHandler>());
              },
                     &message),
              c.code);
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
  }
}

// Random allocations, resizes, growths, deletes and reads over many blocks, compared with a model, in
// nested transaction levels that are committed or rolled back; the heap's structure is checked after
// every level, and once more after reopening the table.
class HeapModelTest : public HeapTest {
 protected:
  using TModel = std::map<ThvHeapRef, std::string>;

  // Bytes rise by 7 from a random start and wrap at 256: from 250 they run 250, 1, 8. Shifted or
  // exchanged content therefore rarely compares equal.
  std::string Pattern(uint32_t length) {
    std::string data(length, '\0');
    uint8_t seed = static_cast<uint8_t>(random_());
    for (uint32_t i = 0; i < length; ++i) data[i] = static_cast<char>(seed + i * 7);
    return data;
  }
  // A quarter of the draws give 1500 to 4060 bytes, a quarter 100 to 1499, and half 0 to 99. Empty
  // items are thus part of the test.
  uint32_t RandomLength() {
    switch (random_() % 4) {
      case 0: return 1500 + random_() % 2561;  // up to the largest item
      case 1: return 100 + random_() % 1400;
      default: return random_() % 100;
    }
  }
  void Store(ThvBaseTransaction& t, ThvHeapRef ref, const std::string& data) {
    ThvHeapItem item = heap_->Write(t, ref);
    // Must hold before the copy, which would otherwise run past the item.
    ASSERT_EQ(item.Length(), data.size());
    std::memcpy(item.MutableData(), data.data(), data.size());
  }

  // Of ten kinds, 0 to 2 allocate, 3 allocates partially, 4 and 5 delete, 6 resizes, 7 grows, and
  // 8 and 9 just compare. An empty model always allocates, since the other kinds except 3 need an
  // item to pick.
  void Step(ThvBaseTransaction& t) {
    int kind = static_cast<int>(random_() % 10);
    if (kind < 3 || model_.empty()) {
      std::string data = Pattern(RandomLength());
      ThvHeapRef ref = Put(t, data);
      ASSERT_FALSE(model_.count(ref));
      model_[ref] = data;
      return;
    }
    if (kind == 3) {
      uint32_t length = 0;
      // The heap may place less than was asked for, so the content is made to the returned length.
      // The + 2 keeps the wanted length from falling below the minimum of 2.
      ThvHeapRef ref = heap_->AllocatePartial(t, 1, 1, 2, RandomLength() + 2, &length);
      ASSERT_NE(ref, 0u);
      std::string data = Pattern(length);
      Store(t, ref, data);
      model_[ref] = data;
      return;
    }
    auto it = std::next(model_.begin(), static_cast<long>(random_() % model_.size()));
    ThvHeapRef ref = it->first;
    std::string data = it->second;
    switch (kind) {
      case 4:
      case 5:
        heap_->Delete(t, ref);
        model_.erase(it);
        break;
      case 6: {
        uint32_t length = random_() % 2 ? static_cast<uint32_t>(data.size()) / 2 : RandomLength();
        // A refusal is a valid outcome when the block lacks room; the model then keeps its old
        // entry.
        if (heap_->Resize(t, ref, length)) {
          std::string changed = data.substr(0, std::min<size_t>(length, data.size())) +
                                Pattern(length > data.size() ? length - static_cast<uint32_t>(data.size()) : 0);
          Store(t, ref, changed);
          it->second = changed;
        }
        break;
      }
      case 7: {
        uint32_t wanted = static_cast<uint32_t>(data.size()) + random_() % 2000;
        if (wanted > heap_->MaxItemLength()) wanted = heap_->MaxItemLength();
        uint32_t length = 0;
        // Minimum and wanted are equal, so the length must come out exact. The item may move, and
        // its old content must have moved with it.
        ThvHeapRef grown = heap_->Grow(t, ref, 0, 1, wanted, wanted, &length);
        ASSERT_NE(grown, 0u);
        ASSERT_EQ(length, wanted);
        ASSERT_EQ(Get(&t, grown).substr(0, data.size()), data);
        std::string changed = data + Pattern(wanted - static_cast<uint32_t>(data.size()));
        Store(t, grown, changed);
        // Erase first: if the item grew in place, grown equals the old key, and erasing afterwards
        // would remove the entry just stored.
        model_.erase(it);
        model_[grown] = changed;
        break;
      }
      default:
        ASSERT_EQ(Get(&t, ref), data);
    }
  }

  // The map is ordered by reference, so listing its keys gives the order in which the heap must
  // walk its items. Structure is checked first, as a broken heap would make the later comparisons
  // hard to read.
  void Verify(ThvBaseTransaction* t) {
    ThvHeapCheckReport report = CheckHeap(*access_, heap_->Handler(), t);
    ASSERT_TRUE(report.problems.empty()) << ::testing::PrintToString(report.problems);
    ASSERT_EQ(report.live_items, model_.size());
    std::vector<ThvHeapRef> walked;
    for (ThvHeapRef r = heap_->Next(t, 0); r != 0; r = heap_->Next(t, r)) walked.push_back(r);
    std::vector<ThvHeapRef> expected;
    for (const auto& [ref, data] : model_) {
      expected.push_back(ref);
      ASSERT_EQ(Get(t, ref), data);
    }
    ASSERT_EQ(walked, expected);
  }

  // One level: some steps, perhaps a nested level, more steps; the caller commits or rolls it back.
  void RunLevel(ThvBaseTransaction& t, int depth) {
    // A fatal assertion only returns from the function it stands in. The wrapper passes the
    // failure up, so the run stops instead of going on with a model that no longer matches.
    for (int i = 0; i < 30; ++i) ASSERT_NO_FATAL_FAILURE(Step(t));
    // The test enters at depth 1, so at most three levels are open inside the transaction.
    if (depth < 3 && random_() % 2) {
      TModel saved = model_;
      t.StartLevel();
      ASSERT_NO_FATAL_FAILURE(RunLevel(t, depth + 1));
      if (random_() % 2) {
        manager_->Commit(t);
      } else {
        manager_->Rollback(t);
        // After a rollback the engine is told to end its transaction state, and the model goes
        // back to the copy made before the level started.
        heap_->EndTransaction();
        model_ = saved;
      }
      ASSERT_NO_FATAL_FAILURE(Verify(&t));
    }
    for (int i = 0; i < 30; ++i) ASSERT_NO_FATAL_FAILURE(Step(t));
  }

  // The fixed seed makes a failing sequence repeat exactly.
  std::mt19937 random_{20261218};
  TModel model_;
  TModel committed_;
};

TEST_F(HeapModelTest, AgreesWithAModelAcrossNestedLevels) {
  for (int round = 0; round < 6; ++round) {
    ThvBaseTransaction t(*manager_, false);
    for (int batch = 0; batch < 8; ++batch) {
      TModel saved = model_;
      t.StartLevel();
      ASSERT_NO_FATAL_FAILURE(RunLevel(t, 1));
      // Batches 2 and 5 of each round are undone, including nested levels that were already
      // committed into them.
      if (batch % 3 == 2) {
        manager_->Rollback(t);
        heap_->EndTransaction();
        model_ = saved;
      } else {
        manager_->Commit(t);
      }
      ASSERT_NO_FATAL_FAILURE(Verify(&t));
    }
    // Round 4 throws away the transaction although most of its batches were committed as levels.
    // The model returns to committed_, the state after round 3, and round 5 builds on that.
    if (round == 4) {
      manager_->Rollback(t);  // a whole transaction undone
      heap_->EndTransaction();
      model_ = committed_;
    } else {
      manager_->Commit(t, true);
      committed_ = model_;
    }
    ASSERT_NO_FATAL_FAILURE(Verify(nullptr));
  }
  heap_.reset();
  Reopen();
  heap_ = MakeHeap(kBlobHeapTag);
  ASSERT_NO_FATAL_FAILURE(Verify(nullptr));
  // Guards against a run that ends nearly empty and so would have proved little.
  EXPECT_GT(model_.size(), 20u);
}

}  // namespace
}  // namespace halvo
