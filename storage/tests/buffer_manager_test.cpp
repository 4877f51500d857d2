/*
 * Tests how a buffer manager keeps private copies of blocks for transactions, makes them visible
 * on commit and brings them to disk. A typical test changes one payload byte inside a transaction
 * and then reads it in the transaction, with a null transaction for the committed image, or after
 * Reopen from the file. The tests cover nested levels, snapshots, failures of the file system, a
 * simulated power loss and a cache too small for its blocks. Header objects and block handles are
 * released before the transaction that uses them ends.
 */
#include "storage/buffer_manager.h"

#include <gtest/gtest.h>

#include "storage/flush_thread.h"
#include "table_fixture.h"

namespace halvo {
namespace {

using testing_support::CodeOf;
using testing_support::Factory2x;
using testing_support::TableFixture;

constexpr size_t kPayload = 100;  // a byte inside every block's content area

class BufferManagerTest : public TableFixture {
 protected:
  // Sets the payload byte of block number inside transaction.
  void Put(ThvBaseFile& file, uint32_t number, ThvBaseTransaction& transaction, uint8_t value) {
    // The handle lasts until the end of this function, so no block is still held when the caller
    // commits or rolls back.
    ThvBlockHandle block = manager_->WriteBlock(file, number, &transaction);
    block.MutableData()[kPayload] = value;
  }
  // With a null transaction this gives the committed image; otherwise it gives what that
  // transaction sees, including its own changes.
  uint8_t Get(ThvBaseFile& file, uint32_t number, ThvBaseTransaction* transaction) {
    return manager_->ReadBlock(file, number, transaction).Data()[kPayload];
  }
  // Commits in a transaction of its own with an immediate flush, so the value is on disk on
  // return.
  void Set(uint32_t number, uint8_t value) {
    ThvBaseTransaction transaction(*manager_, false);
    Put(*file_, number, transaction, value);
    manager_->Commit(transaction, true);
  }
};

// Follows one byte through the levels: 1 is committed, 2 belongs to level 0, and 3 and then 4 to a
// nested level. Rolling back the nested level uncovers the 2, while committing it hands the 4 to
// level 0.
TEST_F(BufferManagerTest, NestedLevelsCommitAndRollBackAlone) {
  uint32_t block = Allocate(1).front();
  Set(block, 1);
  ThvBaseTransaction transaction(*manager_, false);
  Put(*file_, block, transaction, 2);  // level 0
  transaction.StartLevel();
  Put(*file_, block, transaction, 3);  // level 1
  EXPECT_EQ(Get(*file_, block, &transaction), 3);
  EXPECT_EQ(Get(*file_, block, nullptr), 1);  // others see the committed image
  manager_->Rollback(transaction);
  EXPECT_EQ(Get(*file_, block, &transaction), 2);

  transaction.StartLevel();
  Put(*file_, block, transaction, 4);
  manager_->Commit(transaction);  // level 1 replaces level 0's copy
  EXPECT_EQ(Get(*file_, block, &transaction), 4);
  EXPECT_EQ(transaction.LevelCount(), 1);
  // The 4 now belongs to level 0, so this drops it along with the 2 and leaves the committed 1.
  manager_->Rollback(transaction);  // the outermost level
  EXPECT_FALSE(transaction.Active());
  EXPECT_EQ(Get(*file_, block, nullptr), 1);
  // The final rollback ends the outermost level and is not counted among the nested ones.
  EXPECT_EQ(manager_->Statistics().commits_nested, 1u);
  EXPECT_EQ(manager_->Statistics().rollbacks_nested, 1u);
}

// Level 0 has no copy of the second block, so the nested commit has nothing to replace there and
// must hand its own copy down.
TEST_F(BufferManagerTest, ABlockFirstChangedAtANestedLevelMovesDownOnCommit) {
  std::vector<uint32_t> blocks = Allocate(2);
  ThvBaseTransaction transaction(*manager_, false);
  Put(*file_, blocks[0], transaction, 5);
  transaction.StartLevel();
  Put(*file_, blocks[1], transaction, 6);
  transaction.StartLevel();
  Put(*file_, blocks[1], transaction, 7);
  // Three commits for three levels: 7 replaces 6 at level 1, moves down to level 0 and is then
  // written out by the last one.
  manager_->Commit(transaction);
  manager_->Commit(transaction);
  manager_->Commit(transaction, true);
  Reopen();
  EXPECT_EQ(Get(*file_, blocks[0], nullptr), 5);
  EXPECT_EQ(Get(*file_, blocks[1], nullptr), 7);
}

TEST_F(BufferManagerTest, RollingBackANestedLevelKeepsTheFileInTheTransaction) {
  std::vector<uint32_t> blocks = Allocate(2);
  ThvBaseTransaction transaction(*manager_, false);
  Put(*file_, blocks[0], transaction, 8);
  transaction.StartLevel();
  Put(*file_, blocks[1], transaction, 9);
  manager_->Rollback(transaction);  // the file was last changed at level 1
  // Undoing level 1 must not drop the file from the transaction, because level 0 still has a
  // change to write.
  manager_->Commit(transaction, true);
  Reopen();
  EXPECT_EQ(Get(*file_, blocks[0], nullptr), 8);  // level 0's change still reached the disk
  EXPECT_EQ(Get(*file_, blocks[1], nullptr), 0);
}

// Blocks appended in a transaction count for that transaction at once and for others after the
// commit, so a rollback only has to put the count back.
TEST_F(BufferManagerTest, RollbackForgetsAppendedBlocks) {
  Allocate(1);
  // Block numbers start at 0, so the count is also the number of the next block to be appended.
  uint32_t before = file_->CommittedBlocks();
  {
    ThvBaseTransaction transaction(*manager_, false);
    auto header = access_->Header(&transaction, true);
    header->AllocateBlock();
    header->AllocateBlock();
    EXPECT_EQ(file_->TransactionBlocks(), before + 2);
    header.reset();
    manager_->RollbackAll(transaction);
  }
  EXPECT_EQ(file_->TransactionBlocks(), before);
  EXPECT_EQ(file_->CommittedBlocks(), before);
  // The first number behind the end is refused as if the blocks had never been there.
  EXPECT_EQ(CodeOf([&] { manager_->ReadBlock(*file_, before, nullptr); }), hverr::kBadBlockNumber);
  EXPECT_EQ(Allocate(1).front(), before);  // the number is handed out again
}

// The snapshot starts before the writer and must keep the state of that moment: the old image of a
// changed block, and no sign of a block added later.
TEST_F(BufferManagerTest, ASnapshotKeepsTheOldImagesAndDoesNotSeeAppendedBlocks) {
  uint32_t block = Allocate(1).front();
  Set(block, 1);
  ThvBaseTransaction snapshot(*manager_, true);
  EXPECT_EQ(Get(*file_, block, &snapshot), 1);
  uint32_t appended;
  {
    ThvBaseTransaction writer(*manager_, false);
    Put(*file_, block, writer, 2);
    auto header = access_->Header(&writer, true);
    ThvBlockHandle fresh = header->AllocateBlock();
    fresh.MutableData()[kPayload] = 3;
    appended = fresh.Number();
    // The handle is released before the commit, and its number was noted first because the handle
    // cannot give it afterwards.
    fresh.Release();
    header.reset();
    manager_->Commit(writer, true);
  }
  EXPECT_EQ(Get(*file_, block, nullptr), 2);
  EXPECT_EQ(Get(*file_, block, &snapshot), 1);
  EXPECT_EQ(Get(*file_, appended, nullptr), 3);
  // The block exists for others by now, but it lies past the end of the file as the snapshot knows
  // it.
  EXPECT_EQ(CodeOf([&] { manager_->ReadBlock(*file_, appended, &snapshot); }), hverr::kBadBlockNumber);
  // A snapshot cannot write, and a later snapshot sees the new state.
  EXPECT_NE(CodeOf([&] { manager_->WriteBlock(*file_, block, &snapshot); }), 0);
  ThvBaseTransaction later(*manager_, true);
  EXPECT_EQ(Get(*file_, block, &later), 2);
}

// A snapshot's moment holds for every file of the manager, not just for those it has read from so
// far.
TEST_F(BufferManagerTest, ASnapshotThatTouchedOneOfTwoFilesSeesTheOldStateOfBoth) {
  ThvBaseFile second(&fs_, "/db/u.hv1");
  second.Create(Factory2x(), 0, "", "hv1xDefault");
  ThvBlockAccess second_access(second, *manager_);
  uint32_t a = Allocate(1).front();
  uint32_t b;
  {
    ThvBaseTransaction transaction(*manager_, false);
    auto header = second_access.Header(&transaction, true);
    b = header->AllocateBlock().Number();
    header.reset();
    Put(second, b, transaction, 10);
    manager_->Commit(transaction, true);
  }
  Set(a, 20);
  ThvBaseTransaction snapshot(*manager_, true);
  EXPECT_EQ(Get(*file_, a, &snapshot), 20);  // touches only the first file
  {
    ThvBaseTransaction writer(*manager_, false);
    Put(*file_, a, writer, 21);
    Put(second, b, writer, 11);
    manager_->Commit(writer, true);
  }
  EXPECT_EQ(Get(*file_, a, &snapshot), 20);
  // This is the snapshot's first look at the second file, after the writer's commit, and it still
  // has to find the old 10.
  EXPECT_EQ(Get(second, b, &snapshot), 10);
  EXPECT_EQ(Get(second, b, nullptr), 11);
  // The second file is local to the test, so the manager drops it before it is destroyed.
  manager_->ReleaseFile(second);
}

// A mark on the transaction makes Commit refuse, and the code tells why. The refusal does not end
// the transaction; that takes a rollback.
TEST_F(BufferManagerTest, AFailedTransactionCanOnlyBeRolledBack) {
  uint32_t block = Allocate(1).front();
  ThvBaseTransaction transaction(*manager_, false);
  Put(*file_, block, transaction, 1);
  transaction.MarkFailed();
  std::string message;
  EXPECT_EQ(CodeOf([&] { manager_->Commit(transaction); }, &message), hverr::kTransactionCorrupt);
  EXPECT_NE(message.find("No commit took place. You need to rollback this transaction."), std::string::npos);
  EXPECT_TRUE(transaction.Active());
  manager_->Rollback(transaction);
  EXPECT_EQ(Get(*file_, block, nullptr), 0);

  // A deadlock has a code of its own, so callers can tell it from other failures.
  ThvBaseTransaction deadlocked(*manager_, false);
  deadlocked.MarkDeadlocked();
  EXPECT_EQ(CodeOf([&] { manager_->Commit(deadlocked); }), hverr::kDeadlock);
}

TEST_F(BufferManagerTest, OneWriterPerBlockAndNestingCanBeRefused) {
  uint32_t block = Allocate(1).front();
  ThvBaseTransaction first(*manager_, false);
  ThvBaseTransaction second(*manager_, false);
  // Each new transaction gets a higher number than the one before.
  EXPECT_GT(second.Lsn(), first.Lsn());
  Put(*file_, block, first, 1);
  // The second writer gets an error at once and does not wait for the first. A write without a
  // transaction is refused as well.
  EXPECT_NE(CodeOf([&] { Put(*file_, block, second, 2); }), 0);
  EXPECT_NE(CodeOf([&] { manager_->WriteBlock(*file_, block, nullptr); }), 0);
  first.CurrentLevel()->no_further_nesting = true;
  // With further nesting forbidden, StartLevel returns the level that is already there and merely
  // counts the request, so each start still needs its own commit or rollback.
  EXPECT_EQ(&first.StartLevel(), first.CurrentLevel());
  EXPECT_TRUE(first.IsNested());
  manager_->Commit(first);  // only counts the refused level down
  EXPECT_FALSE(first.IsNested());
  manager_->Commit(first, true);
  EXPECT_EQ(Get(*file_, block, nullptr), 1);
}

// A commit without an immediate flush is visible straight away but is lost with the power until
// the file has been synced. The 42 gets its sync, the 43 does not.
TEST_F(BufferManagerTest, CommittedDataSurvivesPowerLossOnlyOnceSynced) {
  uint32_t block = Allocate(1).front();  // committed with an immediate flush
  {
    ThvBaseTransaction transaction(*manager_, false);
    Put(*file_, block, transaction, 42);
    manager_->Commit(transaction, false);  // left to the flush thread
  }
  EXPECT_TRUE(ThvFlushThread::Instance().IsQueued(file_.get()));
  // Does the waiting work now, so the test need not wait for the thread.
  ThvFlushThread::Instance().FlushAll();
  EXPECT_FALSE(ThvFlushThread::Instance().IsQueued(file_.get()));
  {
    ThvBaseTransaction transaction(*manager_, false);
    Put(*file_, block, transaction, 43);
    manager_->Commit(transaction, false);
  }
  ThvFlushThread::Instance().Remove(file_.get());  // the machine stops before the thread runs
  access_.reset();
  // The manager's blocks of the file go first, so that the read at the end comes from the disk and
  // not from memory.
  manager_->ReleaseFile(*file_);
  fs_.PowerLoss();
  file_.reset();  // its handle died with the power
  Reopen();
  EXPECT_EQ(Get(*file_, block, nullptr), 42);
}

TEST_F(BufferManagerTest, AFailedBackgroundFlushIsReportedByTheNextSync) {
  uint32_t block = Allocate(1).front();
  {
    ThvBaseTransaction transaction(*manager_, false);
    Put(*file_, block, transaction, 1);
    manager_->Commit(transaction, false);
  }
  // The failure happens in the background, where no caller is there to receive it. The file keeps
  // the error until the next Sync can throw it.
  fs_.FailSync(1);
  ThvFlushThread::Instance().FlushAll();
  std::string message;
  EXPECT_EQ(CodeOf([&] { file_->Sync(); }, &message), hverr::kWriteFailure);
  EXPECT_NE(message.find("INTERNAL: Error when flushing file [/db/t.hv1, error 5"), std::string::npos) << message;
  EXPECT_EQ(CodeOf([&] { file_->Sync(); }), 0);  // reported once
}

// A write that fails halfway through a commit must leave neither the cache nor the file with a
// part of the change.
TEST_F(BufferManagerTest, AFailedWriteDuringCommitIsReportedAndUndone) {
  uint32_t block = Allocate(1).front();
  ThvBaseTransaction transaction(*manager_, false);
  Put(*file_, block, transaction, 1);
  fs_.FailWrite(1);
  EXPECT_EQ(CodeOf([&] { manager_->Commit(transaction, true); }), hverr::kWriteFailure);
  EXPECT_FALSE(file_->HasWaitingBlocks());
  // Nobody sees the failed commit, the file holds the committed images again, and the transaction can
  // only be rolled back.
  EXPECT_EQ(Get(*file_, block, nullptr), 0);
  // Looks at the file itself, past the cache.
  EXPECT_EQ(DiskBlock(block)[kPayload], 0);
  EXPECT_EQ(transaction.ResultCode(), hverr::kTransactionCorrupt);
  manager_->RollbackAll(transaction);
  Set(block, 2);  // the file is usable again
  Reopen();
  EXPECT_EQ(Get(*file_, block, nullptr), 2);
}

// New blocks are written first because the old header does not count them yet. If the machine
// stops in between, they lie unused behind the end that the header gives.
TEST_F(BufferManagerTest, CommitWritesNewBlocksFirstAndTheHeaderLast) {
  std::vector<uint32_t> old_blocks = Allocate(4);  // blocks 1..4 exist on disk
  ThvBaseTransaction transaction(*manager_, false);
  Put(*file_, old_blocks[3], transaction, 1);
  Put(*file_, old_blocks[0], transaction, 1);
  auto header = access_->Header(&transaction, true);
  std::vector<uint32_t> fresh;
  for (int i = 0; i < 8; ++i) fresh.push_back(header->AllocateBlock().Number());
  header.reset();
  // Stop the machine after the new blocks and one changed block are written: the order is the eight
  // new blocks, block 4, then blocks 0 and 1, so neither block 1 nor the header has reached the file.
  int64_t writes = fs_.Writes();
  // Eight new blocks and one changed block make nine writes.
  fs_.StopAfterWrite(9);
  EXPECT_NE(CodeOf([&] { manager_->Commit(transaction, true); }), 0);
  EXPECT_EQ(fs_.Writes(), writes + 9);
  // The header block and the four blocks from the start of the test.
  EXPECT_EQ(GetU32(DiskBlock(0).data() + 32), 5u);  // the old header: 5 blocks
  EXPECT_EQ(DiskBlock(old_blocks[3])[kPayload], 1);
  EXPECT_EQ(DiskBlock(old_blocks[0])[kPayload], 0);
  // The last new block is complete on disk and carries its own number.
  EXPECT_EQ(BlockNumberOf(DiskBlock(fresh.back()).data()), fresh.back());
}

// First reads and then changes about four times as many blocks as fit into the budget. Unchanged
// blocks can simply be dropped and read again, but uncommitted copies exist nowhere else and have
// to be kept in the temporary store.
TEST_F(BufferManagerTest, EvictionKeepsTheCacheWithinASmallBudget) {
  manager_->SetMaxRam(1);  // 256 blocks of 4096 bytes
  std::vector<uint32_t> blocks = Allocate(1000);
  for (uint32_t b : blocks) Get(*file_, b, nullptr);
  // Trims the cache at a known point, so that the figures below are taken after it.
  manager_->CheckBudget();
  ThvBufferStatistics stats = manager_->Statistics();
  EXPECT_LE(stats.used_units[0] + stats.used_units[1], 256);
  EXPECT_GT(stats.evictions[0] + stats.evictions[1], 0u);
  // One big transaction: its uncommitted copies go to the temporary store and come back intact.
  {
    ThvBaseTransaction transaction(*manager_, false);
    // The cast keeps the low byte, so block 300 holds 44; the checks below use the same cast.
    for (uint32_t b : blocks) Put(*file_, b, transaction, static_cast<uint8_t>(b));
    manager_->CheckBudget();
    stats = manager_->Statistics();
    EXPECT_LE(stats.used_units[0] + stats.used_units[1], 256);
    EXPECT_GT(stats.temp_bytes, 0);
    for (uint32_t b : blocks) ASSERT_EQ(Get(*file_, b, &transaction), static_cast<uint8_t>(b));
    manager_->Commit(transaction, true);
  }
  stats = manager_->Statistics();
  EXPECT_LE(stats.used_units[0] + stats.used_units[1], 256);
  // After the commit the blocks are in the file, and nothing is left in the temporary store.
  EXPECT_EQ(stats.temp_bytes, 0);
  Reopen();
  for (uint32_t b : blocks) ASSERT_EQ(Get(*file_, b, nullptr), static_cast<uint8_t>(b));
}

// A file without a file system has no disk to read a block from again. Its committed blocks
// therefore go to the temporary store when the cache is too small, and stay there until the file
// is released.
TEST_F(BufferManagerTest, InMemoryFilesKeepTheirBlocksThroughEviction) {
  ThvBaseFile memory(nullptr, "/mem/m.hv1");
  memory.Create(Factory2x(), 0, "", "hv1xDefault");
  ThvBlockAccess access(memory, *manager_);
  manager_->SetMaxRam(1);
  std::vector<uint32_t> blocks;
  {
    ThvBaseTransaction transaction(*manager_, false);
    auto header = access.Header(&transaction, true);
    // 600 blocks against a budget of 256, so more than half have to leave memory.
    for (int i = 0; i < 600; ++i) {
      ThvBlockHandle block = header->AllocateBlock();
      block.MutableData()[kPayload] = static_cast<uint8_t>(i);
      blocks.push_back(block.Number());
    }
    header.reset();
    manager_->Commit(transaction);
  }
  manager_->CheckBudget();
  EXPECT_GT(manager_->Statistics().temp_bytes, 0);
  for (int i = 0; i < 600; ++i) ASSERT_EQ(Get(memory, blocks[i], nullptr), static_cast<uint8_t>(i));
  manager_->ReleaseFile(memory);
  EXPECT_EQ(manager_->Statistics().temp_bytes, 0);
}

TEST_F(BufferManagerTest, StatisticsTextReadsAsDocumented) {
  // A manager of its own, whose counters no other work has touched.
  ThvBufferManager fresh;
  auto text = fresh.StatisticsText();
  auto find = [&](const std::string& name) {
    for (const auto& [key, value] : text)
      if (key == name) return value;
    // A name that is not in the list shows up as this text in the failed comparison.
    return std::string("<missing>");
  };
  EXPECT_EQ(find("Used (Recently / Frequently)"), "0 ( 0 / 0 ) kbyte");
  EXPECT_EQ(find("Available (Recently / Frequently)"), "10240 ( 5120 / 5120 ) kbyte");
  EXPECT_EQ(find("Transaction Commit"), "0");
  uint32_t block = Allocate(1).front();
  Get(*file_, block, nullptr);
  Get(*file_, block, nullptr);
  ThvBufferStatistics stats = manager_->Statistics();
  // Two reads of the same block in a row, so at least the second finds it in memory.
  EXPECT_GE(stats.hits[0] + stats.hits[1], 1u);
  EXPECT_EQ(stats.commits, 1u);
  EXPECT_GT(manager_->ScratchMemoryAvailable(), -1);
}

// The counter has to go on after a restart where it left off, or new transactions would reuse
// numbers that are already in the file.
TEST_F(BufferManagerTest, TheLsnCounterFollowsFileHeaders) {
  Allocate(1);
  uint64_t lsn = manager_->CurrentLsn();
  CloseTable();
  manager_ = std::make_unique<ThvBufferManager>();  // a restart
  Reopen();
  // Opening the file does not move the counter; reading the header block does.
  EXPECT_EQ(manager_->CurrentLsn(), 0u);
  manager_->HeaderBlock(*file_, nullptr, false);
  EXPECT_EQ(manager_->CurrentLsn(), lsn);
  ThvBaseTransaction transaction(*manager_, false);
  // The next transaction continues one above the number taken from the header.
  EXPECT_EQ(transaction.Lsn(), lsn + 1);
}

}  // namespace
}  // namespace halvo
