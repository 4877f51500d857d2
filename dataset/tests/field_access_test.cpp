// Typed field access through a memory table: every type keeps its values and converts as the
// dataset contract promises.
#include <gtest/gtest.h>

#include "dataset/mem_table.h"

namespace halvo {
namespace {

// One field definition, the text assigned to it and the text expected back. The two differ where
// the type cuts, pads, rounds or normalizes.
struct TextCase {
  TFieldType type;
  int size;
  std::string in;
  std::string out;
};

class FieldText : public ::testing::TestWithParam<TextCase> {};

TEST_P(FieldText, RoundTripsThroughText) {
  const TextCase& c = GetParam();
  TjexMemTable t;
  t.FieldDefs().Add("F", c.type, c.size);
  t.Open();
  t.Append();
  t.FieldByName("F").SetAsString(c.in);
  // The value is read after posting, so it comes from the stored row and has passed through the
  // type's storage form.
  t.Post();
  EXPECT_EQ(t.FieldByName("F").AsString(), c.out);
  EXPECT_FALSE(t.FieldByName("F").IsNull());
}

// Text beyond the declared size is cut without an error. Fixed-size bytes are padded with zeros,
// which is why that expectation is built with an explicit length of 4; from a plain literal the
// string would end at the first zero. Currency keeps four decimals, so 12.34567 becomes 12.3457,
// and BCD drops leading and trailing zeros.
INSTANTIATE_TEST_SUITE_P(
    Cases, FieldText,
    ::testing::Values(TextCase{ftString, 5, "abcdefg", "abcde"}, TextCase{ftSmallint, 0, "-32768", "-32768"},
                      TextCase{ftWord, 0, "65535", "65535"}, TextCase{ftInteger, 0, " 42 ", "42"},
                      TextCase{ftLargeint, 0, "-9223372036854775808", "-9223372036854775808"},
                      TextCase{ftBoolean, 0, "true", "True"}, TextCase{ftFloat, 0, "0.1", "0.1"},
                      TextCase{ftCurrency, 0, "12.34567", "12.3457"}, TextCase{ftBCD, 0, "-001.50", "-1.5"},
                      TextCase{ftFMTBcd, 0, "3.14159265358979323846", "3.14159265358979323846"},
                      TextCase{ftTimeStamp, 0, "2026-12-18 10:20:30", "2026-12-18 10:20:30"},
                      TextCase{ftBytes, 4, "ab", std::string("ab\0\0", 4)},
                      TextCase{ftVarBytes, 4, "abcdef", "abcd"}, TextCase{ftWideString, 3, "h\xe9llo", "h\xe9l"},
                      TextCase{ftMemo, 0, "long memo text", "long memo text"}));

TEST(FieldAccess, RangeAndConversionErrors) {
  TjexMemTable t;
  t.FieldDefs().Add("S", ftSmallint);
  t.FieldDefs().Add("I", ftInteger);
  t.FieldDefs().Add("B", ftBoolean);
  t.FieldDefs().Add("D", ftDateTime);
  t.Open();
  t.Append();
  // 40000 is above the smallint limit of 32767, and 2^40 below does not fit 32 bits. Such values
  // are refused and not truncated.
  EXPECT_THROW(t.FieldByName("S").SetAsInteger(40000), EDatabaseError);
  EXPECT_THROW(t.FieldByName("I").SetAsString("12x"), EDatabaseError);
  EXPECT_THROW(t.FieldByName("I").SetAsLargeInt(int64_t{1} << 40), EDatabaseError);
  EXPECT_THROW(t.FieldByName("B").SetAsString("maybe"), EDatabaseError);
  EXPECT_THROW(t.FieldByName("D").SetAsString("not a date"), EDatabaseError);
  // A refused assignment leaves the field as it was, here still null, and the row can go on being
  // edited.
  EXPECT_TRUE(t.FieldByName("S").IsNull());
  t.FieldByName("I").SetAsString("");
  EXPECT_TRUE(t.FieldByName("I").IsNull());
}

TEST(FieldAccess, VariantsKeepTheirKinds) {
  TjexMemTable t;
  t.FieldDefs().Add("I", ftInteger);
  t.FieldDefs().Add("L", ftLargeint);
  t.FieldDefs().Add("C", ftCurrency);
  t.FieldDefs().Add("W", ftWideString, 10);
  t.FieldDefs().Add("G", ftBlob);
  t.FieldDefs().Add("N", ftString, 10);
  t.Open();
  t.Append();
  t.FieldByName("I").SetAsVariant(Variant(int32_t{-7}));
  t.FieldByName("L").SetAsVariant(Variant(static_cast<long long>(1) << 50));
  t.FieldByName("C").SetAsVariant(Variant::FromCurrency(12345));
  t.FieldByName("W").SetAsVariant(Variant(std::u16string(u"\u20ac5")));
  // The zero byte in the middle shows that blob data is kept by length and is not ended by a zero.
  t.FieldByName("G").SetAsVariant(Variant::ByteArray({0, 1, 255}));
  t.FieldByName("N").SetAsVariant(Variant::Null());
  t.Post();
  // Comparing whole variants takes in more than the printed value: the integer was put in as a
  // 32-bit variant and is compared with one.
  EXPECT_EQ(t.FieldByName("I").AsVariant(), Variant(int32_t{-7}));
  EXPECT_EQ(t.FieldByName("L").AsVariant().AsInt64(), int64_t{1} << 50);
  EXPECT_EQ(t.FieldByName("C").AsVariant(), Variant::FromCurrency(12345));
  EXPECT_EQ(t.FieldByName("W").AsWideString(), u"\u20ac5");
  EXPECT_EQ(t.FieldByName("G").AsVariant().Bytes(), (std::vector<uint8_t>{0, 1, 255}));
  EXPECT_TRUE(t.FieldByName("N").AsVariant().IsNull());
}

TEST(FieldAccess, LocateFindsByOneOrSeveralFields) {
  TjexMemTable t;
  t.FieldDefs().Add("ID", ftInteger);
  t.FieldDefs().Add("NAME", ftString, 10);
  t.Open();
  for (int i = 1; i <= 5; ++i) {
    t.Append();
    t.FieldByName("ID").SetAsInteger(i);
    t.FieldByName("NAME").SetAsString("Name" + std::to_string(i));
    t.Post();
  }
  EXPECT_TRUE(t.Locate("ID", Variant(int32_t{3}), 0));
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "Name3");
  // Without the option the comparison minds case, so name4 does not match Name4. A failed search
  // also leaves the cursor where it was, on ID 3.
  EXPECT_FALSE(t.Locate("NAME", Variant("name4"), 0));
  EXPECT_EQ(t.FieldByName("ID").AsInteger(), 3);
  EXPECT_TRUE(t.Locate("NAME", Variant("name4"), loCaseInsensitive));
  EXPECT_EQ(t.FieldByName("ID").AsInteger(), 4);
  // The bounds are the lowest and highest index, so 0 and 1 make two elements, one for each field
  // in the list and in the same order.
  Variant both = Variant::ArrayCreate(0, 1, varVariant);
  both.PutElement(0, Variant(int32_t{5}));
  both.PutElement(1, Variant("Name"));
  // The partial match applies to the text, so Name matches Name5, while the ID must still be equal
  // to 5.
  EXPECT_TRUE(t.Locate("ID;NAME", both, loPartialKey));
  EXPECT_EQ(t.FieldByName("ID").AsInteger(), 5);
  try {
    // Two fields need an array of values. A plain variant is refused with its own message,
    // different from the one for an array that is too short.
    t.Locate("ID;NAME", Variant(int32_t{1}), 0);
    FAIL();
  } catch (const EMemTableError& e) {
    EXPECT_STREQ(e.what(), "Values variant array has invalid dimension count");
  }
  Variant one = Variant::ArrayCreate(0, 0, varVariant);
  try {
    t.Locate("ID;NAME", one, 0);
    FAIL();
  } catch (const EMemTableError& e) {
    EXPECT_STREQ(e.what(), "More fields than values");
  }
}

}  // namespace
}  // namespace halvo

namespace halvo {
namespace {

TEST(IndexedSearch, FindKeyAndLocateUseIndexesAndAgreeWithAScan) {
  TjexMemTable t;
  t.FieldDefs().Add("K", ftInteger);
  t.FieldDefs().Add("NAME", ftString, 10);
  t.Open();
  // Keys 0..9 twice each, in descending order of insertion.
  for (int i = 19; i >= 0; --i) {
    t.Append();
    // With i running down from 19, key 7 is stored first by n17 and later by n7, so the names tell
    // which of two equal keys was found.
    t.FieldByName("K").SetAsInteger(i % 10);
    t.FieldByName("NAME").SetAsString("n" + std::to_string(i));
    t.Post();
  }
  // FindKey works on the fields of the current index, so with none chosen it raises and does not
  // fall back to a scan.
  EXPECT_THROW(t.FindKey({Variant(int32_t{1})}), EMemTableError);
  t.SetIndexFieldNames("K");
  ASSERT_TRUE(t.FindKey({Variant(int32_t{7})}));
  EXPECT_EQ(t.FieldByName("K").AsInteger(), 7);
  // Of two equal keys the one in the lower slot comes first: it was appended first.
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "n17");
  EXPECT_FALSE(t.FindKey({Variant(int32_t{10})}));
  t.SetIndexFieldNames("");
  // Without an index on NAME the search scans; AutoAddIndexes makes one and finds the same row.
  ASSERT_TRUE(t.Locate("NAME", Variant("n3"), 0));
  int scanned = t.RecNo();
  // The cursor is moved away first. Otherwise a second search that did nothing would still leave
  // the row number unchanged.
  t.First();
  t.AutoAddIndexes = true;
  ASSERT_TRUE(t.Locate("NAME", Variant("n3"), 0));
  EXPECT_EQ(t.RecNo(), scanned);
  EXPECT_NE(t.FindIndex(std::string(TjexCustomMemTable::kAutoIndexPrefix) + "NAME"), nullptr);
  // Found through the index, the row is the first match in the current (row) order.
  ASSERT_TRUE(t.Locate("K", Variant(int32_t{3}), 0));
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "n13");
  // A search that fails through an index also leaves the cursor alone, as a failed scan does.
  EXPECT_FALSE(t.Locate("NAME", Variant("zz"), 0));
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "n13");
}

}  // namespace
}  // namespace halvo

namespace halvo {
namespace {

// Nine rows, one for each pair of G and K from 1 to 3, ordered by both fields. A range is measured
// against the fields of the current index, so that index has to be set before a range is.
class RangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    t.FieldDefs().Add("G", ftInteger);
    t.FieldDefs().Add("K", ftInteger);
    t.Open();
    for (int g = 1; g <= 3; ++g) {
      for (int k = 1; k <= 3; ++k) {
        t.Append();
        t.FieldByName("G").SetAsInteger(g);
        t.FieldByName("K").SetAsInteger(k);
        t.Post();
      }
    }
    t.SetIndexFieldNames("G;K");
  }

  // Folds both fields into one number, so G 2 and K 3 read as 23. The walk visits only rows inside
  // the active range.
  std::vector<int> Keys() {
    std::vector<int> v;
    for (t.First(); !t.Eof(); t.Next()) v.push_back(t.FieldByName("G").AsInteger() * 10 + t.FieldByName("K").AsInteger());
    return v;
  }

  TjexMemTable t;
};

TEST_F(RangeTest, LimitsRowsToTheKeysBetweenStartAndEnd) {
  // A bound may name fewer fields than the index has. Here only G is given, so K is free and the
  // three rows with G 2 remain.
  t.SetRange({Variant(int32_t{2})}, {Variant(int32_t{2})});
  EXPECT_EQ(Keys(), (std::vector<int>{21, 22, 23}));
  EXPECT_EQ(t.RecordCount(), 3);
  // The bounds are compared as whole keys and not field by field: 1,3 to 2,2 takes in 13, 21 and
  // 22. Checked field by field, K would have to lie between 3 and 2 and no row would qualify.
  t.SetRange({Variant(int32_t{1}), Variant(int32_t{3})}, {Variant(int32_t{2}), Variant(int32_t{2})});
  EXPECT_EQ(Keys(), (std::vector<int>{13, 21, 22}));
  // A null bound does not restrict its field.
  t.SetRange({Variant::Null()}, {Variant(int32_t{1})});
  EXPECT_EQ(Keys(), (std::vector<int>{11, 12, 13}));
  t.RangeIgnoreNullKeyValues = false;
  t.Refresh();
  EXPECT_EQ(Keys(), (std::vector<int>{11, 12, 13}));  // null sorts first: the same rows
  t.CancelRange();
  EXPECT_EQ(t.RecordCount(), 9);
  t.SetRange({Variant(int32_t{3})}, {Variant(int32_t{3})});
  // A range has no meaning without the index it was set on, so changing the index fields drops it
  // and the nine rows are back.
  t.SetIndexFieldNames("");
  EXPECT_FALSE(t.RangeActive());
  EXPECT_EQ(t.RecordCount(), 9);
}

TEST(MemTableProgress, ReportsOnlyTheCodesAskedFor) {
  TjexMemTable t;
  t.FieldDefs().Add("ID", ftInteger);
  t.Open();
  for (int i = 0; i < 250; ++i) {
    t.Append();
    t.FieldByName("ID").SetAsInteger(i);
    t.Post();
  }
  std::vector<std::pair<int, TjexProgressCode>> seen;
  t.OnProgress = [&](TjexCustomMemTable&, int pct, TjexProgressCode code) { seen.push_back({pct, code}); };
  // The flags are a mask of codes. The sort that follows is not in the mask and must stay silent
  // even though a handler is set.
  t.ProgressFlags = ProgressBit(TjexProgressCode::mtpcCheckPoint);
  t.SortOn("ID", mtcoDescending);
  EXPECT_TRUE(seen.empty());
  t.CheckPoint();
  // At least one call has to come between the first at 0 and the last at 100, so a long checkpoint
  // reports on its way.
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front(), std::make_pair(0, TjexProgressCode::mtpcCheckPoint));
  EXPECT_EQ(seen.back(), std::make_pair(100, TjexProgressCode::mtpcCheckPoint));
  seen.clear();
  t.ProgressFlags = ProgressBit(TjexProgressCode::mtpcEmpty);
  t.EmptyTable();
  // Emptying reports only its start and its end.
  EXPECT_EQ(seen, (std::vector<std::pair<int, TjexProgressCode>>{{0, TjexProgressCode::mtpcEmpty},
                                                                  {100, TjexProgressCode::mtpcEmpty}}));
}

TEST(MemTableIndexes, DisabledIndexesCatchUpWhenEnabled) {
  TjexMemTable t;
  t.FieldDefs().Add("ID", ftInteger);
  t.IndexDefs().Add("BYID", "ID", 0);
  t.Open();
  t.SetIndexName("BYID");
  t.SetEnableIndexes(false);
  for (int i : {5, 2, 9, 1}) {
    t.Append();
    t.FieldByName("ID").SetAsInteger(i);
    t.Post();
  }
  // The four rows were posted while the index was not being kept up. Enabling has to bring it up
  // to date, or the walk would miss them or show them in the order 5, 2, 9, 1.
  t.SetEnableIndexes(true);
  std::vector<int> ids;
  for (t.First(); !t.Eof(); t.Next()) ids.push_back(t.FieldByName("ID").AsInteger());
  EXPECT_EQ(ids, (std::vector<int>{1, 2, 5, 9}));
}

}  // namespace
}  // namespace halvo
