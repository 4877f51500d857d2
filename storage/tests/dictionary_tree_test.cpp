// Nested tables, custom descriptors (the referential rules) and writing for older engines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/component_stream.h"
#include "storage/data_dictionary.h"
#include "storage/dictionary_format.h"
#include "table_fixture.h"

namespace halvo {
namespace {

using testing_support::CodeOf;
using T = ThvFieldType;

// Bytes of the component encoding, assembled by hand.
struct TBytes {
  // Grows with each helper call, so the order of the calls is the order of the bytes that the
  // tests compare or splice in.
  std::vector<uint8_t> b;
  void Raw(std::initializer_list<uint8_t> bytes) { b.insert(b.end(), bytes); }
  // Only the short form is covered: one length byte, hence at most 255 characters.
  void Text(uint8_t tag_byte, const std::string& s) {
    b.push_back(tag_byte);
    b.push_back(static_cast<uint8_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
  }
  void Str(const std::string& s) { Text(6, s); }
  void Ident(const std::string& s) { Text(7, s); }
  void I8(int8_t v) { Raw({2, static_cast<uint8_t>(v)}); }
  void Item(int8_t id) {  // version 3, no custom strings, the ID, no constraint name
    I8(3);
    // An opening byte 1 directly followed by the closing byte 0: an empty list.
    Raw({1, 0});
    I8(id);
    Str("");
  }
  void Bool(bool v) { Raw({static_cast<uint8_t>(v ? 9 : 8)}); }
};

std::vector<uint8_t> Between(const std::vector<uint8_t>& bytes, const std::string& from, const std::string& to) {
  std::string text(bytes.begin(), bytes.end());
  size_t a = text.find(from), b = text.find(to);
  EXPECT_NE(a, std::string::npos);
  EXPECT_NE(b, std::string::npos);
  // A section name is preceded by its tag and its length byte, so both ends step back by two to
  // cut at the tags. The first match is the one used, which works for CustomDescsDescriptor
  // because the class name containing the same text is written after it.
  return std::vector<uint8_t>(bytes.begin() + static_cast<long>(a - 2), bytes.begin() + static_cast<long>(b - 2));
}

// Wraps one reference in a rule set under the name RefIntegrity. The reference is copied, so later
// changes to the caller's object do not reach the dictionary.
ThvCustomDescriptor Rules(const ThvReferenceDescriptor& reference) {
  ThvRefIntegrityDescriptor rules;
  rules.references.push_back(reference);
  return ThvCustomDescriptor{"RefIntegrity", rules};
}

TEST(DictionaryTree, ReferentialRulesStreamInTheirDocumentedLayout) {
  ThvDataDictionary d;
  d.AddField("ID", "", T::hvtInt32);
  ThvReferenceDescriptor reference;
  reference.target.class_name = "ThvTableTargetCursorDescriptor";
  reference.target.table_name = "Orders";
  reference.target.password = "pw";
  reference.target_index = "ByCustomer";
  // The empty braces leave the common item part at its defaults; 0 is the field number and true
  // the skip-on-null flag.
  reference.sources.push_back(ThvFieldSourceDescriptor{{}, 0, true});
  reference.actions.push_back(ThvActionDescriptor{{}, "ThvBlockDeleteActionDescriptor", false});
  d.custom_descs = ThvCustomDescsDescriptor{};
  d.custom_descs->descriptors.push_back(Rules(reference));
  // The rules must be valid for this table, so that the byte comparison below is about layout
  // alone.
  ASSERT_NO_THROW(d.Check());

  TBytes x;
  x.Ident("CustomDescsDescriptor");
  x.Bool(true);
  x.Str("ThvCustomDescsDescriptor");
  x.Item(0);
  x.I8(1);
  x.I8(1);  // one custom descriptor
  x.Str("ThvRefIntegrityDescriptor");
  x.Str("RefIntegrity");
  x.Item(0);  // the rules
  x.I8(1);
  // Lists carry no count: a 1 goes before the first entry and a 0 after the last.
  x.Raw({1});  // the references
  x.Str("ThvReferenceDescriptor");
  x.Str("ThvTableTargetCursorDescriptor");
  x.Item(0);  // the reference
  x.I8(1);
  x.Item(0);  // its target
  x.I8(1);
  // This part is at version 2, which is what announces the password after the table name. The
  // older form further down writes 1 here and goes straight on to the index name.
  x.I8(2);
  x.Str("Orders");
  x.Str("pw");
  x.Str("ByCustomer");
  x.Raw({1});  // the sources
  x.Str("ThvFieldSourceDescriptor");
  x.Item(0);
  // Version 2 again, this time for the skip-on-null flag that comes next; the action below follows
  // the same pattern.
  x.I8(2);
  x.Bool(true);
  x.I8(1);
  x.I8(0);
  // The 0 closes the sources and the 1 opens the actions.
  x.Raw({0, 1});  // the actions
  x.Str("ThvBlockDeleteActionDescriptor");
  x.Item(0);
  x.I8(2);
  x.Bool(false);
  x.I8(1);
  // Two lists end together here, first the actions and then the references around them.
  x.Raw({0, 0});
  std::vector<uint8_t> bytes = WriteDictionary(d);
  EXPECT_EQ(Between(bytes, "CustomDescsDescriptor", "TablesDescriptor"), x.b);
  ThvDataDictionary back = ReadDictionary(bytes.data(), bytes.size());
  EXPECT_TRUE(back == d);
  // Custom descriptors are found without regard to case. The result is a variant, so std::get
  // would throw if it held another kind of descriptor.
  EXPECT_EQ(std::get<ThvRefIntegrityDescriptor>(back.custom_descs->Find("refintegrity")->descriptor)
                .references.front()
                .target.password,
            "pw");

  // Rules written by engines before 2.0 carry no password and no skip-on-null flags.
  TBytes old;
  old.Ident("CustomDescsDescriptor");
  old.Bool(true);
  old.Str("ThvCustomDescsDescriptor");
  old.Item(0);
  old.I8(1);
  old.I8(1);
  old.Str("ThvRefIntegrityDescriptor");
  old.Str("RefIntegrity");
  old.Item(0);
  old.I8(1);
  old.Raw({1});
  old.Str("ThvReferenceDescriptor");
  old.Str("ThvTableTargetCursorDescriptor");
  old.Item(0);
  old.I8(1);
  old.Item(0);
  old.I8(1);
  // Version 1 tells the reader that no password follows, so the next string has to be taken as the
  // index name.
  old.I8(1);
  old.Str("Orders");
  old.Str("ByCustomer");
  old.Raw({1});
  old.Str("ThvFieldSourceDescriptor");
  old.Item(0);
  old.I8(1);
  old.I8(1);
  old.I8(0);
  old.Raw({0, 1});
  old.Str("ThvBlockDeleteActionDescriptor");
  old.Item(0);
  old.I8(1);
  old.I8(1);
  old.Raw({0, 0});
  std::string text(bytes.begin(), bytes.end());
  // Both positions are those of the section tags, two bytes before the names, so the old section
  // replaces the new one exactly.
  size_t from = text.find("CustomDescsDescriptor") - 2, to = text.find("TablesDescriptor") - 2;
  // Everything outside the custom descriptors stays as the current writer made it; only that
  // section is exchanged for the older form.
  std::vector<uint8_t> older(bytes.begin(), bytes.begin() + static_cast<long>(from));
  older.insert(older.end(), old.b.begin(), old.b.end());
  older.insert(older.end(), bytes.begin() + static_cast<long>(to), bytes.end());
  ThvDataDictionary read = ReadDictionary(older.data(), older.size());
  const auto& rules = std::get<ThvRefIntegrityDescriptor>(read.custom_descs->descriptors.front().descriptor);
  EXPECT_EQ(rules.references.front().target.table_name, "Orders");
  EXPECT_EQ(rules.references.front().target.password, "");
  // The flag was true in the dictionary that supplied the surrounding bytes, so false shows that
  // the reader filled in a default for what version 1 lacks.
  EXPECT_FALSE(rules.references.front().sources.front().skip_on_null);
  EXPECT_EQ(rules.references.front().actions.front().class_name, "ThvBlockDeleteActionDescriptor");
}

// A dictionary with nested tables two levels deep, each with its own fields, indices and rules.
ThvDataDictionary NestedDictionary() {
  // The result must pass Check, because the damage cases start from it and each relies on its own
  // change being the only error.
  ThvDataDictionary d;
  d.AddField("OrderNo", "", T::hvtInt32, 0, 0, true);
  ThvNestedTableDescriptor& lines = d.AddNestedTable("Lines");
  d.AddField(lines, "LineNo", "", T::hvtInt16);
  d.AddField(lines, "Item", "", T::hvtNullString, 30);
  d.AddField(lines, "Notes", "", T::hvtBLOBMemo);
  auto& by_item = d.AddIndex(lines, "ByItem", "", 0);
  by_item.key.fields.push_back(ThvKeyFieldDescriptor{});
  // Field 1 of Lines is Item; key fields refer to fields by number, not by name.
  by_item.key.fields.back().field = 1;
  // Number 1 is ByItem, since number 0 is the sequential access index the table already has.
  d.SetDefaultIndex(lines, 1);
  ThvNestedTableDescriptor& taxes = d.AddNestedTable(*d.FindNestedTable("Lines"), "Taxes");
  d.AddField(taxes, "Rate", "", T::hvtBCD, 8, 2);
  ThvReferenceDescriptor up;
  up.target.class_name = "ThvRelativeTargetCursorDescriptor";
  // This class takes a relative path in place of a table name; Check examines its parts and
  // refuses a bad one such as "..:bad;name".
  up.target.table_name = "..";
  up.target_index = "Sequential Access Index";
  up.actions.push_back(ThvActionDescriptor{{}, "ThvCascadeDeleteActionDescriptor", true});
  taxes.custom_descs = ThvCustomDescsDescriptor{};
  taxes.custom_descs->descriptors.push_back(Rules(up));
  d.AddNestedTable("Payments").table_item.custom_strings = {"kind=cash"};
  // The lower-case spelling works because nested table names are looked up without regard to case.
  d.AddField(*d.FindNestedTable("payments"), "Amount", "", T::hvtCurrency);
  ThvReferenceDescriptor self;
  self.target_index = "Sequential Access Index";
  // Field 0 is the only one the main table has, so source number 1 is already out of range, as a
  // damage case below uses.
  self.sources.push_back(ThvFieldSourceDescriptor{{}, 0, false});
  d.custom_descs = ThvCustomDescsDescriptor{};
  d.custom_descs->descriptors.push_back(Rules(self));
  return d;
}

TEST(DictionaryTree, NestedTablesAreBuiltCheckedAndSurviveTheRoundTrip) {
  ThvDataDictionary d = NestedDictionary();
  ASSERT_NO_THROW(d.Check());
  const ThvNestedTableDescriptor* lines = d.FindNestedTable("LINES");
  ASSERT_NE(lines, nullptr);
  EXPECT_EQ(lines->FieldCount(), 3);
  EXPECT_EQ(lines->Field(1).offset, 2);
  // The two-byte LineNo, 30 characters plus one for Item and 8 bytes for the BLOB field make 41.
  EXPECT_EQ(lines->RecordLength(), 2 + 31 + 8 + 3 + 4);  // 41 rounded to 44, one null-flag word
  EXPECT_TRUE(lines->blob.has_value());
  EXPECT_EQ(lines->indices.front().name, "Sequential Access Index");
  const ThvNestedTableDescriptor* taxes = lines->FindNestedTable("taxes");
  ASSERT_NE(taxes, nullptr);
  EXPECT_EQ(d.FindNestedTable("Taxes"), nullptr);  // only below its own parent
  // Every nested table has an owner ID of its own, none of them the main table's.
  int32_t payments = d.FindNestedTable("Payments")->OwnerId();
  EXPECT_GT(lines->OwnerId(), 0);
  EXPECT_NE(lines->OwnerId(), taxes->OwnerId());
  EXPECT_NE(taxes->OwnerId(), payments);
  // The fields added to the nested tables must not show up in the main table, which keeps its
  // single OrderNo.
  EXPECT_EQ(d.FieldCount(), 1);

  std::vector<uint8_t> bytes = WriteDictionary(d);
  ThvDataDictionary back = ReadDictionary(bytes.data(), bytes.size());
  EXPECT_TRUE(back == d);
  EXPECT_NO_THROW(back.Check());
  EXPECT_EQ(WriteDictionary(back), bytes);

  std::string message;
  EXPECT_EQ(CodeOf([&] { d.AddNestedTable("LINES"); }, &message), hverr::kNameNotUnique);
  EXPECT_NE(message.find("Duplicated nested table name: LINES"), std::string::npos) << message;
  for (const char* bad : {"", "a:b", " lead", "semi;colon"})
    EXPECT_EQ(CodeOf([&] { d.AddNestedTable(bad); }), hverr::kInvalidTableName) << bad;
  // Field names have to be unique within their own table, and item differs from Item only in case.
  EXPECT_EQ(CodeOf([&] { d.AddField(*d.FindNestedTable("Lines"), "item", "", T::hvtInt32); }), hverr::kNameNotUnique);
}

// The pointer is followed unchecked, so the dictionary must contain a table named Lines, as the
// one from NestedDictionary does.
ThvNestedTableDescriptor& Lines(ThvDataDictionary& d) { return *d.FindNestedTable("Lines"); }

// Needs at least one custom descriptor, the first of them a rule set with at least one reference.
// Taking the base type lets it serve the main table and nested ones alike.
ThvReferenceDescriptor& FirstReference(ThvBaseTableDescriptor& t) {
  return std::get<ThvRefIntegrityDescriptor>(t.custom_descs->descriptors.front().descriptor).references.front();
}

TEST(DictionaryTree, CheckRefusesDamagedNestedTablesAndRules) {
  struct Case {
    const char* name;
    void (*damage)(ThvDataDictionary&);
    int32_t code;
    const char* message;
  };
  // The owner cases show the limits for a nested table's ID: 0 belongs to the main table,
  // 0x7FFFFFFF is refused too, and two tables may not share one. Numbers are checked against the
  // table that owns them: Lines has fields 0 to 2, so key field 3 is out of range there.
  const Case cases[] = {
      {"owner of the main table", [](ThvDataDictionary& d) { Lines(d).table_item.item_id = 0; },
       hverr::kInvalidDescriptor, "Nested table Lines has an invalid ID 0"},
      {"reserved owner", [](ThvDataDictionary& d) { Lines(d).table_item.item_id = 0x7FFFFFFF; },
       hverr::kInvalidDescriptor, "has an invalid ID 2147483647"},
      {"shared owner",
       [](ThvDataDictionary& d) { d.FindNestedTable("Payments")->table_item.item_id = Lines(d).OwnerId(); },
       hverr::kInvalidDescriptor, "has an invalid ID"},
      {"duplicate name", [](ThvDataDictionary& d) { d.FindNestedTable("Payments")->name = "LINES"; },
       hverr::kNameNotUnique, "Duplicated nested table name: LINES"},
      {"name with a separator", [](ThvDataDictionary& d) { Lines(d).name = "a:b"; }, hverr::kInvalidTableName,
       "Invalid table name."},
      {"nested field offset", [](ThvDataDictionary& d) { Lines(d).fields[1].offset = 1; },
       hverr::kInvalidRecordStructure, "fdOffset is wrong for field 1 (Item). Expected 2 found 1."},
      {"nested key field", [](ThvDataDictionary& d) { Lines(d).indices[1].key.fields[0].field = 3; },
       hverr::kInvalidDescriptorNumber, "Index out of bounds: 3"},
      {"source field", [](ThvDataDictionary& d) { FirstReference(d).sources[0].field = 1; }, hverr::kInvalidDescriptor,
       "Invalid field number: 1"},
      {"table target outside the folder",
       [](ThvDataDictionary& d) {
         FirstReference(d).target.class_name = "ThvTableTargetCursorDescriptor";
         // A table target has to be a plain name, so the first slash is enough for a refusal.
         FirstReference(d).target.table_name = "../other/Orders";
       },
       hverr::kInvalidTableName, "\"/\" is not a valid character."},
      {"relative target",
       [](ThvDataDictionary& d) {
         FirstReference(*Lines(d).FindNestedTable("Taxes")).target.table_name = "..:bad;name";
       },
       hverr::kInvalidTableName, "Invalid table name."},
      {"action class", [](ThvDataDictionary& d) { FirstReference(d).actions.push_back({{}, "ThvExplodeAction", false}); },
       hverr::kClassNotSupported, "ActionDescriptor class is not supported: ThvExplodeAction"},
      {"custom name",
       [](ThvDataDictionary& d) { d.custom_descs->descriptors.push_back(d.custom_descs->descriptors[0]); },
       hverr::kNameNotUnique, "Duplicated custom descriptor name: RefIntegrity"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ThvDataDictionary d = NestedDictionary();
    // Without this, an error already present in the undamaged dictionary could be mistaken for the
    // expected one.
    ASSERT_NO_THROW(d.Check());
    c.damage(d);
    std::string message;
    EXPECT_EQ(CodeOf([&] { d.Check(); }, &message), c.code);
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
    // CodeOf compares only the number and the text, so a second call pins down the exception type.
    // It also shows that a failed Check does not repair the damage.
    EXPECT_THROW(d.Check(), EhvDataDictionaryException);
  }
}

TEST(DictionaryTree, DamagedStreamsOfNestedTablesAreRefused) {
  std::vector<uint8_t> bytes = WriteDictionary(NestedDictionary());
  for (size_t n = 0; n < bytes.size(); ++n)
    ASSERT_EQ(CodeOf([&] { ReadDictionary(bytes.data(), n); }), hverr::kIncompatibleStream) << n;
  for (size_t at = 0; at < bytes.size(); ++at) {
    std::vector<uint8_t> damaged = bytes;
    // A nonzero mask alters the byte every time; flipping 0x20 as well changes the case of letters
    // inside names.
    damaged[at] ^= 0x21;
    try {
      ReadDictionary(damaged.data(), damaged.size()).Check();
    } catch (const EhvBaseException&) {
      // refused: what is wanted
    }
  }
  // An unknown custom class is named in the refusal.
  std::string text(bytes.begin(), bytes.end());
  size_t at = text.find("ThvRefIntegrityDescriptor");
  ASSERT_NE(at, std::string::npos);
  std::vector<uint8_t> changed = bytes;
  // Three characters in, just past Thv, the R becomes an X. The name keeps its length, so the
  // stream stays well formed and only the class lookup fails.
  changed[at + 3] = 'X';
  std::string message;
  EXPECT_EQ(CodeOf([&] { ReadDictionary(changed.data(), changed.size()); }, &message), hverr::kClassNotSupported);
  EXPECT_NE(message.find("CustomDescriptor class is not supported: ThvXefIntegrityDescriptor"), std::string::npos)
      << message;

  // Nested tables a hundred levels deep: refused before the reader's stack pays for them.
  ThvDataDictionary deep;
  deep.AddField("A", "", T::hvtInt8);
  // A pointer to the base type can start at the dictionary itself and then step down into each
  // nested table.
  ThvBaseTableDescriptor* table = &deep;
  for (int level = 0; level < 100; ++level) {
    // The same name may repeat at every level because only tables with the same parent must
    // differ.
    table = &deep.AddNestedTable(*table, "N");
    deep.AddField(*table, "A", "", T::hvtInt8);
  }
  std::vector<uint8_t> deep_bytes = WriteDictionary(deep);
  // Writing a hundred levels succeeds; it is the reader that sets the limit, and it answers with
  // the stream error used for other unreadable input.
  EXPECT_EQ(CodeOf([&] { ReadDictionary(deep_bytes.data(), deep_bytes.size()); }, &message),
            hverr::kIncompatibleStream);
  EXPECT_NE(message.find("nested tables are nested too deeply"), std::string::npos) << message;
}

TEST(DictionaryTree, WritingForOlderEnginesRefusesWhatTheyCannotRead) {
  struct Case {
    const char* name;
    void (*build)(ThvDataDictionary&);
    // The engine version as one number: 20400 stands for 2.04, and 20399 is the last value before
    // it.
    uint32_t target;
    int32_t code;
    const char* message;
  };
  // The pairs sit on both sides of a limit: duplicates setting 1 is refused for 20399 and accepted
  // for 20400, and the layout itself starts at 20000. The hvtGUID case aims below that as well but
  // gets the type's own error, so that test comes before the one for the layout. A dictionary at
  // version 2 is refused even for a current engine.
  const Case cases[] = {
      {"current engine", [](ThvDataDictionary&) {}, 20706, 0, ""},
      {"first engine of the layout", [](ThvDataDictionary&) {}, 20000, 0, ""},
      {"third duplicates setting before 2.04",
       [](ThvDataDictionary& d) { d.AddIndex("Unique", "", 0).duplicates = 1; }, 20399, hverr::kIncompatibleVersion,
       "Server is incompatible version. Index \"Unique\" has a duplicates setting"},
      {"third duplicates setting in a nested table",
       [](ThvDataDictionary& d) { d.AddIndex(d.AddNestedTable("N"), "U", "", 0).duplicates = 1; }, 20000,
       hverr::kIncompatibleVersion, "Index \"U\""},
      {"third duplicates setting from 2.04",
       [](ThvDataDictionary& d) { d.AddIndex("Unique", "", 0).duplicates = 1; }, 20400, 0, ""},
      {"older layout", [](ThvDataDictionary&) {}, 19999, hverr::kIncompatibleVersion,
       "Server is incompatible version. Dictionaries for engines before version 2.0 cannot be written"},
      {"type of version 3", [](ThvDataDictionary& d) { d.AddField("G", "", T::hvtGUID); }, 10000,
       hverr::kIncompatibleStream, "Higher dictionary version required"},
      {"not upgraded", [](ThvDataDictionary& d) { d.version = 2; }, 20706, hverr::kIncompatibleStream,
       "Dictionary version 2 must be upgraded before it is written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ThvDataDictionary d;
    d.AddField("A", "", T::hvtInt32);
    c.build(d);
    std::string message;
    // Code 0 means that nothing was thrown, so the accepted cases can share this loop with the
    // refused ones.
    EXPECT_EQ(CodeOf([&] { WriteDictionary(d, c.target); }, &message), c.code);
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
  }
}

}  // namespace
}  // namespace halvo
