// A fail-safe commit of several blocks in two files, interrupted at every write and every sync in
// turn: by a process crash (what was written stays), by a power loss (only what was synced stays),
// and by a single failing write or sync that the process survives. After reopening, the tables hold
// exactly the state before or the state after the commit, a commit that returned is there, and the
// table check finds nothing wrong.
#include <gtest/gtest.h>

#include "folder_fixture.h"
#include "platform/fault_file_system.h"
#include "storage/engine_error.h"
#include "storage/journal_engine.h"
#include "storage/journal_recovery.h"
#include "table_fixture.h"

namespace halvo {
namespace {

using testing_support::TFolder;
using State = std::vector<std::vector<uint8_t>>;

enum class TFault { kStopAfterWrite, kStopAfterSync, kFailWrite, kFailSync };
enum class TEnd { kProcessCrash, kPowerLoss, kLivesOn };

class JournalCrashTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    previous_ = JournalEngineClass() ? JournalEngineClass()->name : "";
    ASSERT_TRUE(SetJournalEngineClass(GetParam()));
  }
  void TearDown() override {
    if (previous_.empty()) {
      ClearJournalEngineClass();
    } else {
      SetJournalEngineClass(previous_);
    }
  }

  // Two tables with four and three tagged blocks (a_ and b_), synced.
  void Prepare(TFolder& folder) {
    folder.Create();
    ThvBaseTransaction t(folder.Manager(), false);
    a_.clear();
    b_.clear();
    for (uint32_t i = 1; i <= 4; ++i) a_.push_back(folder.Allocate(0, t, 100 + i));
    for (uint32_t i = 1; i <= 3; ++i) b_.push_back(folder.Allocate(1, t, 200 + i));
    folder.Manager().Commit(t, true);
  }

  // The commit under test: changes blocks in place, appends, frees, in both files.
  void Change(TFolder& folder) {
    ThvBaseTransaction t(folder.Manager(), false);
    folder.Mgr().MakeFailSafe(t);
    ASSERT_NE(t.Journal(), nullptr);
    folder.Write(0, a_[0], t, 1001);
    folder.Write(0, a_[2], t, 1003);
    folder.Allocate(0, t, 1100);
    folder.Allocate(0, t, 1101);
    folder.Free(0, a_[3], t);
    folder.Write(1, b_[1], t, 2002);
    folder.Allocate(1, t, 2100);
    folder.Manager().Commit(t, false);
  }

  std::string previous_;
  std::vector<uint32_t> a_, b_;
};

TEST_P(JournalCrashTest, EveryInterruptionLeavesTheStateBeforeOrAfter) {
  // A clean run gives both states and the number of writes and syncs of the commit.
  State before, after;
  int64_t writes = 0, syncs = 0;
  {
    TFaultFileSystem fs;
    TFolder folder(fs, "/db");
    Prepare(folder);
    before = folder.Disk();
    int64_t w = fs.Writes(), s = fs.Syncs();
    Change(folder);
    writes = fs.Writes() - w;
    syncs = fs.Syncs() - s;
    after = folder.Disk();
    EXPECT_TRUE(fs.List("/db", "*.h$2").empty());
  }
  ASSERT_NE(before, after);
  ASSERT_GT(writes, 10);
  ASSERT_GT(syncs, 4);

  int cases = 0, saw_before = 0, saw_after = 0;
  for (TFault fault : {TFault::kStopAfterWrite, TFault::kStopAfterSync, TFault::kFailWrite, TFault::kFailSync}) {
    bool stops = fault == TFault::kStopAfterWrite || fault == TFault::kStopAfterSync;
    int64_t last = (fault == TFault::kStopAfterWrite || fault == TFault::kFailWrite) ? writes : syncs;
    for (TEnd end : stops ? std::vector<TEnd>{TEnd::kProcessCrash, TEnd::kPowerLoss} : std::vector<TEnd>{TEnd::kLivesOn}) {
      for (int64_t n = 1; n <= last + 1; ++n) {
        SCOPED_TRACE(::testing::Message() << "fault " << static_cast<int>(fault) << " end " << static_cast<int>(end)
                                          << " at " << n);
        TFaultFileSystem fs;
        TFolder folder(fs, "/db");
        Prepare(folder);
        switch (fault) {
          case TFault::kStopAfterWrite: fs.StopAfterWrite(n); break;
          case TFault::kStopAfterSync: fs.StopAfterSync(n); break;
          case TFault::kFailWrite: fs.FailWrite(n); break;
          case TFault::kFailSync: fs.FailSync(n); break;
        }
        bool acknowledged = false;
        try {
          Change(folder);
          acknowledged = true;
        } catch (const Exception&) {
        }
        if (end == TEnd::kLivesOn && !acknowledged) {
          // The process goes on: nobody sees the failed commit.
          EXPECT_EQ(folder.Read(0, a_[0]), 101u);
          EXPECT_EQ(folder.Read(1, b_[1]), 202u);
        }
        folder.Close();
        if (end == TEnd::kProcessCrash) fs.ProcessCrash();
        if (end == TEnd::kPowerLoss) fs.PowerLoss();
        folder.Open();
        State now = folder.Disk();
        EXPECT_TRUE(now == before || now == after);
        if (acknowledged) {
          EXPECT_TRUE(now == after);
        }
        saw_before += now == before;
        saw_after += now == after;
        EXPECT_EQ(folder.Problems(), "");
        EXPECT_TRUE(fs.List("/db", "*.h$2").empty());
        // The folder takes the next commit.
        ThvBaseTransaction t(folder.Manager(), false);
        folder.Mgr().MakeFailSafe(t);
        folder.Write(1, b_[0], t, 3001);
        folder.Manager().Commit(t, false);
        EXPECT_EQ(folder.Read(1, b_[0]), 3001u);
        ++cases;
      }
    }
  }
  EXPECT_GT(saw_before, 0);
  EXPECT_GT(saw_after, 0);
  EXPECT_EQ(cases, 3 * static_cast<int>(writes + 1) + 3 * static_cast<int>(syncs + 1));
}

TEST_P(JournalCrashTest, FilesThatCannotBeWrittenBackAreClosedUntilRecovered) {
  // Find a write inside the table writes: the journal is complete when the file system stops.
  for (int64_t n = 1; n < 100; ++n) {
    TFaultFileSystem fs;
    TFolder folder(fs, "/db");
    Prepare(folder);
    State before = folder.Disk();
    fs.StopAfterWrite(n);
    EXPECT_THROW(Change(folder), EhvBaseException);
    if (!HasCompleteJournal(fs, "/db")) continue;
    // Writing the committed images back failed as well: the tables refuse what could be stale.
    folder.Manager().CheckBudget();
    EXPECT_EQ(folder.Read(0, a_[0]), 101u);  // a cached image is still the committed one
    {
      ThvBaseTransaction t(folder.Manager(), false);
      std::string message;
      EXPECT_EQ(testing_support::CodeOf([&] { folder.Write(0, a_[1], t, 9); }, &message), hverr::kCannotAccessFile);
      EXPECT_NE(message.find("was left unfinished by a failed commit"), std::string::npos) << message;
    }
    folder.Close();
    fs.ProcessCrash();
    folder.Open();
    State now = folder.Disk();
    EXPECT_TRUE(now == before || std::string(GetParam()) != "Thv1xRollbackJournalEngine");
    EXPECT_EQ(folder.Problems(), "");
    EXPECT_EQ(folder.Mgr().Recovery().applied, 1);
    return;
  }
  ADD_FAILURE() << "no write inside the table writes";
}

INSTANTIATE_TEST_SUITE_P(Classes, JournalCrashTest,
                         ::testing::Values("Thv1xRollbackJournalEngine", "Thv1xCommitJournalEngine",
                                           "Thv1xJournalEngine"));

}  // namespace
}  // namespace halvo
