/*
 * Small memory tables are opened, changed and then checked through the cursor, the field values
 * and the stored rows themselves. With versioning on, an edit or delete keeps older versions
 * chained behind the row; checkpoints, rollbacks and the delta walk all work from that chain.
 * Settings such as versioning, layout, fields and indexes are made before opening, and field
 * writes happen between Append, Insert or Edit and Post. Further tests cover indexes, attached
 * tables that share rows, copying, and the steps driven in a stream format.
 */
#include "dataset/mem_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "dataset/delta_handler.h"
#include "dataset/stream_format.h"

namespace halvo {
namespace {

// A table of an integer key, a short name and a memo.
class MemTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    t.FieldDefs().Add("ID", ftInteger);
    t.FieldDefs().Add("NAME", ftString, 20);
    t.FieldDefs().Add("NOTE", ftMemo);
  }

  // Sets versioning before opening, because it decides how rows are kept from the first insert on.
  // Tests that add index definitions, calculated fields or attachment limits do so before calling
  // this.
  void Open(bool versioning, TjexVersioningMode mode = TjexVersioningMode::mtvm1SinceCheckPoint) {
    t.SetEnableVersioning(versioning);
    t.SetVersioningMode(mode);
    t.Open();
  }

  // Leaves the cursor on the new row. Several tests rely on that when they read CurrentRow or call
  // Edit or Delete straight afterwards.
  void AddRow(int id, const std::string& name) {
    t.Append();
    t.FieldByName("ID").SetAsInteger(id);
    t.FieldByName("NAME").SetAsString(name);
    t.Post();
  }

  // Scans from the first row and stops on the match, so on success the cursor is ready for an edit
  // or delete. Only visible rows are seen: a deleted or filtered row is not found, and the cursor
  // is then at the end.
  bool Find(int id) {
    for (t.First(); !t.Eof(); t.Next()) {
      if (t.FieldByName("ID").AsInteger() == id) return true;
    }
    return false;
  }

  // Returns the IDs in the order of the current index and leaves the cursor at the end, so a test
  // has to position again before it edits.
  std::vector<int> Ids() {
    std::vector<int> ids;
    for (t.First(); !t.Eof(); t.Next()) ids.push_back(t.FieldByName("ID").AsInteger());
    return ids;
  }

  // Counts only the versions behind the row, not the row itself: a new row gives 0 and a row
  // edited once under versioning gives 1.
  static int VersionCount(const TjexRow* row) {
    int n = 0;
    for (const TjexRow* v = row->OlderVersion; v; v = v->OlderVersion) ++n;
    return n;
  }

  TjexMemTable t;
};

// ---- Row statuses and versions after sequences of operations ----

struct VersionCase {
  const char* name;
  bool versioning;
  TjexVersioningMode mode;
  const char* ops;  // I insert, E edit, D delete, C checkpoint
  bool present;     // the row is still stored
  TjexRowStatus status;
  int versions;
  // The net change since the checkpoint, worked out over the version chain. It can differ from the
  // status, which tells only the last operation.
  TjexRowStatus delta;
};

// Joins the table fixture with the parameters, so each case starts from a new, closed table.
class VersionSequence : public MemTableTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(VersionSequence, LeavesExpectedStatusAndVersions) {
  const VersionCase& c = GetParam();
  Open(c.versioning, c.mode);
  AddRow(99, "other");  // a neighbour that must stay untouched
  int edits = 0;
  // Plays the script one letter at a time. E and D look the row up again each time, since an
  // earlier step may have moved the cursor.
  for (const char* op = c.ops; *op; ++op) {
    switch (*op) {
      case 'I': AddRow(1, "first"); break;
      case 'E':
        ASSERT_TRUE(Find(1));
        t.Edit();
        // The edits are numbered, so successive versions differ and the oldest can be told from
        // the later ones.
        t.FieldByName("NAME").SetAsString("edit" + std::to_string(++edits));
        t.Post();
        break;
      case 'D':
        ASSERT_TRUE(Find(1));
        t.Delete();
        break;
      case 'C': t.CheckPoint(); break;
    }
  }
  const TjexRow* row = nullptr;
  // Walks the slots and not the cursor, because a row deleted under versioning is still stored but
  // hidden from the cursor. Freed slots come back as null and are passed over.
  for (int s = 0; s < t.Common().SlotCount(); ++s) {
    const TjexRow* r = t.Common().RowAt(s);
    if (!r) continue;
    // While an override row is set, the fields read from it in place of the cursor row. The slot
    // walk hands out const rows, hence the cast; nothing is written through it here.
    t.SetOverrideRow(const_cast<TjexRow*>(r));
    if (t.FieldByName("ID").AsInteger() == 1) row = r;
  }
  // The override has to be taken off again, or later field reads would still see the last slot.
  t.SetOverrideRow(nullptr);
  ASSERT_EQ(row != nullptr, c.present);
  if (!row) return;
  EXPECT_EQ(row->RowStatus, c.status);
  EXPECT_EQ(VersionCount(row), c.versions);
  EXPECT_EQ(DeltaState(*row), c.delta);
  // The oldest version holds the state at the checkpoint.
  if (c.versions > 0 && std::string(c.ops).rfind('C') == std::string::npos) {
    t.SetOverrideRow(const_cast<TjexRow*>(row->Oldest()));
    EXPECT_EQ(t.FieldByName("NAME").AsString(), "first");
    t.SetOverrideRow(nullptr);
  }
}

constexpr auto k1 = TjexVersioningMode::mtvm1SinceCheckPoint;
constexpr auto kAll = TjexVersioningMode::mtvmAllSinceCheckPoint;

// An insert followed by an edit has status modified but still counts as inserted, since the row
// did not exist at the checkpoint; deleting it as well leaves no net change. For two edits after a
// checkpoint the one-version mode keeps only the checkpoint state, while the other mode keeps two
// versions. A checkpoint drops the versions, and it removes rows marked deleted.
INSTANTIATE_TEST_SUITE_P(
    Cases, VersionSequence,
    ::testing::Values(
        VersionCase{"PlainInsertKeepsUnchanged", false, k1, "I", true, rowUnchanged, 0, rowUnchanged},
        VersionCase{"PlainEditMarksModified", false, k1, "IE", true, rowModified, 0, rowModified},
        VersionCase{"PlainDeleteRemoves", false, k1, "ID", false, rowUnchanged, 0, rowUnchanged},
        VersionCase{"InsertMarksInserted", true, k1, "I", true, rowInserted, 0, rowInserted},
        VersionCase{"InsertEditCountsInserted", true, k1, "IE", true, rowModified, 1, rowInserted},
        VersionCase{"InsertEditDeleteCountsUnchanged", true, k1, "IED", true, rowDeleted, 2, rowUnchanged},
        VersionCase{"InsertDeleteCountsUnchanged", true, k1, "ID", true, rowDeleted, 1, rowUnchanged},
        VersionCase{"OneModeKeepsOneVersion", true, k1, "ICEE", true, rowModified, 1, rowModified},
        VersionCase{"AllModeKeepsEveryVersion", true, kAll, "ICEE", true, rowModified, 2, rowModified},
        VersionCase{"DeleteAfterCheckpoint", true, k1, "ICD", true, rowDeleted, 1, rowDeleted},
        VersionCase{"CheckpointClearsStatus", true, k1, "IEC", true, rowUnchanged, 0, rowUnchanged},
        VersionCase{"CheckpointRemovesDeleted", true, k1, "ICDC", false, rowUnchanged, 0, rowUnchanged}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MemTableTest, DeletedRowsLeaveCursorAndCountUnlessStatusFilterAsksForThem) {
  Open(true);
  AddRow(1, "a");
  AddRow(2, "b");
  // The checkpoint turns both inserts into unchanged rows, so the delete that follows is a real
  // change and not an insert taken back.
  t.CheckPoint();
  ASSERT_TRUE(Find(1));
  t.Delete();
  EXPECT_EQ(t.RecordCount(), 1);
  EXPECT_EQ(Ids(), std::vector<int>{2});
  // A status filter shows exactly the rows with the chosen statuses, so the remaining row 2
  // disappears while the deleted row 1 comes into view. A mask of zero brings back the normal
  // view, which hides deleted rows.
  t.SetStatusFilter(kRowStatusBit(rowDeleted));
  EXPECT_EQ(Ids(), std::vector<int>{1});
  t.SetStatusFilter(0);
  EXPECT_EQ(Ids(), std::vector<int>{2});
}

TEST_F(MemTableTest, CheckpointKeepsRowsMarkedToKeepTheirStatus) {
  Open(true);
  AddRow(1, "a");
  AddRow(2, "b");
  ASSERT_TRUE(Find(2));
  // Marks only the row under the cursor, which is why row 2 is looked up first. Row 1 serves as
  // the comparison and loses its inserted status at the checkpoint.
  t.SetCurrentRowKeepStatus(true);
  t.CheckPoint();
  std::map<int, TjexRowStatus> statuses;
  for (t.First(); !t.Eof(); t.Next()) statuses[t.FieldByName("ID").AsInteger()] = t.CurrentRowStatus();
  EXPECT_EQ(statuses[1], rowUnchanged);
  EXPECT_EQ(statuses[2], rowInserted);
  // The mark stays with the row: a second checkpoint still leaves it alone.
  t.CheckPoint();
  ASSERT_TRUE(Find(2));
  EXPECT_EQ(t.CurrentRowStatus(), rowInserted);
}

TEST_F(MemTableTest, CheckpointOfAttachedTableIsRefused) {
  Open(false);
  TjexMemTable other;
  other.SetAttachedTo(&t);
  // The inner handler checks the text and throws again, so that the outer check still sees the
  // exception and can confirm its type.
  EXPECT_THROW(
      {
        try {
          other.CheckPoint();
        } catch (const EMemTableError& e) {
          EXPECT_STREQ(e.what(), "Cannot checkpoint attached table.");
          throw;
        }
      },
      EMemTableError);
}

// ---- Slots and serials ----

TEST_F(MemTableTest, DeletingLastRowWithoutVersioningRestartsNumbering) {
  Open(false);
  AddRow(1, "a");
  AddRow(2, "b");
  // Serials start at 0, so after two rows the next one is 2.
  EXPECT_EQ(t.Common().NextSerial(), 2u);
  t.First();
  t.Delete();
  // Without versioning a delete frees the slot at once. It goes on the free list while another row
  // is still stored.
  EXPECT_EQ(t.Common().FreeSlots(), std::vector<int32_t>{0});
  t.First();
  t.Delete();
  EXPECT_TRUE(t.IsEmpty());
  // Once the last row is gone, the slot counter, the serial counter and the free list start over.
  // The next row therefore gets slot 0 and serial 0, as in a new table.
  EXPECT_EQ(t.Common().NextSlot(), 0);
  EXPECT_EQ(t.Common().NextSerial(), 0u);
  EXPECT_TRUE(t.Common().FreeSlots().empty());
  AddRow(3, "c");
  EXPECT_EQ(t.CurrentRow()->RowSlot, 0);
  EXPECT_EQ(t.CurrentRow()->RowSerial, 0u);
}

TEST_F(MemTableTest, NewRowTakesLastFreedSlotFirst) {
  Open(false);
  for (int i = 0; i < 4; ++i) AddRow(i, "r");
  ASSERT_TRUE(Find(0));
  t.Delete();
  // Slot 0 is freed first and slot 2 second, so the free list hands out 2, then 0. Only when it is
  // empty does the third insert open the new slot 4.
  ASSERT_TRUE(Find(2));
  t.Delete();
  AddRow(10, "x");
  EXPECT_EQ(t.CurrentRow()->RowSlot, 2);
  AddRow(11, "y");
  EXPECT_EQ(t.CurrentRow()->RowSlot, 0);
  AddRow(12, "z");
  EXPECT_EQ(t.CurrentRow()->RowSlot, 4);
  // Serials are never reused.
  EXPECT_EQ(t.CurrentRow()->RowSerial, 6u);
}

TEST_F(MemTableTest, InsertFailsWhenSerialCounterRunsOut) {
  Open(false);
  // Puts the counter at its limit directly, since reaching it through inserts would take far too
  // long.
  t.Common().SetNextSerial(TjexCommon::kMaxSerial);
  t.Append();
  t.FieldByName("ID").SetAsInteger(1);
  EXPECT_THROW(t.Post(), EMemTableFatalError);
  // The failed post leaves the new row in the edit buffer, so it has to be cancelled. Nothing of
  // it may have been stored.
  t.Cancel();
  EXPECT_TRUE(t.IsEmpty());
}

// ---- Transactions ----

TEST_F(MemTableTest, TransactionsNeedMultiversionVersioning) {
  Open(true, k1);
  // The mode with one older version keeps just the checkpoint state, which leaves no room for the
  // state at the start of a transaction.
  EXPECT_THROW(t.StartTransaction(), EMemTableError);
}

TEST_F(MemTableTest, RollbackUndoesEditsDeletesAndInsertsAndFreesSlots) {
  Open(true, kAll);
  AddRow(1, "a");
  AddRow(2, "b");
  // With the checkpoint made first, both rows are unchanged when the transaction starts, and the
  // rollback has to restore that status along with the values.
  t.CheckPoint();
  t.StartTransaction();
  ASSERT_TRUE(Find(1));
  t.Edit();
  t.FieldByName("NAME").SetAsString("changed");
  t.Post();
  ASSERT_TRUE(Find(2));
  t.Delete();
  AddRow(3, "c");
  // The slot number is noted before the rollback, because the inserted row is gone afterwards. The
  // next insert getting the same number shows that the slot was freed.
  int insertedSlot = t.CurrentRow()->RowSlot;
  t.Rollback();
  EXPECT_EQ(t.TransactionLevel(), 0);
  EXPECT_EQ(Ids(), (std::vector<int>{1, 2}));
  ASSERT_TRUE(Find(1));
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "a");
  EXPECT_EQ(t.CurrentRowStatus(), rowUnchanged);
  AddRow(4, "d");
  EXPECT_EQ(t.CurrentRow()->RowSlot, insertedSlot);
}

TEST_F(MemTableTest, NestedCommitKeepsChangesForOuterRollback) {
  Open(true, kAll);
  AddRow(1, "a");
  t.CheckPoint();
  t.StartTransaction();
  t.StartTransaction();
  ASSERT_TRUE(Find(1));
  t.Edit();
  t.FieldByName("NAME").SetAsString("inner");
  t.Post();
  // An inner commit only lowers the level from 2 to 1. The edit stays visible but now belongs to
  // the outer transaction, whose rollback still undoes it.
  t.Commit();
  EXPECT_EQ(t.TransactionLevel(), 1);
  ASSERT_TRUE(Find(1));
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "inner");
  t.Rollback();
  ASSERT_TRUE(Find(1));
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "a");
}

// ---- Field values and the edit cycle ----

TEST_F(MemTableTest, FieldWriteOutsideEditIsRefused) {
  Open(false);
  AddRow(1, "a");
  try {
    t.FieldByName("NAME").SetAsString("x");
    FAIL();
  } catch (const EMemTableError& e) {
    EXPECT_STREQ(e.what(), "Dataset is not in edit mode.");
  }
  // The table is put into edit mode before the second attempt, so that the read-only flag is the
  // only reason left for the refusal.
  t.Edit();
  t.FieldByName("NAME").SetReadOnly(true);
  try {
    t.FieldByName("NAME").SetAsString("x");
    FAIL();
  } catch (const EMemTableError& e) {
    EXPECT_STREQ(e.what(), "Field NAME is read only");
  }
}

TEST_F(MemTableTest, CancelRestoresValuesIncludingOutOfLine) {
  Open(false);
  AddRow(1, "a");
  // The memo is stored by a first edit, so the edits after it work on a row that already has an
  // out-of-line value.
  t.Edit();
  t.FieldByName("NOTE").SetAsString("memo text");
  t.Post();
  t.Edit();
  t.FieldByName("NAME").SetAsString("b");
  // An unchanged out-of-line value is read through from the stored row.
  EXPECT_EQ(t.FieldByName("NOTE").AsString(), "memo text");
  // Clearing during an edit must not destroy the stored memo: the field reads as null at once, yet
  // Cancel still has to bring the text back.
  t.FieldByName("NOTE").Clear();
  EXPECT_TRUE(t.FieldByName("NOTE").IsNull());
  t.Cancel();
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "a");
  EXPECT_EQ(t.FieldByName("NOTE").AsString(), "memo text");
  t.Edit();
  t.FieldByName("NAME").SetAsString("c");
  // Posting an edit that did not touch the memo must carry it over to the changed row. Only a
  // clear that is posted removes it, as the last step shows.
  t.Post();
  EXPECT_EQ(t.FieldByName("NOTE").AsString(), "memo text");
  t.Edit();
  t.FieldByName("NOTE").Clear();
  t.Post();
  EXPECT_TRUE(t.FieldByName("NOTE").IsNull());
}

// The layout choice depends on the performance setting and on the field size, so a case names both
// and the storage expected from them.
struct LayoutCase {
  TjexPerformance performance;
  int size;
  bool outOfLine;
};

class LayoutTest : public ::testing::TestWithParam<LayoutCase> {};

// Inline text lies in the row itself, while out-of-line text is kept in a separate block. With the
// balanced setting the change comes between 12 and 13 characters; the fast setting keeps 13 inline
// as well.
TEST_P(LayoutTest, WideStringsGoOutOfLineOnlyAboveTwelveAndNotFast) {
  const LayoutCase& c = GetParam();
  TjexMemTable t;
  t.FieldDefs().Add("S", ftString, c.size);
  t.FieldDefs().Add("W", ftWideString, c.size);
  t.SetPerformance(c.performance);
  t.Open();
  // The layout numbers the two fields from 1, so slot 1 is S and slot 2 is W.
  EXPECT_EQ(t.Common().Layout().Slot(1).OutOfLine(), c.outOfLine);
  EXPECT_EQ(t.Common().Layout().Slot(2).OutOfLine(), c.outOfLine);
  std::string text(c.size, 'x');
  std::u16string wide(c.size, u'\u00e9');
  t.Append();
  // Both storage forms must cut at the declared size. An inline value that ran over would reach
  // into the bytes of its neighbour.
  t.FieldByName("S").SetAsString(text + "overflow");
  t.FieldByName("W").SetAsWideString(wide + u"overflow");
  t.Post();
  EXPECT_EQ(t.FieldByName("S").AsString(), text);
  EXPECT_EQ(t.FieldByName("W").AsWideString(), wide);
}

INSTANTIATE_TEST_SUITE_P(Cases, LayoutTest,
                         ::testing::Values(LayoutCase{TjexPerformance::mtpfFast, 13, false},
                                           LayoutCase{TjexPerformance::mtpfBalanced, 13, true},
                                           LayoutCase{TjexPerformance::mtpfBalanced, 12, false},
                                           LayoutCase{TjexPerformance::mtpfSmall, 40, true}));

TEST(MemTableCompress, SmallPerformancePassesValuesThroughTheHooks) {
  TjexMemTable t;
  t.FieldDefs().Add("S", ftString, 30);
  t.SetPerformance(TjexPerformance::mtpfSmall);
  int compressed = 0;
  t.OnCompressField = [&](TjexCustomMemTable&, const TFieldDef&, std::string& b) {
    ++compressed;
    // Reversing is its own inverse, so the same operation serves for both hooks, and the stored
    // bytes differ visibly from the text.
    std::reverse(b.begin(), b.end());
  };
  t.OnDecompressField = [](TjexCustomMemTable&, const TFieldDef&, std::string& b) { std::reverse(b.begin(), b.end()); };
  t.Open();
  t.Append();
  t.FieldByName("S").SetAsString("hello world");
  t.Post();
  // One post of one field calls the compress hook once; more calls would mean the value is packed
  // again on the way.
  EXPECT_EQ(compressed, 1);
  // Goes to the stored block directly, past the field access that would unpack it. The value
  // starts at byte 4 of the block, and the hook was given the closing zero along with the text, so
  // the reversed form begins with it.
  const uint8_t* block = TjexCommon::HeapBlock(t.CurrentRow(), t.Common().Layout().Slot(1));
  ASSERT_NE(block, nullptr);
  // Stored reversed, terminating zero first.
  EXPECT_EQ(block[4], 0);
  EXPECT_EQ(t.FieldByName("S").AsString(), "hello world");
}

TEST(MemTableStructure, RefusesBadDefinitions) {
  {
    TjexMemTable t;
    // A table without field definitions has no structure to open.
    EXPECT_THROW(t.Open(), EMemTableError);
  }
  {
    TjexMemTable t;
    t.FieldDefs().Add("C", ftCursor);
    try {
      t.Open();
      FAIL();
    } catch (const EMemTableError& e) {
      EXPECT_STREQ(e.what(), "Fielddef C (C) Datatype 22 not supported.");
    }
    // A failed Open must leave the table closed and not half open.
    EXPECT_FALSE(t.Active());
  }
  {
    TjexMemTable t;
    t.FieldDefs().Add("B", ftBlob);
    // A blob has no order to sort by, so the index definition is refused when the table opens and
    // not at the first insert.
    t.IndexDefs().Add("IX", "B", 0);
    try {
      t.Open();
      FAIL();
    } catch (const EMemTableError& e) {
      EXPECT_STREQ(e.what(), "Can't index on field B");
    }
  }
  {
    TjexMemTable t;
    t.FieldDefs().Add("A", ftInteger);
    t.IndexDefs().Add("", "A", 0);
    try {
      t.Open();
      FAIL();
    } catch (const EMemTableError& e) {
      EXPECT_STREQ(e.what(), "Missing Name or FieldNames in IndexDef!");
    }
  }
}

TEST(MemTableStructure, AutoIncStartsAtMinimumAndFollowsExplicitValues) {
  TjexMemTable t;
  t.FieldDefs().Add("ID", ftAutoInc);
  t.SetAutoIncMinValue(100);
  t.Open();
  // The field is left unassigned, so the post fills in the number: 100 for the first row.
  t.Append();
  t.Post();
  EXPECT_EQ(t.FieldByName("ID").AsInteger(), 100);
  t.Append();
  // An explicit value above the counter pulls the counter along. The next automatic number is 501
  // and not 101, which would sooner or later run into numbers already used.
  t.FieldByName("ID").SetAsInteger(500);
  t.Post();
  t.Append();
  t.Post();
  EXPECT_EQ(t.FieldByName("ID").AsInteger(), 501);
}

TEST_F(MemTableTest, CalculatedFieldsFollowTheRowReadFrom) {
  t.AddField("ID", ftInteger, 0, TFieldKind::fkData);
  t.AddField("NAME", ftString, 20, TFieldKind::fkData);
  t.AddField("DOUBLE", ftInteger, 0, TFieldKind::fkCalculated);
  // The handler works out the value from the row being read, so the result changes as the cursor
  // moves: 4 gives 8 and 7 gives 14. Assigning the calculated field is allowed inside this
  // handler; the same assignment from outside raises.
  t.OnCalcFields = [](TDataSet& ds) {
    ds.FieldByName("DOUBLE").SetAsInteger(ds.FieldByName("ID").AsInteger() * 2);
  };
  Open(false);
  AddRow(4, "a");
  AddRow(7, "b");
  t.First();
  EXPECT_EQ(t.FieldByName("DOUBLE").AsInteger(), 8);
  t.Next();
  EXPECT_EQ(t.FieldByName("DOUBLE").AsInteger(), 14);
  EXPECT_THROW(t.FieldByName("DOUBLE").SetAsInteger(1), EMemTableError);
}

// ---- Bookmarks ----

TEST_F(MemTableTest, BookmarksSurviveReorderingButNotEmptying) {
  Open(false);
  AddRow(3, "c");
  AddRow(1, "a");
  AddRow(2, "b");
  ASSERT_TRUE(Find(1));
  // Taken on the row with ID 1, which was added second. The new index moves it to the first place,
  // so a bookmark that held a position would now lead to another row.
  TBookmark mark = t.GetBookmark();
  t.SetIndexFieldNames("ID");
  t.Last();
  t.GotoBookmark(mark);
  EXPECT_EQ(t.FieldByName("ID").AsInteger(), 1);
  EXPECT_EQ(t.RecNo(), 1);
  t.EmptyTable();
  // The new row has the same values as the marked one but is a different row, so the old bookmark
  // stays invalid.
  AddRow(1, "a");
  EXPECT_FALSE(t.BookmarkValid(mark));
  try {
    t.GotoBookmark(mark);
    FAIL();
  } catch (const EMemTableError& e) {
    EXPECT_STREQ(e.what(), "Bookmark 1 not found.");
  }
}

// ---- Indexes ----

TEST_F(MemTableTest, RowOrderFollowsInsertPositions) {
  Open(false);
  AddRow(1, "a");
  AddRow(3, "c");
  ASSERT_TRUE(Find(3));
  // Insert places the new row in front of the current one, where Append would put it last. With
  // the cursor on 3, the order becomes 1, 2, 3.
  t.Insert();
  t.FieldByName("ID").SetAsInteger(2);
  t.Post();
  EXPECT_EQ(Ids(), (std::vector<int>{1, 2, 3}));
  // Many inserts at one place exhaust the gaps between order keys and force a renumbering.
  for (int i = 0; i < 40; ++i) {
    // Each new row goes directly before 3 and so behind the one inserted before it. The 40 rows
    // therefore stand in rising order between 2 and 3, and a renumbering must not disturb them or
    // their neighbours.
    ASSERT_TRUE(Find(3));
    t.Insert();
    t.FieldByName("ID").SetAsInteger(100 + i);
    t.Post();
  }
  std::vector<int> ids = Ids();
  ASSERT_EQ(ids.size(), 43u);
  EXPECT_EQ(ids[0], 1);
  EXPECT_EQ(ids[1], 2);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(ids[2 + i], 100 + i);
  EXPECT_EQ(ids[42], 3);
}

TEST_F(MemTableTest, UniqueIndexRefusesDuplicatesOnInsertAndEdit) {
  t.IndexDefs().Add("BYID", "ID", ixUnique);
  Open(false);
  AddRow(1, "a");
  AddRow(2, "b");
  t.Append();
  t.FieldByName("ID").SetAsInteger(1);
  EXPECT_THROW(t.Post(), EMemTableDupKey);
  // After a refused post the table is still in edit mode. Cancel drops the values so that the next
  // step starts from the stored rows.
  t.Cancel();
  ASSERT_TRUE(Find(2));
  t.Edit();
  t.FieldByName("ID").SetAsInteger(1);
  EXPECT_THROW(t.Post(), EMemTableDupKey);
  t.Cancel();
  // Editing a row without changing its key is no duplicate of itself.
  ASSERT_TRUE(Find(2));
  t.Edit();
  t.FieldByName("NAME").SetAsString("bb");
  EXPECT_NO_THROW(t.Post());
  EXPECT_EQ(t.RecordCount(), 2);
}

struct OrderCase {
  const char* name;
  TFieldType type;
  // Sort options as a bit mask, where 0 means ascending with the default comparison.
  TjexMemTableCompareOptions options;
  std::vector<const char*> values;    // nullptr is null
  std::vector<const char*> expected;  // in index order
};

class IndexOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(IndexOrder, SortsByTypeAndOptions) {
  const OrderCase& c = GetParam();
  TjexMemTable t;
  // Only the two text types take a size; the others are declared with 0.
  t.FieldDefs().Add("K", c.type, c.type == ftString || c.type == ftWideString ? 10 : 0);
  t.Open();
  for (const char* v : c.values) {
    t.Append();
    // Nothing is assigned for a null entry, so the posted row keeps a null key.
    if (v) t.FieldByName("K").SetAsString(v);
    t.Post();
  }
  t.SortOn("K", c.options);
  std::vector<std::string> got;
  for (t.First(); !t.Eof(); t.Next()) got.push_back(t.FieldByName("K").IsNull() ? "<null>" : t.FieldByName("K").AsString());
  std::vector<std::string> want;
  for (const char* v : c.expected) want.push_back(v ? v : "<null>");
  EXPECT_EQ(got, want);
}

// Descending reverses the whole order, nulls included, so they move from first to last. The
// numeric cases would fail under a text comparison, which puts 10 before 2.5. The large integers
// lie beyond 32 bits, so a comparison that narrowed them would go wrong. By code B (66) comes
// before a (97); with case ignored C sorts after b.
INSTANTIATE_TEST_SUITE_P(
    Cases, IndexOrder,
    ::testing::Values(
        OrderCase{"IntegersNullFirst", ftInteger, 0, {"10", nullptr, "-5", "3"}, {nullptr, "-5", "3", "10"}},
        OrderCase{"DescendingNullLast", ftInteger, mtcoDescending, {"10", nullptr, "-5", "3"}, {"10", "3", "-5", nullptr}},
        OrderCase{"FloatsNumerically", ftFloat, 0, {"2.5", "-1", "10"}, {"-1", "2.5", "10"}},
        OrderCase{"LargeIntsBeyond32Bits", ftLargeint, 0, {"5000000000", "-5000000000", "0"},
                  {"-5000000000", "0", "5000000000"}},
        OrderCase{"StringsByCode", ftString, mtcoIgnoreLocale, {"b", "B", "a"}, {"B", "a", "b"}},
        OrderCase{"StringsCaseInsensitive", ftString, mtcoIgnoreLocale | mtcoCaseInsensitive, {"b", "C", "a"},
                  {"a", "b", "C"}},
        OrderCase{"WideStrings", ftWideString, mtcoIgnoreLocale, {"zeta", "alpha", "mu"}, {"alpha", "mu", "zeta"}},
        OrderCase{"Bcd", ftBCD, 0, {"10.5", "-3", "2.25"}, {"-3", "2.25", "10.5"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Random inserts, edits and deletes against a model: the sorted index, the row order and the
// record count stay right.
TEST_F(MemTableTest, IndexesStayRightThroughRandomEdits) {
  // Names are single letters from a to e, so many rows share one. The ID as second key field
  // settles their order and makes the expected list unique.
  t.IndexDefs().Add("BYNAME", "NAME;ID", 0);
  Open(true);
  // The fixed seed makes a failing run repeatable.
  std::mt19937 rnd(7);
  std::map<int, std::string> model;
  int nextId = 0;
  for (int step = 0; step < 600; ++step) {
    int op = static_cast<int>(rnd() % 4);
    // Two of the four outcomes insert, so the table tends to grow. An empty model forces an
    // insert, because there would be no row to edit or delete.
    if (op <= 1 || model.empty()) {
      std::string name(1, static_cast<char>('a' + rnd() % 5));
      AddRow(nextId, name);
      model[nextId++] = name;
    } else {
      auto it = model.begin();
      // Picks a random row of the model, so edits and deletes aim at rows that must exist. A
      // failed lookup already shows that table and model have parted.
      std::advance(it, rnd() % model.size());
      ASSERT_TRUE(Find(it->first));
      if (op == 2) {
        std::string name(1, static_cast<char>('a' + rnd() % 5));
        t.Edit();
        t.FieldByName("NAME").SetAsString(name);
        t.Post();
        it->second = name;
      } else {
        t.Delete();
        model.erase(it);
      }
    }
    // Runs after steps 49, 99 and so on to 599. In between, deleted rows and older versions are
    // still stored and the indexes must cope with them; the checkpoint then removes them and frees
    // slots for new rows.
    if (step % 50 == 49) t.CheckPoint();
  }
  EXPECT_EQ(t.RecordCount(), static_cast<int>(model.size()));
  t.SetIndexName("BYNAME");
  std::vector<std::pair<std::string, int>> want;
  for (auto& [id, name] : model) want.push_back({name, id});
  // Pairs compare by name first and ID second, the same order as the fields of the index.
  std::sort(want.begin(), want.end());
  std::vector<std::pair<std::string, int>> got;
  for (t.First(); !t.Eof(); t.Next()) got.push_back({t.FieldByName("NAME").AsString(), t.FieldByName("ID").AsInteger()});
  EXPECT_EQ(got, want);
  t.SetIndexName("");
  // Rows were only ever appended with rising IDs, so the row order must equal the ascending IDs of
  // the map, even though slots have been reused in between.
  std::vector<int> ids = Ids();
  std::vector<int> modelIds;
  for (auto& [id, name] : model) modelIds.push_back(id);
  EXPECT_EQ(ids, modelIds);
}

// ---- Filters ----

TEST_F(MemTableTest, FilterEventHidesRowsAndFilterTextIsRefused) {
  Open(false);
  for (int i = 1; i <= 6; ++i) AddRow(i, "r");
  // The handler sees each row through the table's own fields and decides by ID. The record count
  // follows the filter too, so 6 rows become 3.
  t.OnFilterRecord = [](TDataSet& ds, bool& accept) { accept = ds.FieldByName("ID").AsInteger() % 2 == 0; };
  t.SetFiltered(true);
  EXPECT_EQ(Ids(), (std::vector<int>{2, 4, 6}));
  EXPECT_EQ(t.RecordCount(), 3);
  t.SetFiltered(false);
  EXPECT_EQ(t.RecordCount(), 6);
  // Setting the text alone is accepted. The refusal comes when filtering is switched on, so that a
  // text which is not evaluated cannot pass for a working filter.
  t.SetFilter("ID > 3");
  EXPECT_THROW(t.SetFiltered(true), EDatabaseError);
}

// ---- Attachment ----

TEST_F(MemTableTest, AttachedTablesShareRowsWithTheirOwnIndexes) {
  // The limit on attached tables has to be set before opening, since an open table refuses the
  // change.
  t.SetAttachMaxCount(2);
  Open(false);
  AddRow(2, "b");
  AddRow(1, "a");
  TjexMemTable view;
  view.SetAttachedTo(&t);
  // This index belongs to the view alone. The owner keeps its insertion order of 2, 1 while the
  // view shows 1, 2.
  view.SetIndexFieldNames("ID");
  view.Open();
  view.First();
  EXPECT_EQ(view.FieldByName("ID").AsInteger(), 1);
  // A row added through the owner must enter the view's index as well, where ID 0 sorts first.
  AddRow(0, "z");
  view.First();
  EXPECT_EQ(view.FieldByName("ID").AsInteger(), 0);
  EXPECT_EQ(view.RecordCount(), 3);
  // The last row in the view's order is ID 2. Deleting it there removes it from the shared rows,
  // leaving 1, 0 in the owner's own order.
  view.Last();
  view.Delete();
  EXPECT_EQ(Ids(), (std::vector<int>{1, 0}));
}

TEST_F(MemTableTest, AttachRulesAreChecked) {
  TjexMemTable a, b;
  // Turns a call into its error text, so each rule below fits on one line. A call that raises
  // nothing gives a text that matches none of the expected messages.
  auto message = [](auto f) {
    try {
      f();
    } catch (const EMemTableError& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(message([&] { t.SetAttachedTo(&t); }), "Cant attach memorytable to it self.");
  // This attachment is what makes the next rule apply: a is now attached itself, so b may not
  // attach to it.
  a.SetAttachedTo(&t);
  EXPECT_EQ(message([&] { b.SetAttachedTo(&a); }), "Cant attach to another table which itself is an attachment.");
  EXPECT_EQ(message([&] { t.SetAttachMaxCount(0); }), "Invalid argument.");
  t.Open();
  // The table a was never opened here itself; t, to which it is attached, is the one that is open
  // when the change is refused.
  EXPECT_EQ(message([&] { a.SetAttachMaxCount(3); }), "Table must be closed for this operation.");
}

TEST_F(MemTableTest, DestroyingTheOwnerClosesAttachedTables) {
  // The view is declared outside the block, so it outlives its owner. The owner's destruction must
  // close it and clear its link, or the view would go on pointing at rows that no longer exist.
  TjexMemTable view;
  {
    TjexMemTable owner;
    owner.FieldDefs().Add("ID", ftInteger);
    owner.Open();
    owner.Append();
    owner.Post();
    view.SetAttachedTo(&owner);
    view.Open();
    EXPECT_EQ(view.RecordCount(), 1);
  }
  EXPECT_FALSE(view.Active());
  EXPECT_EQ(view.AttachedTo(), nullptr);
}

// ---- The delta walk ----

class RecordingHandler : public TjexCustomDeltaHandler {
 public:
  std::vector<std::string> calls;
  // Counts the modify calls over the whole walk and not per row, so only the first of them asks
  // for a retry.
  int retries = 0;

 protected:
  // Reads the name from the row's old version and then from its new one, joined as old>new. It
  // leaves the new version selected. For a row with no change both halves are the same.
  std::string Name() {
    UseOldVersion();
    std::string old = DataSet()->FieldByName("NAME").AsString();
    UseNewVersion();
    return old + ">" + DataSet()->FieldByName("NAME").AsString();
  }
  void InsertRow(bool&, TjexRowStatus) override { calls.push_back("ins " + Name()); }
  void DeleteRow(bool&, TjexRowStatus) override { calls.push_back("del " + Name()); }
  void ModifyRow(bool& retry, TjexRowStatus) override {
    calls.push_back("mod " + Name());
    // The comparison uses the count before it is raised: the first call sets retry to true, and
    // the repeated call sets it to false. If it stayed true, the walk would keep asking for the
    // same row.
    retry = retries++ == 0;
  }
  void UnmodifiedRow(bool&, TjexRowStatus) override { calls.push_back("unm " + Name()); }
};

TEST_F(MemTableTest, DeltaWalkCallsOneOperationPerStoredRow) {
  Open(true);
  AddRow(1, "keep");
  AddRow(2, "mod");
  AddRow(3, "del");
  t.CheckPoint();
  ASSERT_TRUE(Find(2));
  t.Edit();
  t.FieldByName("NAME").SetAsString("mod2");
  t.Post();
  ASSERT_TRUE(Find(3));
  t.Delete();
  AddRow(4, "new");
  AddRow(5, "gone");
  // Deletes the row just added, which the cursor is still on. Inserted and deleted since the
  // checkpoint, it has no net change and must be reported as unmodified.
  t.Delete();
  RecordingHandler h;
  // A handler without a table has nothing to walk, and the call has to raise and not return as if
  // it were done.
  EXPECT_THROW(h.Resolve(), EMemTableError);
  h.SetDataSet(&t);
  h.Resolve();
  // Calls come in the order the rows were stored. The modified row appears twice because of the
  // one retry.
  EXPECT_EQ(h.calls, (std::vector<std::string>{"unm keep>keep", "mod mod>mod2", "mod mod>mod2", "del del>del",
                                               "ins new>new", "unm gone>gone"}));
  // The handler reads versions by way of the table's override row, so the walk has to clear it at
  // the end.
  EXPECT_EQ(t.OverrideRow(), nullptr);
}

// ---- Copying ----

TEST_F(MemTableTest, LoadFromDataSetCopiesStructureRowsAndProperties) {
  Open(false);
  AddRow(1, "a");
  AddRow(2, "b");
  t.Edit();
  t.FieldByName("NOTE").SetAsString("note");
  t.Post();
  t.FieldByName("NAME").SetDisplayLabel("Name");
  TjexMemTable copy;
  // Append keeps the rows and structure already there, while the structure option replaces the
  // structure, so the two together are refused.
  EXPECT_THROW(copy.LoadFromDataSet(t, mtcpoAppend | mtcpoStructure), EMemTableError);
  // With the structure option the closed, empty table takes its fields from the source. The
  // properties option brings the display label along.
  copy.LoadFromDataSet(t, mtcpoStructure | mtcpoProperties);
  EXPECT_EQ(copy.LoadCount, 2);
  EXPECT_EQ(copy.FieldByName("NAME").DisplayLabel(), "Name");
  copy.Last();
  EXPECT_EQ(copy.FieldByName("NAME").AsString(), "b");
  EXPECT_EQ(copy.FieldByName("NOTE").AsString(), "note");
  // The source is back on its former row.
  EXPECT_EQ(t.FieldByName("ID").AsInteger(), 2);
  // The two rows are added behind the two already copied, which makes four.
  copy.LoadFromDataSet(t, mtcpoAppend);
  EXPECT_EQ(copy.RecordCount(), 4);

  TjexMemTable target;
  // The target lists the fields in another order, makes ID a wider type and has no NOTE. Fields
  // must therefore be matched by name, and values converted.
  target.FieldDefs().Add("NAME", ftString, 5);
  target.FieldDefs().Add("ID", ftLargeint);
  target.Open();
  t.SaveToDataSet(target, 0);
  EXPECT_EQ(target.RecordCount(), 2);
  target.Last();
  EXPECT_EQ(target.FieldByName("ID").AsLargeInt(), 2);
}

TEST_F(MemTableTest, SaveAndLoadWithoutFormatAreRefused) {
  Open(false);
  TMemoryStream s;
  try {
    t.SaveToStreamViaFormat(s, nullptr);
    FAIL();
  } catch (const EMemTableError& e) {
    EXPECT_STREQ(e.what(), "No format specified.");
  }
  EXPECT_THROW(t.LoadFromStreamViaFormat(s, nullptr), EMemTableError);
}

TEST_F(MemTableTest, MasterDetailShowsMatchingRowsOnly) {
  Open(false);
  AddRow(1, "a");
  AddRow(2, "b");
  TjexMemTable detail;
  detail.FieldDefs().Add("MASTER", ftInteger);
  detail.FieldDefs().Add("LINE", ftInteger);
  detail.Open();
  for (int m = 1; m <= 2; ++m) {
    // Master 1 gets two lines and master 2 gets three, so the counts alone tell which master row
    // the detail follows.
    for (int l = 0; l < m + 1; ++l) {
      detail.Append();
      detail.FieldByName("MASTER").SetAsInteger(m);
      detail.FieldByName("LINE").SetAsInteger(l);
      detail.Post();
    }
  }
  TDataSource source;
  source.SetDataSet(&t);
  // The field lists pair up by position: ID in the master against MASTER in the detail. They are
  // set before the source is connected, so the link is complete from the start.
  detail.MasterFields = "ID";
  detail.DetailFields = "MASTER";
  detail.SetMasterSource(&source);
  t.First();
  EXPECT_EQ(detail.RecordCount(), 2);
  // Moving the master is enough; the detail changes its rows without a call of its own.
  t.Next();
  EXPECT_EQ(detail.RecordCount(), 3);
  TDataSource own;
  own.SetDataSet(&detail);
  // A table that was its own master would follow itself in a circle, so the link is refused.
  EXPECT_THROW(detail.SetMasterSource(&own), EMemTableError);
}

}  // namespace
}  // namespace halvo

namespace halvo {
namespace {

// Records the steps a table drives; a step named in failAt raises.
class ScriptedFormat : public TjexCustomStreamFormat {
 public:
  std::string failAt;
  std::vector<std::string> steps;

  void BeginSave(TjexCustomMemTable&, TStream&) override { Step("BeginSave"); }
  void Save(TjexCustomMemTable&, TStream&) override { Step("Save"); }
  void EndSave(TjexCustomMemTable&, TStream&) override { Step("EndSave"); }
  void BeginLoad(TjexCustomMemTable&, TStream&) override { Step("BeginLoad"); }
  void Load(TjexCustomMemTable&, TStream&) override { Step("Load"); }
  void EndLoad(TjexCustomMemTable&, TStream&) override { Step("EndLoad"); }

 private:
  // The step is noted before it can raise, so a failing step is in the list too and the order of
  // calls can be checked in full.
  void Step(const std::string& name) {
    steps.push_back(name);
    if (name == failAt) throw EMemTableError("failed in " + name);
  }
};

struct StepCase {
  const char* failAt;
  bool load;
  std::vector<std::string> steps;
};

class FormatSteps : public ::testing::TestWithParam<StepCase> {};

TEST_P(FormatSteps, EndStepRunsWhateverFailed) {
  // The format holds no data here; only the order of the calls made on it matters, so one empty
  // stream serves both directions.
  const StepCase& c = GetParam();
  TjexMemTable t;
  t.FieldDefs().Add("ID", ftInteger);
  t.Open();
  ScriptedFormat f;
  f.failAt = c.failAt;
  TMemoryStream s;
  auto run = [&] { c.load ? t.LoadFromStreamViaFormat(s, &f) : t.SaveToStreamViaFormat(s, &f); };
  // The first character tells whether the case asks for a failure. The error must still reach the
  // caller after the end step has run, and must not be swallowed by the clean-up.
  if (*c.failAt) EXPECT_THROW(run(), EMemTableError);
  else EXPECT_NO_THROW(run());
  EXPECT_EQ(f.steps, c.steps);
}

// When the begin step fails, the main step is left out but the end step still runs, so a format
// can release whatever it had already set up. Saving and loading follow the same rule.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatSteps,
    ::testing::Values(StepCase{"", false, {"BeginSave", "Save", "EndSave"}},
                      StepCase{"BeginSave", false, {"BeginSave", "EndSave"}},
                      StepCase{"Save", false, {"BeginSave", "Save", "EndSave"}},
                      StepCase{"", true, {"BeginLoad", "Load", "EndLoad"}},
                      StepCase{"BeginLoad", true, {"BeginLoad", "EndLoad"}},
                      StepCase{"Load", true, {"BeginLoad", "Load", "EndLoad"}}));

TEST(MemTableLoadHooks, RowsOfAFailedLoadCanBeTakenBack) {
  TjexMemTable t;
  t.FieldDefs().Add("ID", ftInteger);
  t.Open();
  t.Append();
  t.FieldByName("ID").SetAsInteger(1);
  t.Post();
  // The row is allocated but not yet part of the table. As an override row it can be filled
  // through the normal fields, with no Append or Post.
  TjexRow* row = t.Common().AllocRow();
  t.SetOverrideRow(row);
  t.FieldByName("ID").SetAsInteger(2);
  // The override is removed before the row joins the table, so that field access goes back to the
  // cursor.
  t.SetOverrideRow(nullptr);
  t.AppendLoadedRow(row);
  // Adding or removing a loaded row changes only the stored rows. The refresh brings the cursor's
  // view and the record count into line, which spares a load from doing it for each row.
  t.Refresh();
  EXPECT_EQ(t.RecordCount(), 2);
  t.RemoveLoadedRow(row);
  t.Refresh();
  EXPECT_EQ(t.RecordCount(), 1);
  t.First();
  EXPECT_EQ(t.FieldByName("ID").AsInteger(), 1);
}

TEST(MemTableLoadHooks, QuietStatusFilterShowsDeletedRowsToAWalkWithoutMovingTheCursor) {
  TjexMemTable t;
  t.FieldDefs().Add("ID", ftInteger);
  t.SetEnableVersioning(true);
  t.Open();
  for (int i = 1; i <= 2; ++i) {
    t.Append();
    t.FieldByName("ID").SetAsInteger(i);
    t.Post();
  }
  t.CheckPoint();
  t.First();
  // The pointer is taken before the delete. It stays usable because versioning keeps the deleted
  // row stored until a checkpoint removes it.
  TjexRow* deleted = t.CurrentRow();
  t.Delete();
  TjexRow* current = t.CurrentRow();
  EXPECT_FALSE(t.RowVisible(deleted));
  // Row 2 is unchanged since the checkpoint, so this mask hides it while it shows the deleted row.
  // The cursor nevertheless stays on row 2, so a walk over the stored rows can use the filter
  // without disturbing the user's position.
  t.SetStatusFilterQuietly(kRowStatusBit(rowDeleted) | kRowStatusBit(rowModified));
  EXPECT_TRUE(t.RowVisible(deleted));
  EXPECT_FALSE(t.RowVisible(current));
  EXPECT_EQ(t.CurrentRow(), current);
  // The mask is put back to zero after the walk, and the count again covers only the row that is
  // not deleted.
  t.SetStatusFilterQuietly(0);
  EXPECT_EQ(t.RecordCount(), 1);
}

}  // namespace
}  // namespace halvo
