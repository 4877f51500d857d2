/*
 * Checks where a folder's LSN comes from when it is opened, and who may hold the folder. Opening a
 * transaction manager loads the LSN into the buffer manager, each transaction then takes the next
 * one, and closing the manager writes the last one back. The tests prepare the files between
 * openings and watch the LSN file from outside.
 */
#include "storage/transaction_manager.h"

#include <gtest/gtest.h>

#include "folder_fixture.h"
#include "platform/fault_file_system.h"
#include "storage/engine_error.h"
#include "storage/journal_engine.h"
#include "table_fixture.h"

namespace halvo {
namespace {

using testing_support::CodeOf;
using testing_support::TFolder;

// A folder whose two tables carry header LSNs from a few commits; the folder is closed again.
class TransactionManagerTest : public ::testing::Test {
 protected:
  // Commits go to tables 0, 1 and 0, so the third leaves the largest header LSN, kept in
  // last_lsn_. The folder is closed so that a test can open it with its own manager.
  void SetUp() override {
    folder_.Create();
    for (int i = 0; i < 3; ++i) {
      ThvBaseTransaction t(folder_.Manager(), false);
      folder_.Allocate(static_cast<size_t>(i % 2), t, 5);
      folder_.Manager().Commit(t, true);
      last_lsn_ = t.Lsn();
    }
    folder_.Close();
  }

  // Writes from offset 0 without shortening the file, which is why the 7-byte case also calls
  // SetSize.
  void WriteLsnFile(const std::vector<uint8_t>& bytes) {
    auto file = fs_.Open("/db/hvTrans.cfg", {TFileAccess::faReadWrite, TFileShare::fsDenyNone, true, false});
    file->WriteAt(0, bytes.data(), static_cast<int64_t>(bytes.size()));
  }
  uint64_t LsnFile() { return GetU64(fs_.Contents("/db/hvTrans.cfg").data()); }

  TFaultFileSystem fs_;
  // Declared after fs_, which it refers to, so it is also destroyed first.
  TFolder folder_{fs_, "/db"};
  uint64_t last_lsn_ = 0;
};

TEST_F(TransactionManagerTest, TheLsnComesFromTheFileOrFromTheTableHeaders) {
  std::vector<uint8_t> thousand(8, 0);
  PutU64(thousand.data(), 1000);
  struct TCase {
    const char* what;
    std::function<void()> arrange;
    uint64_t expected;
  } cases[] = {
      {"missing file: largest header LSN + 1", [&] { fs_.RemoveFile("/db/hvTrans.cfg"); }, last_lsn_ + 1},
      {"a trusted file", [&] { WriteLsnFile(thousand); }, 1000},
      {"a file of 7 bytes is not trusted", [&] { WriteLsnFile({1, 2, 3, 4, 5, 6, 7}); fs_.Open("/db/hvTrans.cfg", {TFileAccess::faReadWrite, TFileShare::fsDenyNone, false, false})->SetSize(7); }, last_lsn_ + 1},
      {"a table written a minute after the file: still trusted",
       [&] { WriteLsnFile(thousand); fs_.SetModifiedTime("/db/hvTrans.cfg", 1767225600); fs_.SetModifiedTime("/db/b.hv1", 1767225660); },
       1000},
      {"a table written an hour after the file: rescanned",
       [&] { WriteLsnFile(thousand); fs_.SetModifiedTime("/db/hvTrans.cfg", 1767225600); fs_.SetModifiedTime("/db/b.hv1", 1767229200); },
       last_lsn_ + 1},
  };
  // The cases share one folder and run in order. The modification times differ by 60 in the
  // accepted case and by 3600 in the rescanned one, so the tolerance lies between them.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    ThvBufferManager manager;
    {
      ThvServerTransactionMgr mgr(&fs_, "/db", manager, "db");
      EXPECT_EQ(mgr.LoadedLsn(), c.expected);
      EXPECT_EQ(manager.CurrentLsn(), c.expected);
      EXPECT_EQ(LsnFile(), c.expected);  // written back at once
      // Takes an LSN but changes no block: the headers stay at last_lsn_, and later cases can
      // expect last_lsn_ + 1 again. It ends before mgr does, as it was declared later.
      ThvBaseTransaction t(manager, false);
      EXPECT_EQ(t.Lsn(), c.expected + 1);
    }
    EXPECT_EQ(LsnFile(), c.expected + 1);  // and again when the folder closes
  }
}

TEST_F(TransactionManagerTest, AFolderHasOneHolderAtATime) {
  ThvBufferManager manager;
  ThvServerTransactionMgr first(&fs_, "/db", manager, "db");
  std::string message;
  // The trailing slash does not make it another folder, and a holder in the same process counts
  // too.
  EXPECT_EQ(CodeOf([&] { ThvServerTransactionMgr second(&fs_, "/db/", manager, "db"); }, &message),
            hverr::kCannotAccessFile);
  EXPECT_NE(message.find("in use by another process"), std::string::npos) << message;
}

TEST_F(TransactionManagerTest, AReadOnlyFolderWritesNoJournalAndNoLsn) {
  {
    ThvBufferManager manager;
    ThvServerTransactionMgr mgr(&fs_, "/db", manager, "db");  // makes the lock file
  }
  fs_.SetReadOnly("/db/hvFolder.lck", true);
  // With the file gone, the LSN must come from the headers, and a file found afterwards could only
  // have been written by the read-only manager.
  fs_.RemoveFile("/db/hvTrans.cfg");
  ThvBufferManager manager;
  {
    ThvServerTransactionMgr mgr(&fs_, "/db", manager, "db");
    EXPECT_TRUE(mgr.ReadOnly());
    EXPECT_EQ(mgr.LoadedLsn(), last_lsn_ + 1);
    EXPECT_EQ(mgr.MakeJournal(50), nullptr);
  }
  EXPECT_FALSE(fs_.FileExists("/db/hvTrans.cfg"));
  // A complete journal it cannot replay keeps it closed.
  std::vector<uint8_t> header = {'H', 'V', 'J', 'H', 0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0};
  fs_.Open("/db/7.h$2", {TFileAccess::faReadWrite, TFileShare::fsDenyNone, true, false})->WriteAt(0, header.data(), 12);
  // The previous holder has gone out of scope and the same folder opened without the journal, so
  // the journal alone causes this refusal.
  EXPECT_EQ(CodeOf([&] { ThvServerTransactionMgr mgr(&fs_, "/db", manager, "db"); }), hverr::kCannotAccessFile);
}

TEST(TransactionManagerMemoryTest, AFolderInMemoryStartsAtOneAndHasNoJournals) {
  ThvBufferManager manager;
  // A null file system selects the in-memory mode; with no headers to scan, the LSN starts at 1.
  ThvServerTransactionMgr mgr(nullptr, "mem", manager);
  EXPECT_TRUE(mgr.InMemory());
  EXPECT_EQ(mgr.LoadedLsn(), 1u);
  EXPECT_EQ(mgr.MakeJournal(2), nullptr);
}

}  // namespace
}  // namespace halvo
