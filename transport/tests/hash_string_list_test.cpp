/*
 * Pins down the PJW string hash and the string-keyed object lists that go with it. A value table
 * and one long input fix the hash; the list tests then cover spelling, replacement, refusal of
 * duplicates and ownership. The three constructor flags decide these, in order: case-sensitive,
 * owning, replacing. Counted reveals through an outside counter when an owning list deletes an
 * object.
 */
#include "transport/hash_string_list.h"

#include <gtest/gtest.h>

#include "transport/pjw_hash.h"
#include "transport/tolva_exception.h"

namespace halvo {
namespace {

struct HashCase {
  const char* text;
  // The 0xFF expected for "\xFF" shows that bytes count as unsigned; sign extension would bring in
  // high bits.
  uint32_t hash;
};

class PjwHashValues : public ::testing::TestWithParam<HashCase> {};

TEST_P(PjwHashValues, MatchesHandComputedValues) {
  EXPECT_EQ(PjwHash(GetParam().text), GetParam().hash);
}

// Worked by hand: "A" = 0x41; "AB" = 0x41 << 4 + 0x42 = 0x452; the eight-byte name overflows the
// top nibble at its eighth byte and folds it back.
INSTANTIATE_TEST_SUITE_P(Table, PjwHashValues,
                         ::testing::Values(HashCase{"", 0}, HashCase{"A", 0x41}, HashCase{"AB", 0x452},
                                           HashCase{"DBMGR", 0x4871C2}, HashCase{"\xFF", 0xFF},
                                           HashCase{"ABCDEFGH", 0x6789EE8}));

// A thousand 0xFF bytes keep pushing bits into the top nibble, so without folding the result could
// reach 2^28.
TEST(PjwHash, StaysBelowTheTopNibble) {
  std::string long_name(1000, '\xFF');
  EXPECT_LT(PjwHash(long_name), 0x10000000u);
}

class Counted : public TObject {
 public:
  explicit Counted(int& live) : live_(live) { ++live_; }
  ~Counted() override { --live_; }

 private:
  // A reference, so the counter must outlive the list that deletes these objects.
  int& live_;
};

TEST(HashStringList, GlobalObjectsFindWithoutCaseAndReplace) {
  // Non-owning, because first and second live on the stack and must not be deleted by the list.
  TTolvaThreadHashStringList globals(100, false, false, true);
  TObject first;
  TObject second;
  globals.Add("DBMGR", &first);
  EXPECT_EQ(globals.Find("dbmgr"), &first);
  globals.Add("DBMGR", &second);
  EXPECT_EQ(globals.Find("DbMgr"), &second);
  EXPECT_EQ(globals.Count(), 1);
  EXPECT_EQ(globals.Find("OTHER"), nullptr);
  EXPECT_TRUE(globals.Remove("dbmgr"));
  EXPECT_FALSE(globals.Remove("dbmgr"));
  EXPECT_EQ(globals.Find("DBMGR"), nullptr);
}

TEST(HashStringList, DuplicateHashIsRefusedUnlessReplacing) {
  TTolvaHashStringList list(7, true, false, false);
  TObject a;
  list.Add("Name", &a);
  try {
    list.Add("Name", &a);
    FAIL();
  } catch (const ETolvaException& e) {
    EXPECT_EQ(e.Code(), 0xE00003);
    // The text carries the hash in decimal, not the name.
    EXPECT_EQ(e.Message(), "Duplicate hash: " + std::to_string(PjwHash("Name")));
  }
  // Case-sensitive: another spelling is another hash.
  list.Add("NAME", &a);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Find("name"), nullptr);
}

TEST(HashStringList, OwnedObjectsAreFreedOnRemoveReplaceAndDestruction) {
  int live = 0;
  {
    TTolvaHashStringList list(3, false, true, true);
    list.Add("a", new Counted(live));
    list.Add("b", new Counted(live));
    // Three were built and two stay live, since "A" and "a" are one key here.
    list.Add("A", new Counted(live));  // replaces "a"
    EXPECT_EQ(live, 2);
    list.Remove("B");
    EXPECT_EQ(live, 1);
    TObject* same = list.Find("a");
    // Deleting the old object without comparing pointers first would leave the list holding freed
    // memory.
    list.Add("a", same);  // re-adding the held object keeps it alive
    EXPECT_EQ(live, 1);
    EXPECT_EQ(list.Find("a"), same);
  }
  EXPECT_EQ(live, 0);
}

}  // namespace
}  // namespace halvo
