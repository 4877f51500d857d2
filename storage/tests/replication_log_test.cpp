#include "storage/replication_log.h"

#include <gtest/gtest.h>

#include "table_fixture.h"

namespace halvo {
namespace {

using testing_support::CodeOf;
using testing_support::TableFixture;

// Records what it hears, with how many writes had reached the file system at that moment.
class TRecordingLog : public IhvReplicationLog {
 public:
  struct TEvent {
    char kind;  // 'B' begin, 'E' end
    uint64_t lsn;
    int64_t writes;
    bool operator==(const TEvent&) const = default;
  };
  explicit TRecordingLog(TFaultFileSystem& fs) : fs_(fs) {}
  void CommitBegin(uint64_t lsn) noexcept override { events.push_back({'B', lsn, fs_.Writes()}); }
  void CommitEnd(uint64_t lsn) noexcept override { events.push_back({'E', lsn, fs_.Writes()}); }
  std::vector<TEvent> events;

 private:
  TFaultFileSystem& fs_;
};

class ReplicationLogTest : public TableFixture {
 protected:
  void Change(ThvBaseTransaction& transaction, uint32_t block, uint8_t value) {
    manager_->WriteBlock(*file_, block, &transaction).MutableData()[100] = value;
  }
};

TEST_F(ReplicationLogTest, HearsTheLsnBeforeTheFilesAreWrittenAndTheEndAfter) {
  uint32_t block = Allocate(1).front();
  TRecordingLog log(fs_);
  manager_->SetReplicationLog(&log);
  ThvBaseTransaction transaction(*manager_, false);
  Change(transaction, block, 1);
  transaction.StartLevel();
  Change(transaction, block, 2);
  manager_->Commit(transaction);  // a nested level writes nothing and is not told
  EXPECT_TRUE(log.events.empty());
  int64_t writes = fs_.Writes();
  manager_->Commit(transaction, true);
  int64_t written = fs_.Writes();
  ASSERT_GT(written, writes);
  EXPECT_EQ(log.events, (std::vector<TRecordingLog::TEvent>{{'B', transaction.Lsn(), writes},
                                                            {'E', transaction.Lsn(), written}}));
  manager_->SetReplicationLog(nullptr);
  ThvBaseTransaction later(*manager_, false);
  Change(later, block, 3);
  manager_->Commit(later, true);
  EXPECT_EQ(log.events.size(), 2u);
}

TEST_F(ReplicationLogTest, ACommitWhoseFilesFailIsNotEnded) {
  uint32_t block = Allocate(1).front();
  TRecordingLog log(fs_);
  manager_->SetReplicationLog(&log);
  ThvBaseTransaction transaction(*manager_, false);
  Change(transaction, block, 1);
  fs_.FailWrite(1);
  EXPECT_EQ(CodeOf([&] { manager_->Commit(transaction, true); }), hverr::kWriteFailure);
  ASSERT_EQ(log.events.size(), 1u);
  EXPECT_EQ(log.events[0].kind, 'B');
  manager_->RollbackAll(transaction);  // a failed commit leaves the transaction to be rolled back
  // A rolled-back transaction writes nothing and is not told either.
  ThvBaseTransaction undone(*manager_, false);
  Change(undone, block, 2);
  manager_->Rollback(undone);
  EXPECT_EQ(log.events.size(), 1u);
  manager_->SetReplicationLog(nullptr);
}

}  // namespace
}  // namespace halvo
