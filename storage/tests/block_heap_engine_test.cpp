#include "storage/block_heap_engine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "storage/engine_error.h"
#include "storage/heap_check.h"
#include "storage/tests/table_fixture.h"

namespace halvo {
namespace {

using testing_support::CodeOf;

constexpr uint32_t kB = 4092;  // a 4096-byte block of a 2.x file: 4 bytes of owner ID at the end

class BlockHeapTest : public ::testing::Test {
 protected:
  BlockHeapTest() : block_(kB + 4, 0) { heap_.Initialize(block_.data()); }

  uint32_t Alloc(uint32_t length, char fill = 'a') {
    uint32_t slot = heap_.Allocate(block_.data(), length);
    if (slot != 0) {
      uint32_t stored = 0;
      std::memset(heap_.Get(block_.data(), slot, &stored), fill, length);
    }
    return slot;
  }
  uint16_t U16(uint32_t offset) const { return GetU16(block_.data() + offset); }
  uint32_t SlotEntry(uint32_t slot) const { return U16(kB - 6 - 2 * slot); }
  std::string Item(uint32_t slot) const {
    uint32_t length = 0;
    const uint8_t* data = heap_.Get(block_.data(), slot, &length);
    return std::string(reinterpret_cast<const char*>(data), length);
  }
  void ExpectConsistent() const {
    std::vector<std::string> problems;
    CheckHeapDataBlock(block_.data(), kB, "", problems);
    EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
  }

  ThvNonfragmentingBlockHeapEngine heap_{kB};
  std::vector<uint8_t> block_;
};

// The bytes a block should hold, set field by field from the layout.
std::vector<uint8_t> Expected(std::initializer_list<std::pair<uint32_t, uint16_t>> words,
                              std::initializer_list<std::pair<uint32_t, std::string>> data = {}) {
  std::vector<uint8_t> bytes(kB + 4, 0);
  for (auto [offset, value] : words) PutU16(bytes.data() + offset, value);
  for (const auto& [offset, text] : data) std::memcpy(bytes.data() + offset, text.data(), text.size());
  return bytes;
}

TEST_F(BlockHeapTest, FreshBlockHasOneChunkOfTheLargestItem) {
  // Live count 0 at 16; chunk at 20 with capacity B - 32 = 4060; the chunk-offset word at B - 8 = 4084
  // points at 20; deleted bytes, first free slot and slot count are 0.
  EXPECT_EQ(block_, Expected({{20, 4060}, {4084, 20}}));
  EXPECT_EQ(heap_.FreeSpace(block_.data()), 4060u);
  EXPECT_EQ(heap_.MaxItemLength(), 4060u);
  EXPECT_EQ(heap_.LargestAllocation(block_.data()), 4060u);
}

TEST_F(BlockHeapTest, BlockAfterThreeAllocationsAndADelete) {
  ASSERT_EQ(heap_.Allocate(block_.data(), 5), 1u);
  ASSERT_EQ(heap_.Allocate(block_.data(), 10), 2u);
  ASSERT_EQ(heap_.Allocate(block_.data(), 1), 3u);
  uint32_t length = 0;
  std::memcpy(heap_.Get(block_.data(), 1, &length), "hello", 5);
  std::memcpy(heap_.Get(block_.data(), 2, &length), "0123456789", 10);
  std::memcpy(heap_.Get(block_.data(), 3, &length), "x", 1);
  // Items at 20 (footprint 8), 28 (12) and 40 (4); each new slot moved the chunk-offset word down by 2
  // and took 2 bytes of the chunk: the chunk is at 44 with capacity 4060 - 8 - 12 - 4 - 3 * 2 = 4030,
  // its offset word at 4084 - 6 = 4078.
  EXPECT_EQ(block_, Expected({{16, 3},
                              {20, 5},
                              {28, 10},
                              {40, 1},
                              {44, 4030},
                              {4078, 44},
                              {4080, 40},
                              {4082, 28},
                              {4084, 20},
                              {4090, 3}},
                             {{22, "hello"}, {30, "0123456789"}, {42, "x"}}));
  // Deleting slot 2 marks its entry (28 | 1) and counts its footprint of 12 as deleted.
  heap_.Delete(block_.data(), 2);
  EXPECT_EQ(block_, Expected({{16, 2},
                              {20, 5},
                              {28, 10},
                              {40, 1},
                              {44, 4030},
                              {4078, 44},
                              {4080, 40},
                              {4082, 29},
                              {4084, 20},
                              {4086, 12},
                              {4090, 3}},
                             {{22, "hello"}, {30, "0123456789"}, {42, "x"}}));
  EXPECT_EQ(heap_.FreeSpace(block_.data()), 4030u + 12 - 8);
  ExpectConsistent();
}

// One block-level case: a script of operations, then what the block must show.
struct TOp {
  char kind;  // 'a' allocate length, 'd' delete slot, 'r' resize slot to length
  uint32_t slot;
  uint32_t length;
  int64_t result;  // allocate: the slot (0 refused); resize: 1 or 0; -1 not checked
};
struct TCase {
  const char* name;
  std::vector<TOp> ops;
  std::vector<std::pair<uint32_t, uint32_t>> entries;  // (slot, entry) after the script
  uint32_t slots, first_free, deleted, chunk, capacity, live;
};

void PrintTo(const TCase& c, std::ostream* os) { *os << c.name; }

class BlockHeapCases : public BlockHeapTest, public ::testing::WithParamInterface<TCase> {};

TEST_P(BlockHeapCases, LeaveTheLayoutOfTheirRules) {
  const TCase& c = GetParam();
  for (size_t i = 0; i < c.ops.size(); ++i) {
    const TOp& op = c.ops[i];
    std::vector<uint8_t> before = block_;
    int64_t result = -1;
    if (op.kind == 'a') result = Alloc(op.length, static_cast<char>('A' + i));
    if (op.kind == 'd') heap_.Delete(block_.data(), op.slot);
    if (op.kind == 'r') {
      std::string old = Item(op.slot);
      result = heap_.Resize(block_.data(), op.slot, op.length) ? 1 : 0;
      if (result == 1) {
        // The item keeps its first bytes wherever it went.
        size_t kept = std::min<size_t>(old.size(), op.length);
        EXPECT_EQ(Item(op.slot).substr(0, kept), old.substr(0, kept)) << "op " << i;
      } else {
        EXPECT_EQ(block_, before) << "a refused resize changed the block, op " << i;
      }
    }
    if (op.result >= 0) {
      EXPECT_EQ(result, op.result) << "op " << i;
    }
    ExpectConsistent();
  }
  for (auto [slot, entry] : c.entries) EXPECT_EQ(SlotEntry(slot), entry) << "slot " << slot;
  EXPECT_EQ(U16(kB - 2), c.slots);
  EXPECT_EQ(U16(kB - 4), c.first_free);
  EXPECT_EQ(U16(kB - 6), c.deleted);
  EXPECT_EQ(U16(kB - 8 - 2 * c.slots), c.chunk);
  EXPECT_EQ(heap_.ChunkCapacity(block_.data()), c.capacity);
  EXPECT_EQ(heap_.LiveCount(block_.data()), c.live);
}

// Offsets and capacities worked out by hand for B = 4092 (largest item 4060).
INSTANTIATE_TEST_SUITE_P(
    Layout, BlockHeapCases,
    ::testing::Values(
        // A largest item leaves no chunk; nothing more fits, not even an empty item.
        TCase{"LargestItemFillsTheBlock", {{'a', 0, 4060, 1}, {'a', 0, 0, 0}}, {{1, 20}}, 1, 0, 0, 0, 0, 1},
        // Its footprint (4064) reaches below the moved offset word: 4 bytes less are counted deleted.
        TCase{"DeletedFootprintBelowTheWordCountsFourLess", {{'a', 0, 4060, 1}, {'d', 1, 0, -1}}, {{1, 21}}, 1, 0,
              4060, 0, 0, 0},
        // The next allocation compacts: the deleted trailing slot goes, the item takes slot 1 again.
        TCase{"DeletingTheLargestThenAllocatingCompacts",
              {{'a', 0, 4060, 1}, {'d', 1, 0, -1}, {'a', 0, 100, 1}},
              {{1, 20}},
              1, 0, 0, 124, 4060 - 104 - 2, 1},
        // A chunk too small for 60 bytes, deleted bytes enough: compaction packs slots 1, 3, 4 from 20,
        // slot 2 becomes the free chain's head and the new item takes it, at the end of the packed items.
        TCase{"AllocationCompactsAndReusesTheFreeSlot",
              {{'a', 0, 100, 1}, {'a', 0, 100, 2}, {'a', 0, 100, 3}, {'a', 0, 3700, 4}, {'d', 2, 0, -1},
               {'a', 0, 60, 2}},
              {{1, 20}, {2, 3932}, {3, 124}, {4, 228}},
              4, 0, 0, 3996, 76, 4},
        // The chunk (40) and the deleted bytes (12) together are below 60: refused, block unchanged.
        TCase{"AllocationRefusedWhenDeletedBytesDoNotSuffice",
              {{'a', 0, 4000, 1}, {'a', 0, 8, 2}, {'d', 2, 0, -1}, {'a', 0, 60, 0}},
              {{1, 20}, {2, 4024 | 1}},
              2, 0, 12, 4036, 40, 1},
        // A remainder below 3 after the new slot's 2 bytes leaves no chunk.
        TCase{"SmallRemainderLeavesNoChunk", {{'a', 0, 2000, 1}, {'a', 0, 2050, 2}}, {{1, 20}, {2, 2024}}, 2, 0,
              0, 0, 0, 2},
        TCase{"ShrinkKeepsTheItemAndCountsTheFreedFootprint", {{'a', 0, 100, 1}, {'r', 1, 50, 1}}, {{1, 20}}, 1,
              0, 104 - 52, 124, 3954, 1},
        TCase{"GrowWithinTheFootprint", {{'a', 0, 100, 1}, {'a', 0, 5, 2}, {'r', 1, 102, 1}}, {{1, 20}, {2, 124}},
              2, 0, 0, 132, 3954 - 8 - 2, 2},
        // The last item grows into the chunk right behind it, which moves up by the added footprint.
        TCase{"GrowInPlaceIntoTheChunk", {{'a', 0, 100, 1}, {'a', 0, 100, 2}, {'r', 2, 200, 1}},
              {{1, 20}, {2, 124}},
              2, 0, 0, 328, 3748, 2},
        // An item followed by another moves whole into the chunk; its old footprint counts deleted.
        TCase{"GrowMovesIntoTheChunk", {{'a', 0, 100, 1}, {'a', 0, 100, 2}, {'r', 1, 200, 1}},
              {{1, 228}, {2, 124}},
              2, 0, 104, 432, 3644, 2},
        // Neither in place nor into the 42-byte chunk: compaction with the new length, slot 2 freed.
        TCase{"GrowCompactsWithTheNewLength",
              {{'a', 0, 100, 1}, {'a', 0, 3800, 2}, {'a', 0, 100, 3}, {'d', 2, 0, -1}, {'r', 1, 200, 1}},
              {{1, 20}, {2, 2}, {3, 224}},
              3, 2, 0, 328, 3746, 2},
        // Compacted with 2010 bytes the second item would run 4 bytes into the directory: refused.
        TCase{"GrowRefusedWhenTheBlockCannotHoldIt", {{'a', 0, 2000, 1}, {'a', 0, 2050, 2}, {'r', 1, 2010, 0}},
              {{1, 20}, {2, 2024}},
              2, 0, 0, 0, 0, 2},
        TCase{"GrowBeyondTheLargestItemRefused", {{'a', 0, 100, 1}, {'r', 1, 4061, 0}}, {{1, 20}}, 1, 0, 0, 124,
              3954, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BlockHeapTest, BadAndDeletedSlotsAreRefusedWithTheirCodes) {
  ASSERT_EQ(Alloc(100), 1u);
  ASSERT_EQ(Alloc(100), 2u);
  ASSERT_EQ(Alloc(100), 3u);
  heap_.Delete(block_.data(), 2);
  uint32_t length = 0;
  struct TBad {
    const char* what;
    std::function<void()> op;
    int32_t code;
    const char* message;
  };
  std::vector<TBad> cases = {
      {"delete slot 0", [&] { heap_.Delete(block_.data(), 0); }, hverr::kInvalidSegment, "invalid segment number (0)"},
      {"delete beyond n", [&] { heap_.Delete(block_.data(), 4); }, hverr::kInvalidSegment,
       "invalid segment number (4)"},
      {"delete twice", [&] { heap_.Delete(block_.data(), 2); }, hverr::kSegmentDeleted,
       "segment already deleted (2)"},
      {"read deleted", [&] { heap_.Get(block_.data(), 2, &length); }, hverr::kSegmentDeleted, "segment deleted (2)"},
      {"read slot 0", [&] { heap_.Get(block_.data(), 0, &length); }, hverr::kInvalidSegment,
       "invalid segment number (0)"},
      {"resize deleted", [&] { heap_.Resize(block_.data(), 2, 10); }, hverr::kSegmentDeleted, "segment deleted (2)"},
  };
  for (const auto& c : cases) {
    std::string message;
    EXPECT_EQ(CodeOf(c.op, &message), c.code) << c.what;
    EXPECT_NE(message.find(c.message), std::string::npos) << c.what << ": " << message;
  }
  // After compaction the deleted slot is a free slot: still not a valid segment.
  heap_.Compact(block_.data());
  EXPECT_EQ(SlotEntry(2), 2u);
  EXPECT_EQ(CodeOf([&] { heap_.Get(block_.data(), 2, &length); }), hverr::kInvalidSegment);
  EXPECT_EQ(CodeOf([&] { heap_.Delete(block_.data(), 2); }), hverr::kInvalidSegment);
}

TEST_F(BlockHeapTest, WalksLiveSlotsBothWays) {
  for (int i = 0; i < 5; ++i) ASSERT_NE(Alloc(10), 0u);
  heap_.Delete(block_.data(), 1);
  heap_.Delete(block_.data(), 4);
  std::vector<uint32_t> forward, backward;
  for (uint32_t s = heap_.NextSlot(block_.data(), 0); s; s = heap_.NextSlot(block_.data(), s)) forward.push_back(s);
  for (uint32_t s = heap_.PriorSlot(block_.data(), 0); s; s = heap_.PriorSlot(block_.data(), s)) backward.push_back(s);
  EXPECT_EQ(forward, (std::vector<uint32_t>{2, 3, 5}));
  EXPECT_EQ(backward, (std::vector<uint32_t>{5, 3, 2}));
}

TEST_F(BlockHeapTest, DamagedDirectoryIsRefusedNotFollowed) {
  ASSERT_EQ(Alloc(100), 1u);
  uint32_t length = 0;
  std::vector<std::pair<uint32_t, uint16_t>> damage = {
      {kB - 2, 3000},      // slot count beyond the block
      {kB - 8, 5000},      // slot 1 points outside the block
      {20, 5000},          // item length runs into the directory
      {kB - 10, 60},       // chunk offset with a capacity that does not match
  };
  for (auto [offset, value] : damage) {
    std::vector<uint8_t> saved = block_;
    PutU16(block_.data() + offset, value);
    EXPECT_EQ(CodeOf([&] {
                heap_.Get(block_.data(), 1, &length);
                heap_.Allocate(block_.data(), 10);
              }),
              hverr::kCorruptFile)
        << offset;
    std::vector<std::string> problems;
    CheckHeapDataBlock(block_.data(), kB, "", problems);
    EXPECT_FALSE(problems.empty()) << offset;
    block_ = saved;
  }
}

// The largest blocks (64 KB, with and without the owner field): offsets, capacities and the free slot
// chain of the most slots a block can have all stay within their 16 bits.
TEST(BlockHeapLargeBlocks, TheMostSlotsFitTheirFields) {
  for (uint32_t b : {65532u, 65536u}) {
    ThvNonfragmentingBlockHeapEngine heap(b);
    std::vector<uint8_t> block(b, 0);
    heap.Initialize(block.data());
    EXPECT_EQ(heap.ChunkCapacity(block.data()), b - 32);
    ASSERT_EQ(heap.Allocate(block.data(), b - 32), 1u);
    heap.Delete(block.data(), 1);
    uint32_t slots = 0;
    while (heap.Allocate(block.data(), 2) != 0) ++slots;
    // Each item takes 4 bytes and its slot 2: (b - 28) / 6 of them, give or take the last chunk.
    EXPECT_GE(slots, (b - 28) / 6 - 1) << b;
    EXPECT_EQ(heap.SlotCount(block.data()), slots);
    for (uint32_t s = 1; s < slots; s += 2) heap.Delete(block.data(), s);
    heap.Compact(block.data());
    std::vector<std::string> problems;
    CheckHeapDataBlock(block.data(), b, "", problems);
    EXPECT_TRUE(problems.empty()) << b << ": " << ::testing::PrintToString(problems);
    // The free chain runs upward from slot 1 through every odd slot.
    EXPECT_EQ(GetU16(block.data() + b - 4), 1u);
    EXPECT_EQ(heap.Allocate(block.data(), 2), 1u);
    EXPECT_EQ(heap.Allocate(block.data(), 2), 3u);
    problems.clear();
    CheckHeapDataBlock(block.data(), b, "", problems);
    EXPECT_TRUE(problems.empty()) << b << ": " << ::testing::PrintToString(problems);
  }
}

// Random operations on one block: after each the block is consistent, its items hold what was written,
// and the largest allocation and resize it announces are exact (one byte more is refused).
TEST_F(BlockHeapTest, RandomOperationsKeepTheBlockConsistentAndTheLimitsExact) {
  std::mt19937 random(7);
  std::map<uint32_t, std::string> model;
  for (int step = 0; step < 4000; ++step) {
    int kind = static_cast<int>(random() % 10);
    if (kind < 4 || model.empty()) {
      uint32_t length = random() % 4 == 0 ? random() % 1500 : random() % 60;
      std::string data(length, static_cast<char>('a' + step % 26));
      uint32_t slot = heap_.Allocate(block_.data(), length);
      if (slot != 0) {
        uint32_t stored = 0;
        std::memcpy(heap_.Get(block_.data(), slot, &stored), data.data(), length);
        ASSERT_FALSE(model.count(slot));
        model[slot] = data;
      }
    } else {
      auto it = std::next(model.begin(), static_cast<long>(random() % model.size()));
      if (kind < 7) {
        heap_.Delete(block_.data(), it->first);
        model.erase(it);
      } else {
        uint32_t length = random() % 2 ? static_cast<uint32_t>(it->second.size()) / 2 : random() % 900;
        if (heap_.Resize(block_.data(), it->first, length)) {
          std::string grown = it->second.substr(0, std::min<size_t>(length, it->second.size()));
          grown.resize(length, '#');
          uint32_t stored = 0;
          std::memcpy(heap_.Get(block_.data(), it->first, &stored), grown.data(), length);
          it->second = grown;
        }
      }
    }
    ExpectConsistent();
    ASSERT_EQ(heap_.LiveCount(block_.data()), model.size());
    for (const auto& [slot, data] : model) ASSERT_EQ(Item(slot), data) << "step " << step;
    uint32_t largest = heap_.LargestAllocation(block_.data());
    if (largest < heap_.MaxItemLength()) {
      std::vector<uint8_t> copy = block_;
      EXPECT_EQ(heap_.Allocate(copy.data(), largest + 1), 0u) << "step " << step;
    }
    std::vector<uint8_t> copy = block_;
    if (largest > 0) {
      EXPECT_NE(heap_.Allocate(copy.data(), largest), 0u) << "step " << step;
    }
    if (!model.empty()) {
      uint32_t slot = model.begin()->first;
      uint32_t grow = heap_.LargestResize(block_.data(), slot);
      copy = block_;
      EXPECT_TRUE(heap_.Resize(copy.data(), slot, grow)) << "step " << step;
      copy = block_;
      if (grow < heap_.MaxItemLength()) {
        EXPECT_FALSE(heap_.Resize(copy.data(), slot, grow + 1)) << "step " << step;
      }
    }
  }
}

}  // namespace
}  // namespace halvo
