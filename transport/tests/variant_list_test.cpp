/*
 * Pins down how the variant list grows, checks indexes and copies values. Growth is observed
 * through Capacity after each Add, and the values are read back to show that they survived the
 * moves.
 */
#include "transport/variant_list.h"

#include <gtest/gtest.h>

#include "transport/tolva_exception.h"

namespace halvo {
namespace {

TEST(VariantList, GrowsToEightThenDoubles) {
  TTolvaVariantList list;
  EXPECT_EQ(list.Capacity(), 0);
  std::vector<int> capacities;
  // The first value takes the capacity from 0 to 8, the ninth to 16 and the seventeenth to 32.
  for (int i = 0; i < 17; ++i) {
    EXPECT_EQ(list.Add(Variant(i)), i);
    capacities.push_back(list.Capacity());
  }
  EXPECT_EQ(capacities[0], 8);
  EXPECT_EQ(capacities[7], 8);
  EXPECT_EQ(capacities[8], 16);
  EXPECT_EQ(capacities[16], 32);
  EXPECT_EQ(list.Count(), 17);
  for (int i = 0; i < 17; ++i) EXPECT_EQ(list.Get(i), Variant(i));
}

TEST(VariantList, IndexOutsideTheUsedSlotsIsOutOfRange) {
  TTolvaVariantList list;
  list.Add(Variant("a"));
  // 7 lies within the eight allocated slots but beyond the single used one, so the check has to go
  // by Count and not by Capacity.
  for (int index : {-1, 1, 7}) {
    try {
      list.Get(index);
      ADD_FAILURE() << index;
    } catch (const ETolvaException& e) {
      EXPECT_EQ(e.Code(), 0xE00002);
      EXPECT_STREQ(e.what(), "Out of range.");
    }
    EXPECT_THROW(list.Put(index, Variant(1)), ETolvaException);
  }
  list.Put(0, Variant(2.5));
  EXPECT_EQ(list.Get(0), Variant(2.5));
}

TEST(VariantList, AddingOwnValueAcrossGrowthKeepsIt) {
  TTolvaVariantList list;
  for (int i = 0; i < 8; ++i) list.Add(Variant(std::string(40, static_cast<char>('a' + i))));
  // Add must not read its argument after the old array is released.
  list.Add(list.Get(3));  // the ninth value forces the growth while referring into the array
  EXPECT_EQ(list.Get(8), Variant(std::string(40, 'd')));
}

TEST(VariantList, CopiesAssignsClearsAndExports) {
  const Variant values[] = {Variant(1), Variant("x"), Variant::Null()};
  // The second argument is the highest index, not a count: 2 takes three values, and -1 further
  // down takes none.
  TTolvaVariantList list(values, 2);
  EXPECT_EQ(list.Count(), 3);
  TTolvaVariantList other;
  other.Add(Variant(9));
  other.Assign(list);
  EXPECT_EQ(other.ToArray(), std::vector<Variant>(std::begin(values), std::end(values)));
  other.Clear();
  EXPECT_EQ(other.Count(), 0);
  EXPECT_EQ(other.Capacity(), 0);
  EXPECT_TRUE(other.ToArray().empty());
  EXPECT_EQ(TTolvaVariantList(values, -1).Count(), 0);
  // The list held copies: clearing one list leaves the other's values.
  EXPECT_EQ(list.Get(1), Variant("x"));
}

}  // namespace
}  // namespace halvo
