/*
 * The tests turn table records into fixed-length index keys and check the layout, the order and
 * the refusals of the key engine. A test describes the key fields, gets an engine for them from
 * Engine, makes raw record bytes with Record and passes both to Key, whose results are then
 * compared or read byte by byte. The data dictionary is shared by all of these steps, so the field
 * numbers and offsets always mean the same table. One test needs no records and checks how many
 * entries fit in a tree node.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "storage/bstar_tree_node.h"
#include "storage/engine_error.h"
#include "storage/key_engine.h"
#include "storage/tests/table_fixture.h"

namespace halvo {
namespace {

using T = ThvFieldType;
using testing_support::CodeOf;
using Bytes = std::vector<uint8_t>;

// A table of an Int32, a NullString of 10, a WideString of 6 and a ShortString of 8.
class KeyEngineTest : public ::testing::Test {
 protected:
  // The order of these calls fixes the field numbers 0 to 3 that the tests use.
  void SetUp() override {
    d_.AddField("N", "", T::hvtInt32);
    d_.AddField("S", "", T::hvtNullString, 10);
    d_.AddField("W", "", T::hvtWideString, 6);
    d_.AddField("H", "", T::hvtShortString, 8);
  }

  ThvKeyFieldDescriptor Field(int field, bool ascending = true, const char* nulls = "nbTop") {
    ThvKeyFieldDescriptor kf;
    kf.field = field;
    kf.ascending = ascending;
    kf.null_behaviour = nulls;
    return kf;
  }
  std::unique_ptr<ThvBaseKeyEngine> Engine(std::vector<ThvKeyFieldDescriptor> fields,
                                           const char* key_class = "ThvCompKeyDescriptor") {
    // Only the class and the fields are replaced. Anything else set in key_, such as a filter,
    // carries over.
    key_.class_name = key_class;
    key_.fields = std::move(fields);
    return ThvBaseKeyEngine::Create(d_, key_);
  }

  // A missing value becomes a null field, and the ShortString is null in every record. Text is
  // copied without a length check, so callers must stay within 10 bytes and 6 code units.
  Bytes Record(std::optional<int32_t> n, std::optional<std::string> s = std::nullopt,
               std::optional<std::u16string> w = std::nullopt) {
    // Starting from zeros leaves text shorter than its field followed by zero bytes.
    Bytes r(static_cast<size_t>(d_.RecordLength()), 0);
    if (n) d_.SetValue(r.data(), 0, &*n);
    else d_.SetNull(r.data(), 0, true);
    if (s) std::memcpy(r.data() + d_.Field(1).offset, s->data(), s->size());
    else d_.SetNull(r.data(), 1, true);
    if (w) {
      for (size_t i = 0; i < w->size(); ++i) PutU16(r.data() + d_.Field(2).offset + 2 * i, (*w)[i]);
    } else {
      d_.SetNull(r.data(), 2, true);
    }
    d_.SetNull(r.data(), 3, true);
    return r;
  }
  // The key of a record, or nullopt when the record is not in the index.
  std::optional<Bytes> Key(const ThvBaseKeyEngine& engine, const Bytes& record) {
    // The filler makes any byte that BuildKey fails to write show up as 0xAA instead of passing
    // for a zero.
    Bytes key(engine.KeyLength(), 0xAA);
    if (!engine.BuildKey(record.data(), 1, key.data())) return std::nullopt;
    return key;
  }

  ThvDataDictionary d_;
  ThvKeyDescriptor key_;
};

TEST_F(KeyEngineTest, NodeGeometryOfTheKeyKinds) {
  struct Case {
    uint32_t key_length;
    bool reference, duplicates;
    uint32_t leaf_entry, inner_entry;
  } cases[] = {
      {5, false, true, 13, 17},   // one Int32 with duplicates
      {5, false, false, 13, 9},   // unique: inner keys carry no reference
      {8, true, true, 8, 12},     // the reference key
      {33, false, false, 44, 40}, // above 32 the key is rounded up to 36
  };
  // A leaf entry is the key plus an 8-byte reference, 5 + 8 = 13, and an inner entry has 4 bytes
  // more, 17. A unique key drops the reference from inner entries, 5 + 4 = 9. The reference key is
  // its own reference, so nothing is added to its leaf entry. Length 33 becomes 36, giving 44 and
  // 40.
  for (const Case& c : cases) {
    btnode::TGeometry g = btnode::TGeometry::Of(c.key_length, c.reference, c.duplicates, 4092);
    EXPECT_EQ(g.leaf_entry, c.leaf_entry) << c.key_length;
    EXPECT_EQ(g.inner_entry, c.inner_entry) << c.key_length;
    // Only whole entries count: 4052 / 13 gives 311 in a leaf and 4048 / 17 gives 238 in an inner
    // node.
    EXPECT_EQ(g.leaf_capacity, (4092 - 40) / c.leaf_entry);
    EXPECT_EQ(g.inner_capacity, (4092 - 44) / c.inner_entry);
  }
  EXPECT_EQ(Engine({Field(0)})->KeyLength(), 5u);
}

TEST_F(KeyEngineTest, NullsAreOrderedByTheNullBehaviourAndDirection) {
  // Top and bottom hold in both directions, while nbAsAscend puts nulls first in an ascending key
  // and lets a descending one turn them to the end.
  struct Case {
    bool ascending;
    const char* nulls;
    bool null_first;
  } cases[] = {
      {true, "nbTop", true},       {false, "nbTop", true},  {true, "nbBottom", false},
      {false, "nbBottom", false},  {true, "nbAsAscend", true}, {false, "nbAsAscend", false},
  };
  for (const Case& c : cases) {
    auto engine = Engine({Field(0, c.ascending, c.nulls)});
    Bytes null_key = *Key(*engine, Record(std::nullopt)), low = *Key(*engine, Record(-5)), high = *Key(*engine, Record(7));
    EXPECT_EQ(engine->CompareKeys(null_key.data(), low.data()) < 0, c.null_first) << c.nulls << c.ascending;
    // Checked against the low and the high value, so null lies outside the range of numbers and
    // not somewhere within it.
    EXPECT_EQ(engine->CompareKeys(null_key.data(), high.data()) < 0, c.null_first) << c.nulls << c.ascending;
    EXPECT_EQ(engine->CompareKeys(low.data(), high.data()) < 0, c.ascending);
    EXPECT_EQ(engine->CompareKeys(null_key.data(), null_key.data()), 0);
    // The records compare as their keys do.
    EXPECT_EQ(engine->CompareRecords(Record(std::nullopt).data(), Record(-5).data()) < 0, c.null_first);
  }
}

TEST_F(KeyEngineTest, FilterBehavioursLeaveRecordsOut) {
  // BuildKey returning false is how a record stays out of the index; Key shows that as nullopt.
  auto filter_null = Engine({Field(0, true, "nbFilterNull")});
  EXPECT_FALSE(Key(*filter_null, Record(std::nullopt)));
  EXPECT_TRUE(Key(*filter_null, Record(3)));
  auto filter_non_null = Engine({Field(0, true, "nbFilterNonNull")});
  EXPECT_FALSE(Key(*filter_non_null, Record(3)));
  EXPECT_TRUE(Key(*filter_non_null, Record(std::nullopt)));

  // The no-null key leaves out only records whose key fields are all null.
  auto no_null = Engine({Field(0), Field(1)}, "ThvNoNullCompKeyDescriptor");
  EXPECT_FALSE(Key(*no_null, Record(std::nullopt, std::nullopt)));
  EXPECT_TRUE(Key(*no_null, Record(std::nullopt, "x")));
  // The same all-null record does get a key from the ordinary composite class.
  auto plain = Engine({Field(0), Field(1)});
  EXPECT_TRUE(Key(*plain, Record(std::nullopt, std::nullopt)));
}

TEST_F(KeyEngineTest, KeyLayoutIsBitmapThenFieldBytes) {
  auto engine = Engine({Field(0), Field(1)});
  // One bitmap byte, four for the number and 11 for the string of 10.
  ASSERT_EQ(engine->KeyLength(), 1u + 4 + 11);
  Bytes key = *Key(*engine, Record(0x01020304, std::nullopt));
  // A set bit means null, so only the bit of the number is cleared.
  EXPECT_EQ(key[0], 0xFE);  // field 0 cleared; field 1 and the unused bits stay set
  EXPECT_EQ(GetI32(key.data() + 1), 0x01020304);
  EXPECT_EQ(Bytes(key.begin() + 5, key.end()), Bytes(11, 0));  // a null field's bytes are zero
}

TEST_F(KeyEngineTest, TextIsCutToTheKeyLengthWithoutSplittingCharacters) {
  ThvKeyFieldDescriptor narrow = Field(1);
  narrow.override_length_chars = 4;
  ThvKeyFieldDescriptor wide = Field(2);
  wide.override_length_chars = 3;
  auto engine = Engine({narrow, wide});
  // An overridden length counts characters and adds no extra byte: 4 for the narrow text and 3 * 2
  // = 6 for the wide one.
  ASSERT_EQ(engine->KeyLength(), 1u + 4 + 6);
  // U+1F600 is a surrogate pair: with room for three code units only "ab" stays.
  Bytes key = *Key(*engine, Record(std::nullopt, "abcdefg", u"ab\U0001F600"));
  EXPECT_EQ(std::string(key.begin() + 1, key.begin() + 5), "abcd");
  EXPECT_EQ(GetU16(key.data() + 5), u'a');
  EXPECT_EQ(GetU16(key.data() + 7), u'b');
  // The third code unit would be the first half of the pair. It is left zero, as half a pair is no
  // character.
  EXPECT_EQ(GetU16(key.data() + 9), 0);
  // Texts that differ only after the cut have equal keys.
  Bytes other = *Key(*engine, Record(std::nullopt, "abcdXYZ", u"ab\U0001F601"));
  EXPECT_EQ(engine->CompareKeys(key.data(), other.data()), 0);
  Bytes shorter = *Key(*engine, Record(std::nullopt, "abc", u"ab"));
  // The wide parts are equal here, so the result comes from "abcd" against "abc" alone.
  EXPECT_GT(engine->CompareKeys(key.data(), shorter.data()), 0);
}

TEST_F(KeyEngineTest, PartialComparisonTakesTheFirstFieldsAndCharacters) {
  auto engine = Engine({Field(0), Field(1)});
  Bytes a = *Key(*engine, Record(1, "apple")), b = *Key(*engine, Record(1, "apricot")), c = *Key(*engine, Record(2, "a"));
  EXPECT_LT(engine->CompareKeys(a.data(), b.data()), 0);
  // The third argument is the number of fields compared whole, and the fourth the characters taken
  // from the field after them. With 1 and 2 both keys give 1 and "ap" and are equal; with 1 and 3,
  // "app" comes before "apr".
  EXPECT_EQ(engine->CompareKeys(a.data(), b.data(), 1), 0);
  EXPECT_EQ(engine->CompareKeys(a.data(), b.data(), 1, 2), 0);
  EXPECT_LT(engine->CompareKeys(a.data(), b.data(), 1, 3), 0);
  EXPECT_LT(engine->CompareKeys(a.data(), c.data(), 0, 1), 0);  // a character count does not cut a number
  // No whole field and no characters leave nothing to compare, so any two keys are equal.
  EXPECT_EQ(engine->CompareKeys(a.data(), c.data(), 0), 0);
}

TEST_F(KeyEngineTest, LocaleAndIgnoreCaseDecideTextOrder) {
  auto plain = Engine({Field(1)});
  Bytes umlaut = *Key(*plain, Record(std::nullopt, "\xE4rger")), b = *Key(*plain, Record(std::nullopt, "bar"));
  EXPECT_GT(plain->CompareKeys(umlaut.data(), b.data()), 0);  // byte-wise 0xE4 > 'b'

  ThvKeyFieldDescriptor german = Field(1);
  german.class_name = "ThvExtTextKeyFieldDescriptor";
  german.ext_locale = ThvLocaleDescriptor{};
  // The Windows locale identifier for German, which sorts the umlaut with the letter a and so
  // before b.
  german.ext_locale->locale_id = 0x0407;
  german.ignore_case = true;
  auto localized = Engine({german});
  Bytes u = *Key(*localized, Record(std::nullopt, "\xE4rger")), bb = *Key(*localized, Record(std::nullopt, "bar"));
  EXPECT_LT(localized->CompareKeys(u.data(), bb.data()), 0);
  Bytes upper = *Key(*localized, Record(std::nullopt, "BAR"));
  // Ignoring case makes these keys equal, not merely neighbours, so a unique index would take them
  // for duplicates.
  EXPECT_EQ(localized->CompareKeys(upper.data(), bb.data()), 0);
}

TEST_F(KeyEngineTest, ReferenceKeyAndKeyText) {
  auto ref = Engine({}, "ThvRefKeyDescriptor");
  Bytes key(8);
  // The reference does not fit in 32 bits, so a key that kept only the low half would be noticed.
  ASSERT_TRUE(ref->BuildKey(Record(1).data(), 0x500000003ull, key.data()));
  EXPECT_EQ(GetU64(key.data()), 0x500000003ull);
  EXPECT_TRUE(ref->IsReferenceKey());

  auto engine = Engine({Field(0), Field(1)});
  // The text is made from the key alone, with a comma between fields and NULL for a field whose
  // bit is set.
  EXPECT_EQ(engine->KeyText(Key(*engine, Record(42, "abc"))->data()), "42, abc");
  EXPECT_EQ(engine->KeyText(Key(*engine, Record(std::nullopt, "x"))->data()), "NULL, x");
}

TEST_F(KeyEngineTest, BadKeyDescriptorsAreRefused) {
  // The table has fields 0 to 3 only, and a composite key needs at least one field.
  EXPECT_EQ(CodeOf([&] { Engine({Field(9)}); }), hverr::kInvalidFieldDescriptor);
  EXPECT_EQ(CodeOf([&] { Engine({}); }), hverr::kInvalidFieldDescriptor);
  EXPECT_EQ(CodeOf([&] { Engine({Field(0, true, "nbSideways")}); }), hverr::kInvalidDescriptor);
  EXPECT_EQ(CodeOf([&] { Engine({Field(0)}, "ThvOtherKeyDescriptor"); }), hverr::kUnknownEngine);
  // A filter that nothing can evaluate builds no keys rather than indexing every record.
  key_.filter = Bytes{1, 2, 3};
  key_.class_name = "ThvCompKeyDescriptor";
  key_.fields = {Field(0)};
  // Creating the engine succeeds even so; the error comes when the first key is built.
  auto filtered = ThvBaseKeyEngine::Create(d_, key_);
  EXPECT_EQ(CodeOf([&] { Key(*filtered, Record(1)); }), hverr::kNotSupported);
  // The function stands in for the stored filter and reads the number at the start of the record,
  // so 1 is left out and 6 gets a key.
  filtered->SetFilter([](const uint8_t* record) { return GetI32(record) > 5; });
  EXPECT_FALSE(Key(*filtered, Record(1)));
  EXPECT_TRUE(Key(*filtered, Record(6)));
}

}  // namespace
}  // namespace halvo
