/*
 * Checks TTolvaBinaryStreamFormat through the table's save and load calls. Golden cases compare
 * saved bytes with hand-built streams, and type cases send values through a table rebuilt from the
 * stream. FormatTest covers options, limits, hooks and progress, while BadStreamTest cuts or
 * damages a valid stream and expects an error and an untouched table. A golden stream is a header
 * and four lists in fixed order: column definitions, index definitions, column names, rows. A save
 * leaves the stream at its end, so a load needs soRewind or an explicit SetPosition.
 */
#include "dataset/binary_stream_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>
#include <tuple>
#include <string>
#include <vector>

namespace halvo {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// Builds a tag, a one-byte length and the characters, so it holds for strings of up to 255 bytes:
// Str("ID") is 06 02 49 44.
Bytes Str(const std::string& s) {
  Bytes b{0x06, static_cast<uint8_t>(s.size())};
  b.insert(b.end(), s.begin(), s.end());
  return b;
}
const Bytes kF{0x08}, kT{0x09}, kBegin{0x01}, kEnd{0x00};
const Bytes kHeader{0x54, 0x50, 0x46, 0x30, 0x03, 0x0C, 0x62};
// A tag and one value byte: Int8(10) is 02 0A.
Bytes Int8(int v) { return {0x02, static_cast<uint8_t>(v)}; }

Bytes SaveBytes(TjexCustomMemTable& t, TTolvaBinaryStreamFormat& f) {
  TMemoryStream s;
  t.SaveToStreamViaFormat(s, &f);
  return s.Bytes();
}

// ---- Golden streams ----

struct GoldenStream {
  // Becomes the test name suffix, so it must be unique in the suite and a valid gtest name.
  const char* name;
  std::function<void(TjexMemTable&, TTolvaBinaryStreamFormat&)> setup;
  Bytes bytes;
};

class GoldenStreamTest : public ::testing::TestWithParam<GoldenStream> {};

TEST_P(GoldenStreamTest, SavesExactBytes) {
  TjexMemTable t;
  TTolvaBinaryStreamFormat f;
  GetParam().setup(t, f);
  EXPECT_EQ(SaveBytes(t, f), GetParam().bytes);
}

// The display width is set explicitly because the long column definition writes it; kIdLongDef
// expects 10.
void IdTable(TjexMemTable& t) {
  t.FieldDefs().Add("ID", ftInteger);
  t.Open();
  t.FieldByName("ID").SetDisplayWidth(10);
}

// Versioning is on so that rows carry a status and older versions, which the change set cases look
// for.
void IdNameTable(TjexMemTable& t) {
  t.FieldDefs().Add("ID", ftInteger);
  t.FieldDefs().Add("NAME", ftString, 10);
  t.SetEnableVersioning(true);
  t.Open();
}

void AddRow(TjexMemTable& t, int id, const std::string& name) {
  t.Append();
  t.FieldByName("ID").SetAsInteger(id);
  t.FieldByName("NAME").SetAsString(name);
  t.Post();
}

// The long form names the field type and display width; the short form below leaves both out.
const Bytes kIdLongDef = Cat({Str("ID"), Str("Integer"), Int8(0), Str("ID"), Str(""), Int8(10), kF, kF, Str("Data"),
                              Str(""), Str(""), kF, kT, kT, kF});
const Bytes kIdNameShortDefs = Cat({Str("ID"), Str(""), kF, kT, kT, kF, Str("NAME"), Str(""), kF, kT, kT, kF});
const Bytes kIdNameNames = Cat({kBegin, Str("ID"), Str("NAME"), kEnd});

// In the rows list a row is a number followed by a list of versions. A version is a status (0
// unchanged, 1 modified, 2 inserted) and then its columns. A column is a reserved false, a null
// flag and, when the flag is false, the value. So kF, kF, Int8(5) is the value 5, and kF, kT is a
// null with nothing after it.
INSTANTIATE_TEST_SUITE_P(
    Streams, GoldenStreamTest,
    ::testing::Values(
        GoldenStream{"EmptyTableLongDefs", [](auto& t, auto&) { IdTable(t); },
                     Cat({kHeader, kBegin, kIdLongDef, kEnd, kBegin, kEnd, kBegin, Str("ID"), kEnd, kBegin, kEnd})},
        GoldenStream{"EmptyTableNoDefs",
                     [](auto& t, auto& f) {
                       IdTable(t);
                       // SetOption takes the save side first and the load side second. With
                       // definitions off for saving, their list is still written, but empty, and
                       // the names list stays.
                       f.SetOption(soColumnDefs, false, true);
                     },
                     Cat({kHeader, kBegin, kEnd, kBegin, kEnd, kBegin, Str("ID"), kEnd, kBegin, kEnd})},
        GoldenStream{"KindNameOnlyWithColumnKind",
                     [](auto& t, auto& f) {
                       t.FieldDefs().Add("ID", ftInteger);
                       // An internally calculated field would differ from a data field only by its
                       // kind. With soColumnKind off for saving, the expected bytes equal those of
                       // the plain ID table, "Data" included.
                       t.AddField("ID", ftInteger, 0, TFieldKind::fkInternalCalc);
                       t.Open();
                       t.FieldByName("ID").SetDisplayWidth(10);
                       f.SetOption(soColumnKind, false, false);
                     },
                     Cat({kHeader, kBegin, kIdLongDef, kEnd, kBegin, kEnd, kBegin, Str("ID"), kEnd, kBegin, kEnd})},
        GoldenStream{"ShortDefsAndOneRow",
                     [](auto& t, auto& f) {
                       IdNameTable(t);
                       AddRow(t, 5, "a");
                       // The checkpoint turns the inserted row into an unchanged one, so its
                       // status is 0 and not 2.
                       t.CheckPoint();
                       f.SetOption(soShortDefs, true, true);
                     },
                     Cat({kHeader, kBegin, kIdNameShortDefs, kEnd, kBegin, kEnd, kIdNameNames, kBegin, Int8(0), kBegin,
                          Int8(0), kF, kF, Int8(5), kF, kF, Str("a"), kEnd, kEnd})},
        GoldenStream{"ModifiedRowWithOlderVersion",
                     [](auto& t, auto& f) {
                       IdNameTable(t);
                       AddRow(t, 5, "a");
                       t.CheckPoint();
                       // Editing after the checkpoint keeps the old values as an older version.
                       // The newest version ("b") is written first, then the older one ("a"), and
                       // both carry status 1.
                       t.Edit();
                       t.FieldByName("NAME").SetAsString("b");
                       t.Post();
                       f.PrepareForChangeSet();
                     },
                     Cat({kHeader, kBegin, kIdNameShortDefs, kEnd, kBegin, kEnd, kIdNameNames, kBegin, Int8(0), kBegin,
                          Int8(1), kF, kF, Int8(5), kF, kF, Str("b"), Int8(1), kF, kF, Int8(5), kF, kF, Str("a"), kEnd,
                          kEnd})},
        GoldenStream{"NullValueAndIndexDefinition",
                     [](auto& t, auto& f) {
                       t.FieldDefs().Add("ID", ftInteger);
                       t.IndexDefs().Add("BYID", "ID", ixDescending | ixUnique);
                       t.Open();
                       // Posted without setting ID, so the row holds a null.
                       t.Append();
                       t.Post();
                       f.SetOption(soColumnDefs, false, true);
                     },
                     Cat({kHeader, kBegin, kEnd, kBegin, Str("BYID"), Str("ID"), Str("BYID"), kT, kF, kF, kT, kEnd,
                          kBegin, Str("ID"), kEnd, kBegin, Int8(0), kBegin, Int8(0), kF, kT, kEnd, kEnd})},
        GoldenStream{"InsertedThenModifiedIsOneInsertedVersion",
                     [](auto& t, auto& f) {
                       IdNameTable(t);
                       // Even in the mode that keeps all versions, a row inserted and then edited
                       // since the checkpoint comes out as a single version with status 2 and the
                       // latest name.
                       t.SetVersioningMode(TjexVersioningMode::mtvmAllSinceCheckPoint);
                       AddRow(t, 7, "x");
                       t.Edit();
                       t.FieldByName("NAME").SetAsString("y");
                       t.Post();
                       f.PrepareForChangeSet();
                     },
                     Cat({kHeader, kBegin, kIdNameShortDefs, kEnd, kBegin, kEnd, kIdNameNames, kBegin, Int8(0), kBegin,
                          Int8(2), kF, kF, Int8(7), kF, kF, Str("y"), kEnd, kEnd})},
        GoldenStream{"InsertedThenDeletedIsNotWritten",
                     [](auto& t, auto& f) {
                       IdNameTable(t);
                       AddRow(t, 7, "x");
                       // Insert and delete after the same checkpoint cancel out, so the rows list
                       // is empty.
                       t.Delete();
                       f.PrepareForChangeSet();
                     },
                     Cat({kHeader, kBegin, kIdNameShortDefs, kEnd, kBegin, kEnd, kIdNameNames, kBegin, kEnd})}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Round trips through a rebuilt table ----

struct TypeCase {
  const char* name;
  TFieldType type;
  int size;
  std::function<void(TField&)> set;
  std::function<void(const TField&)> check;
};

class TypeRoundTrip : public ::testing::TestWithParam<TypeCase> {};

// V carries the tested value and N, normally of the same type, stays null, so both the value path
// and the null flag are checked per type.
TEST_P(TypeRoundTrip, ValueSurvivesSaveAndLoad) {
  const TypeCase& c = GetParam();
  TjexMemTable src;
  src.FieldDefs().Add("V", c.type, c.size);
  // An AutoInc column gets its number from the table and would not stay null, so N is a plain
  // integer in that case.
  src.FieldDefs().Add("N", c.type == ftAutoInc ? ftInteger : c.type, c.size);
  src.Open();
  src.Append();
  c.set(src.FieldByName("V"));
  src.Post();
  TTolvaBinaryStreamFormat f;
  TMemoryStream s;
  src.SaveToStreamViaFormat(s, &f);

  TjexMemTable dst;
  // The new table has no field definitions, so its columns come from the stream. The default
  // options rewind s, which the save left at its end.
  dst.LoadFromStreamViaFormat(s, &f);
  ASSERT_EQ(dst.RecordCount(), 1);
  ASSERT_EQ(dst.FieldByName("V").DataType(), c.type);
  EXPECT_EQ(dst.FieldByName("V").Size(), c.size);
  EXPECT_FALSE(dst.FieldByName("V").IsNull());
  EXPECT_TRUE(dst.FieldByName("N").IsNull());
  c.check(dst.FieldByName("V"));
}

// Values sit where a conversion would show: range ends such as -32768 and 65535, bytes above 0x7F,
// and blobs with zero bytes, which need the explicit length in std::string. INT64_MAX - 2 has no
// exact double, so a detour through floating point would change it. The empty memo must come back
// as empty and not as null, and the AutoInc setter is empty because the table assigns 1 itself.
INSTANTIATE_TEST_SUITE_P(
    Types, TypeRoundTrip,
    ::testing::Values(
        TypeCase{"String", ftString, 20, [](TField& f) { f.SetAsString("caf\xE9 au lait"); },
                 [](const TField& f) { EXPECT_EQ(f.AsString(), "caf\xE9 au lait"); }},
        TypeCase{"FixedChar", ftFixedChar, 4, [](TField& f) { f.SetAsString("ab"); },
                 [](const TField& f) { EXPECT_EQ(f.AsString(), "ab"); }},
        TypeCase{"SmallInt", ftSmallint, 0, [](TField& f) { f.SetAsInteger(-32768); },
                 [](const TField& f) { EXPECT_EQ(f.AsInteger(), -32768); }},
        TypeCase{"Word", ftWord, 0, [](TField& f) { f.SetAsInteger(65535); },
                 [](const TField& f) { EXPECT_EQ(f.AsInteger(), 65535); }},
        TypeCase{"Integer", ftInteger, 0, [](TField& f) { f.SetAsInteger(INT32_MIN); },
                 [](const TField& f) { EXPECT_EQ(f.AsInteger(), INT32_MIN); }},
        TypeCase{"Boolean", ftBoolean, 0, [](TField& f) { f.SetAsBoolean(true); },
                 [](const TField& f) { EXPECT_TRUE(f.AsBoolean()); }},
        TypeCase{"Float", ftFloat, 0, [](TField& f) { f.SetAsFloat(-1.0 / 3); },
                 [](const TField& f) { EXPECT_EQ(f.AsFloat(), -1.0 / 3); }},
        TypeCase{"Currency", ftCurrency, 0, [](TField& f) { f.SetAsCurrency(INT64_MAX); },
                 [](const TField& f) { EXPECT_EQ(f.AsCurrency(), INT64_MAX); }},
        TypeCase{"Bcd", ftBCD, 4, [](TField& f) { f.SetAsString("-12345.6789"); },
                 [](const TField& f) { EXPECT_EQ(f.AsString(), "-12345.6789"); }},
        TypeCase{"Date", ftDate, 0, [](TField& f) { f.SetAsDateTime(45000); },
                 [](const TField& f) { EXPECT_EQ(f.AsDateTime(), 45000); }},
        TypeCase{"Time", ftTime, 0, [](TField& f) { f.SetAsDateTime(0.75); },
                 [](const TField& f) { EXPECT_EQ(f.AsDateTime(), 0.75); }},
        TypeCase{"DateTime", ftDateTime, 0, [](TField& f) { f.SetAsDateTime(45000.123456789); },
                 [](const TField& f) { EXPECT_EQ(f.AsDateTime(), 45000.123456789); }},
        TypeCase{"Bytes", ftBytes, 4, [](TField& f) { f.SetAsBytes(std::string("\x00\xFF\x80\x01", 4)); },
                 [](const TField& f) { EXPECT_EQ(f.AsBytes(), std::string("\x00\xFF\x80\x01", 4)); }},
        TypeCase{"VarBytes", ftVarBytes, 8, [](TField& f) { f.SetAsBytes("\x81\x8D"); },
                 [](const TField& f) { EXPECT_EQ(f.AsBytes(), "\x81\x8D"); }},
        TypeCase{"AutoInc", ftAutoInc, 0, [](TField&) {},
                 [](const TField& f) { EXPECT_EQ(f.AsInteger(), 1); }},
        TypeCase{"Blob", ftBlob, 0, [](TField& f) { f.SetAsBytes(std::string("\x00\x01\xFE", 3)); },
                 [](const TField& f) { EXPECT_EQ(f.AsBytes(), std::string("\x00\x01\xFE", 3)); }},
        TypeCase{"EmptyMemo", ftMemo, 0, [](TField& f) { f.SetAsString(""); },
                 [](const TField& f) { EXPECT_EQ(f.AsString(), ""); }},
        TypeCase{"WideString", ftWideString, 10, [](TField& f) { f.SetAsWideString(u"\u4E2D\u00E9x"); },
                 [](const TField& f) { EXPECT_EQ(f.AsWideString(), u"\u4E2D\u00E9x"); }},
        TypeCase{"LargeIntBeyondDouble", ftLargeint, 0, [](TField& f) { f.SetAsLargeInt(INT64_MAX - 2); },
                 [](const TField& f) { EXPECT_EQ(f.AsLargeInt(), INT64_MAX - 2); }},
        TypeCase{"LargeIntMin", ftLargeint, 0, [](TField& f) { f.SetAsLargeInt(INT64_MIN); },
                 [](const TField& f) { EXPECT_EQ(f.AsLargeInt(), INT64_MIN); }},
        TypeCase{"Guid", ftGuid, 38, [](TField& f) { f.SetAsString("{01234567-89AB-CDEF-0123-456789ABCDEF}"); },
                 [](const TField& f) { EXPECT_EQ(f.AsString(), "{01234567-89AB-CDEF-0123-456789ABCDEF}"); }},
        TypeCase{"SQLTimeStamp", ftTimeStamp, 0, [](TField& f) { f.SetAsString("2024-02-29 13:45:10.250"); },
                 [](const TField& f) { EXPECT_EQ(f.AsString(), "2024-02-29 13:45:10.250"); }},
        TypeCase{"FMTBcd", ftFMTBcd, 30,
                 [](TField& f) { f.SetAsString("-123456789012345678901234567890.123456789"); },
                 [](const TField& f) { EXPECT_EQ(f.AsString(), "-123456789012345678901234567890.123456789"); }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Saving rules ----

class FormatTest : public ::testing::Test {
 protected:
  // Only defines the columns; each test opens the table itself, so it can first set versioning or
  // add indexes.
  void SetUp() override {
    t.FieldDefs().Add("ID", ftInteger);
    t.FieldDefs().Add("NAME", ftString, 10);
    t.FieldDefs().Add("NOTE", ftMemo);
  }
  void AddRow(int id, const std::string& name) {
    t.Append();
    t.FieldByName("ID").SetAsInteger(id);
    t.FieldByName("NAME").SetAsString(name);
    t.Post();
  }
  // Walks the table with its cursor, so the result follows the current index and filter, leaves
  // out deleted rows, and the cursor ends at Eof.
  std::vector<int> Ids(TjexMemTable& table) {
    std::vector<int> ids;
    for (table.First(); !table.Eof(); table.Next()) ids.push_back(table.FieldByName("ID").AsInteger());
    return ids;
  }
  // The returned stream stands where the save left it; a load through a preset that turns soRewind
  // off must set the position first.
  TMemoryStream Saved() {
    TMemoryStream s;
    t.SaveToStreamViaFormat(s, &f);
    return s;
  }
  TjexMemTable t;
  TTolvaBinaryStreamFormat f;
};

TEST_F(FormatTest, SaveLimitCutsTheRowsShort) {
  t.Open();
  for (int i = 0; i < 25; ++i) AddRow(i, "r");
  t.SaveLimit = 10;
  TMemoryStream s = Saved();
  // The limit marks the save as incomplete, yet the stream is well formed: a load of its 10 rows
  // counts as complete.
  EXPECT_FALSE(t.SavedCompletely);
  EXPECT_EQ(t.SaveCount, 10);
  TjexMemTable back;
  back.LoadFromStreamViaFormat(s, &f);
  EXPECT_EQ(back.RecordCount(), 10);
  EXPECT_TRUE(back.LoadedCompletely);
}

TEST_F(FormatTest, LoadLimitStopsReading) {
  t.Open();
  for (int i = 0; i < 25; ++i) AddRow(i, "r");
  TMemoryStream s = Saved();
  TjexMemTable back;
  back.LoadLimit = 7;
  back.LoadFromStreamViaFormat(s, &f);
  EXPECT_EQ(back.RecordCount(), 7);
  EXPECT_EQ(back.LoadCount, 7);
  // Here the stream holds 18 more rows than were read, so the load itself reports that it is
  // incomplete.
  EXPECT_FALSE(back.LoadedCompletely);
}

TEST_F(FormatTest, ChangeSetCarriesStatusesAndOlderVersions) {
  t.SetEnableVersioning(true);
  t.Open();
  AddRow(1, "one");
  AddRow(2, "two");
  AddRow(3, "three");
  // Rows 1 to 3 become unchanged here, so the steps below leave one modified, one deleted and one
  // inserted row.
  t.CheckPoint();
  ASSERT_TRUE(t.Locate("ID", 2, 0));
  t.Edit();
  t.FieldByName("NAME").SetAsString("TWO");
  t.Post();
  ASSERT_TRUE(t.Locate("ID", 3, 0));
  t.Delete();
  AddRow(4, "four");
  // Set after the edits and before the save: this preset turns on soChangedOnly and
  // soOlderVersions for saving.
  f.PrepareForChangeSet();
  TMemoryStream s = Saved();

  TjexMemTable server;
  server.FieldDefs().Add("ID", ftInteger);
  server.FieldDefs().Add("NAME", ftString, 10);
  server.FieldDefs().Add("NOTE", ftMemo);
  server.SetEnableVersioning(true);
  server.Open();
  // The change set preset also turns soRewind off, so the test rewinds by hand.
  s.SetPosition(0);
  server.LoadFromStreamViaFormat(s, &f);
  // Unchanged row 1 is not in a change set; row 2 modified with its checkpoint version; 3 deleted.
  TjexCommon& store = server.Common();
  std::vector<std::tuple<int, int, std::string, int>> rows;  // status, id, name, versions
  for (int slot = 0; slot < store.SlotCount(); ++slot) {
    TjexRow* row = store.RowAt(slot);
    // Makes the fields read this row whatever the cursor says, which is the way to reach deleted
    // rows and older versions.
    server.SetOverrideRow(row);
    int versions = 0;
    for (TjexRow* v = row->OlderVersion; v; v = v->OlderVersion) ++versions;
    rows.emplace_back(row->RowStatus, server.FieldByName("ID").AsInteger(), server.FieldByName("NAME").AsString(),
                      versions);
    if (row->OlderVersion) {
      // Every version of a row carries the newest version's status.
      server.SetOverrideRow(row->OlderVersion);
      EXPECT_EQ(server.FieldByName("NAME").AsString(), row->RowStatus == rowModified ? "two" : "three");
      EXPECT_EQ(row->OlderVersion->RowStatus, row->RowStatus);
    }
  }
  // Must be cleared before Ids, or the fields would go on reading the override row while the
  // cursor moves.
  server.SetOverrideRow(nullptr);
  using R = std::tuple<int, int, std::string, int>;
  // Row 2 is modified with one older version, row 3 deleted with one, and row 4 inserted with
  // none; they fill the server's slots in stream order.
  EXPECT_EQ(rows, (std::vector<R>{R{1, 2, "TWO", 1}, R{3, 3, "three", 1}, R{2, 4, "four", 0}}));
  // SourceRowId refers to the row in the saving table, counted from 0: row 2 was its second row,
  // giving 1, and row 4 its fourth, giving 3. The server's own slots are 0 and 2.
  EXPECT_EQ(store.RowAt(0)->SourceRowId, 1u);
  EXPECT_EQ(store.RowAt(2)->SourceRowId, 3u);
  // The deleted row is in the store but not reachable by the cursor.
  EXPECT_EQ(Ids(server), (std::vector<int>{2, 4}));
}

TEST_F(FormatTest, HiddenColumnsAndBlobsFollowTheirOptions) {
  t.Open();
  AddRow(1, "one");
  // NAME drops out as a hidden column and NOTE as a blob column, which leaves ID alone.
  t.FieldByName("NAME").SetVisible(false);
  f.SetOption(soHiddenColumns, false, true);
  f.SetOption(soBlobColumns, false, true);
  TMemoryStream s = Saved();
  TjexMemTable back;
  back.LoadFromStreamViaFormat(s, &f);
  EXPECT_EQ(back.FieldCount(), 1);
  EXPECT_EQ(back.Fields(0).FieldName(), "ID");
}

TEST_F(FormatTest, MatchByNameSkipsUnknownColumnsAndLeavesMissingOnesNull) {
  t.Open();
  AddRow(1, "one");
  t.Edit();
  // A length of 1000 does not fit in one byte, so this also covers a longer count than the short
  // memos use.
  t.FieldByName("NOTE").SetAsString(std::string(1000, 'n'));
  t.Post();
  f.PrepareForResult(false, true);
  TMemoryStream s = Saved();

  // ID is in the stream only, EXTRA in the table only.
  TjexMemTable other;
  other.FieldDefs().Add("EXTRA", ftFloat);
  // Lower case on purpose: the stream says NAME, and the match must ignore case.
  other.FieldDefs().Add("name", ftString, 10);
  other.FieldDefs().Add("NOTE", ftMemo);
  other.Open();
  // Needed because the result preset turns soRewind off.
  s.SetPosition(0);
  other.LoadFromStreamViaFormat(s, &f);
  ASSERT_EQ(other.RecordCount(), 1);
  other.First();
  EXPECT_EQ(other.FieldByName("name").AsString(), "one");
  EXPECT_EQ(other.FieldByName("NOTE").AsString(), std::string(1000, 'n'));
  EXPECT_TRUE(other.FieldByName("EXTRA").IsNull());
}

TEST_F(FormatTest, UnloadedBlobColumnIsSkippedByItsDefinedType) {
  t.Open();
  AddRow(1, "one");
  t.Edit();
  // The content repeats the byte used as kBegin, and the loading table has no NOTE column. The
  // loader must skip the value by the type in the stream's definition; taking the content for tags
  // would lose its place.
  t.FieldByName("NOTE").SetAsString(std::string(300, '\x01'));
  t.Post();
  TMemoryStream s = Saved();
  TjexMemTable other;
  other.FieldDefs().Add("ID", ftInteger);
  other.FieldDefs().Add("NAME", ftString, 10);
  other.Open();
  f.SetOption(soMatchByName, false, true);
  other.LoadFromStreamViaFormat(s, &f);
  other.First();
  EXPECT_EQ(other.FieldByName("NAME").AsString(), "one");
}

TEST_F(FormatTest, IndexDefinitionsApplyOnlyWithTheirOption) {
  t.IndexDefs().Add("BYNAME", "NAME", ixDescending);
  t.Open();
  AddRow(1, "a");
  AddRow(2, "c");
  AddRow(3, "b");
  TMemoryStream s = Saved();
  // The same stream is loaded twice, so only the load side of soIndexDefs differs between the
  // passes.
  for (bool on : {false, true}) {
    TjexMemTable back;
    TTolvaBinaryStreamFormat g;
    g.SetOption(soIndexDefs, true, on);
    s.SetPosition(0);
    back.LoadFromStreamViaFormat(s, &g);
    EXPECT_EQ(back.IndexDefs().Count(), on ? 1 : 0);
    if (on) {
      back.SetIndexName("BYNAME");
      // Descending by name gives c, b, a, which are the ids 2, 3, 1.
      EXPECT_EQ(Ids(back), (std::vector<int>{2, 3, 1}));
    }
  }
}

TEST_F(FormatTest, SeveralStreamsOneAfterAnother) {
  t.Open();
  AddRow(1, "one");
  TMemoryStream s;
  f.SetOption(soAppend, true, false);
  // Without this the second load would go back to the first stream instead of continuing behind
  // it.
  f.SetOption(soRewind, false, false);
  t.SaveToStreamViaFormat(s, &f);
  AddRow(2, "two");
  t.SaveToStreamViaFormat(s, &f);
  t.EmptyTable();
  t.SaveToStreamViaFormat(s, &f);
  s.SetPosition(0);
  std::vector<int> counts;
  // Each load starts where the last one stopped, so one that read a byte too many or too few would
  // break the next.
  for (int i = 0; i < 3; ++i) {
    TjexMemTable back;
    back.LoadFromStreamViaFormat(s, &f);
    counts.push_back(back.RecordCount());
  }
  EXPECT_EQ(counts, (std::vector<int>{1, 2, 0}));
  EXPECT_EQ(s.Position(), s.Size());
  // The end of the stream reads as an empty stream.
  TjexMemTable last;
  last.FieldDefs().Add("X", ftInteger);
  // The position is now at the end, and finding no bytes there is not an error.
  EXPECT_NO_THROW(last.LoadFromStreamViaFormat(s, &f));
}

TEST_F(FormatTest, EmptyStreamLoadsNothing) {
  t.Open();
  AddRow(1, "one");
  TMemoryStream empty;
  // Nothing to read means nothing to replace: the open table keeps its row.
  t.LoadFromStreamViaFormat(empty, &f);
  EXPECT_EQ(Ids(t), std::vector<int>{1});
}

TEST_F(FormatTest, PresetsSetEveryOption) {
  // One expected save and load setting per option for each of the two presets; a failure prints
  // the option it belongs to.
  struct Row {
    TjexStreamOption option;
    bool resultSave, resultLoad, changeSave, changeLoad;
  };
  // prepare-for-result with F = false, H = true, as the query service calls it for queries.
  const Row rows[] = {
      {soRows, true, true, true, true},           {soHiddenColumns, false, true, true, true},
      {soBlobColumns, true, true, true, true},    {soColumnDefs, true, true, true, true},
      {soShortDefs, true, true, true, true},      {soMatchByName, false, true, false, false},
      {soIndexDefs, false, false, false, false},  {soProviderFlags, false, false, false, true},
      {soOlderVersions, false, false, true, false}, {soRawDeltas, false, false, false, false},
      {soAppend, true, false, true, false},       {soColumnKind, false, false, false, false},
      {soRewind, false, false, false, false},     {soChangedOnly, false, false, true, false},
  };
  TTolvaBinaryStreamFormat result, change;
  result.PrepareForResult(false, true);
  change.PrepareForChangeSet();
  for (const Row& r : rows) {
    EXPECT_EQ(result.SaveOption(r.option), r.resultSave) << r.option;
    EXPECT_EQ(result.LoadOption(r.option), r.resultLoad) << r.option;
    EXPECT_EQ(change.SaveOption(r.option), r.changeSave) << r.option;
    EXPECT_EQ(change.LoadOption(r.option), r.changeLoad) << r.option;
  }
  TTolvaBinaryStreamFormat full;
  // With both arguments swapped, short definitions and matching by name go off for loading, and
  // hidden columns go on for saving.
  full.PrepareForResult(true, false);
  EXPECT_FALSE(full.LoadOption(soShortDefs));
  EXPECT_FALSE(full.LoadOption(soMatchByName));
  EXPECT_TRUE(full.SaveOption(soHiddenColumns));
  EXPECT_EQ(full.Version(), "1.04");
}

TEST_F(FormatTest, SaveRestoresFilterAndReleasesTheLock) {
  t.Open();
  AddRow(1, "one");
  AddRow(2, "two");
  // Accepts only row 2, so the table shows one record while the save must still write both.
  t.OnFilterRecord = [](TDataSet& d, bool& accept) { accept = d.FieldByName("ID").AsInteger() == 2; };
  t.SetFiltered(true);
  TMemoryStream s = Saved();
  // The filter has to be back in force after the save, not merely still assigned.
  EXPECT_TRUE(t.Filtered());
  EXPECT_EQ(t.RecordCount(), 1);
  TjexMemTable back;
  back.LoadFromStreamViaFormat(s, &f);
  EXPECT_EQ(Ids(back), (std::vector<int>{1, 2}));
  // Another thread can take the store's lock afterwards.
  std::thread other([&] {
    // The store's mutex is recursive, so the saving thread could lock it again even if the save
    // had left it held. Only a second thread shows that it was released; otherwise join would wait
    // forever.
    t.Lock();
    t.Unlock();
  });
  other.join();
}

TEST_F(FormatTest, WholeStreamHooksSeeEveryByte) {
  t.Open();
  AddRow(1, "one");
  // Reversing is its own inverse, so one function serves both hooks, and a hook that missed any
  // byte would break the comparison below.
  auto reverse = [](TStream& from, TStream& to) {
    std::vector<uint8_t> b(static_cast<size_t>(from.Remaining()));
    from.ReadBuffer(b.data(), static_cast<int64_t>(b.size()));
    std::reverse(b.begin(), b.end());
    to.WriteBuffer(b.data(), static_cast<int64_t>(b.size()));
  };
  TMemoryStream plain = Saved();
  f.OnCompressStream = reverse;
  f.OnDecompressStream = reverse;
  TMemoryStream packed = Saved();
  Bytes expected = plain.Bytes();
  std::reverse(expected.begin(), expected.end());
  // The header is reversed too, which shows that the hook gets the finished stream and not just
  // the rows.
  EXPECT_EQ(packed.Bytes(), expected);
  TjexMemTable back;
  back.LoadFromStreamViaFormat(packed, &f);
  EXPECT_EQ(Ids(back), std::vector<int>{1});
}

TEST_F(FormatTest, ProgressIsReportedFromZeroToHundred) {
  t.Open();
  for (int i = 0; i < 250; ++i) AddRow(i, "r");
  std::vector<std::pair<int, TjexProgressCode>> seen;
  auto record = [&](TjexCustomMemTable&, int percent, TjexProgressCode code) { seen.emplace_back(percent, code); };
  // The flags choose which kinds of progress are reported, here saving for t and loading for back.
  t.ProgressFlags = ProgressBit(TjexProgressCode::mtpcSave);
  t.OnProgress = record;
  TMemoryStream s = Saved();
  TjexMemTable back;
  back.ProgressFlags = ProgressBit(TjexProgressCode::mtpcLoad);
  back.OnProgress = record;
  back.LoadFromStreamViaFormat(s, &f);
  ASSERT_GE(seen.size(), 6u);
  using P = std::pair<int, TjexProgressCode>;
  EXPECT_EQ(seen.front(), (P{0, TjexProgressCode::mtpcSave}));
  EXPECT_EQ(seen.back(), (P{100, TjexProgressCode::mtpcLoad}));
  for (size_t i = 1; i < seen.size(); ++i) {
    // Percentages may not fall within one operation, but they drop from 100 to 0 where the save
    // ends and the load begins, so only neighbours with the same code are compared.
    if (seen[i].second == seen[i - 1].second) {
      EXPECT_GE(seen[i].first, seen[i - 1].first);
    }
  }
}

// ---- Bad input ----

// A table with rows whose stream is cut or damaged: the load fails and the table stays as it was.
class BadStreamTest : public FormatTest {
 protected:
  // Row 1 has a memo and row 2 a null one, so the good stream contains both a blob value and a
  // null flag to cut through.
  void SetUp() override {
    FormatTest::SetUp();
    t.Open();
    AddRow(1, "one");
    t.Edit();
    t.FieldByName("NOTE").SetAsString("memo");
    t.Post();
    AddRow(2, "two");
    good = Saved().Bytes();
  }
  void ExpectUnchanged(TjexMemTable& table) {
    ASSERT_TRUE(table.Active());
    ASSERT_EQ(table.FieldCount(), 3);
    EXPECT_EQ(Ids(table), (std::vector<int>{1, 2}));
    table.First();
    EXPECT_EQ(table.FieldByName("NOTE").AsString(), "memo");
    // A failed load must also put back the browse state and clear the override row, not only keep
    // the data.
    EXPECT_EQ(table.State(), TDataSetState::dsBrowse);
    EXPECT_EQ(table.OverrideRow(), nullptr);
  }
  Bytes good;
};

TEST_F(BadStreamTest, EveryTruncationFailsAndLeavesTheTableUnchanged) {
  for (bool matchByName : {false, true}) {
    TTolvaBinaryStreamFormat g;
    g.SetOption(soMatchByName, false, matchByName);
    // Starts at 1 because an empty stream is a valid load of nothing, and stops one byte short of
    // the whole stream, which would succeed.
    for (size_t n = 1; n < good.size(); ++n) {
      TMemoryStream s(Bytes(good.begin(), good.begin() + n));
      EXPECT_THROW(t.LoadFromStreamViaFormat(s, &g), Exception) << n;
      ExpectUnchanged(t);
    }
  }
}

TEST_F(BadStreamTest, DamagedStreamsRaiseTheirErrors) {
  struct Damage {
    const char* name;
    std::function<Bytes(Bytes)> damage;
    const char* message;
  };
  // The searched bytes must occur in b: with no match the result is b.size(), which is not a valid
  // index.
  auto find = [](const Bytes& b, const Bytes& what) {
    return static_cast<size_t>(std::search(b.begin(), b.end(), what.begin(), what.end()) - b.begin());
  };
  const Damage cases[] = {
      {"Signature", [](Bytes b) { b[3] = '1'; return b; }, "Invalid stream format"},
      {"UnknownType",
       [&](Bytes b) {
         // Skips the string tag and the length byte to reach the first letter.
         b[find(b, Str("Integer")) + 2] = 'X';
         return b;
       },
       "Unknown field type (Xnteger)"},
      {"UnsupportedType",
       [&](Bytes b) {
         Bytes v = Str("Variant");
         size_t at = find(b, Str("Integer"));
         // Both type names have seven letters, so the overwrite shifts no later byte and the type
         // name is the only thing wrong.
         std::copy(v.begin(), v.end(), b.begin() + at);
         return b;
       },
       "Unknown field type (Variant)"},
      {"ReservedFlagIsNotBoolean",
       [&](Bytes b) {
         // The pattern ends just before the first row's status: 6 bytes for NOTE, 1 for kEnd, 1
         // for kBegin, 2 for Int8(0) and 1 for kBegin make 11. From there, offset 0 is the status
         // tag, 1 its value and 2 the first column's reserved flag.
         size_t status = find(b, Cat({Str("NOTE"), kEnd, kBegin, Int8(0), kBegin})) + 11;
         b[status + 2] = 0x02;  // the reserved false of the first column becomes an integer tag
         return b;
       },
       "Invalid property value"},
      {"StatusOutOfRange",
       [&](Bytes b) {
         size_t status = find(b, Cat({Str("NOTE"), kEnd, kBegin, Int8(0), kBegin})) + 11;
         // Replaces the value behind the tag, so the integer still reads well but is beyond the
         // known statuses 0 to 3.
         b[status + 1] = 9;
         return b;
       },
       "Invalid property value"},
      {"HugeBlobCount",
       [&](Bytes b) {
         size_t memo = find(b, Bytes{0x02, 0x04, 'm', 'e', 'm', 'o'});
         // Raises the memo's byte count from 4 to 127, more than the stream has left, so the load
         // must fail without accepting a short value.
         b[memo + 1] = 0x7F;
         return b;
       },
       "Stream read error"},
      {"NoColumnNames",
       [&](Bytes b) {
         size_t names = find(b, Cat({kBegin, Str("ID"), Str("NAME"), Str("NOTE"), kEnd}));
         // Keeps the definitions and replaces the rest with an empty names list and an empty rows
         // list, so the columns are defined but none is named for the rows.
         Bytes out(b.begin(), b.begin() + names);
         out.push_back(0x01);
         out.push_back(0x00);
         out.push_back(0x01);
         out.push_back(0x00);
         return out;
       },
       "Couldnt determine field count for load."},
  };
  // All cases load into the same table, so each one starts from the state the previous failure
  // left, checked at the end of the pass.
  for (const Damage& d : cases) {
    TMemoryStream s(d.damage(good));
    try {
      t.LoadFromStreamViaFormat(s, &f);
      ADD_FAILURE() << d.name << ": no error";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), d.message) << d.name;
    }
    ExpectUnchanged(t);
  }
}

// Saving 300 columns or a 70000 character field is allowed, but loading either must be refused.
// The two limits raise different exception types, and the open table must survive both.
TEST_F(BadStreamTest, StructureFromTheStreamIsBounded) {
  TjexMemTable wide;
  for (int i = 0; i < 300; ++i) wide.FieldDefs().Add("F" + std::to_string(i), ftInteger);
  wide.Open();
  TMemoryStream s;
  wide.SaveToStreamViaFormat(s, &f);
  EXPECT_THROW(t.LoadFromStreamViaFormat(s, &f), EMemTableError);
  ExpectUnchanged(t);

  TjexMemTable big;
  big.FieldDefs().Add("ID", ftInteger);
  big.FieldDefs().Add("S", ftString, 70000);
  big.Open();
  TMemoryStream s2;
  big.SaveToStreamViaFormat(s2, &f);
  EXPECT_THROW(t.LoadFromStreamViaFormat(s2, &f), EReadError);
  ExpectUnchanged(t);
}

}  // namespace
}  // namespace halvo
