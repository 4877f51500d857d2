// Block transactions: a transaction has a chain of levels; each level holds the private copies of the
// blocks it changed, so a nested level can be rolled back alone. The buffer manager does the work;
// these objects hold the state. The engine's transactions derive from ThvBaseTransaction.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "storage/commit_journal.h"

namespace halvo {

class ThvBaseFile;
class ThvBufferManager;
class ThvReadOnlyBlock;
class ThvBaseTransaction;

class ThvBaseTransactionLevel {
 public:
  ThvBaseTransactionLevel(ThvBaseTransaction& transaction, int number) : transaction_(transaction), number_(number) {}
  ThvBaseTransaction& Transaction() const { return transaction_; }
  int Number() const { return number_; }
  bool Nested() const { return number_ + nesting_count > 0; }

  // Levels opened while further nesting is refused are counted here instead of being created.
  int nesting_count = 0;
  int lock_count = 0;
  bool corrupted = false;
  bool deadlocked = false;
  bool no_further_nesting = false;
  // The blocks that have a copy at this level. Requires: the buffer manager's padlock.
  std::vector<ThvReadOnlyBlock*> modified;

 private:
  ThvBaseTransaction& transaction_;
  int number_;
};

class ThvBaseTransaction {
 public:
  // Takes the next LSN (and, for a snapshot transaction, a snapshot number) and opens level 0.
  ThvBaseTransaction(ThvBufferManager& manager, bool snapshot);
  // Rolls back whatever is still open and releases the snapshot.
  virtual ~ThvBaseTransaction();
  ThvBaseTransaction(const ThvBaseTransaction&) = delete;
  ThvBaseTransaction& operator=(const ThvBaseTransaction&) = delete;

  ThvBufferManager& Manager() const { return manager_; }
  uint64_t Lsn() const { return lsn_; }
  bool IsSnapshot() const { return snapshot_; }
  // Ended: the outermost level was committed or rolled back.
  bool Active() const { return !levels_.empty(); }

  // Starts a nested level (or counts one on a level that refuses further nesting).
  ThvBaseTransactionLevel& StartLevel();
  ThvBaseTransactionLevel* CurrentLevel() const { return levels_.empty() ? nullptr : levels_.back().get(); }
  int LevelCount() const { return static_cast<int>(levels_.size()); }
  bool IsNested() const { return CurrentLevel() && CurrentLevel()->Nested(); }

  bool Failed() const { return failed_; }
  void MarkFailed() { failed_ = true; }
  void MarkCurrentLevelCorrupted();
  void MarkDeadlocked();
  void AddLock();
  void ReleaseLock();
  bool HasLocksInCurrentLevel() const { return CurrentLevel() && CurrentLevel()->lock_count > 0; }
  // 15443 when failed or the current level is corrupt, 10255 when deadlocked, else 0.
  int32_t ResultCode() const;

  // The journal that takes part in the outermost commit (fail-safe transactions).
  void SetJournal(std::unique_ptr<IhvCommitJournal> journal) { journal_ = std::move(journal); }
  IhvCommitJournal* Journal() const { return journal_.get(); }

 private:
  friend class ThvBufferManager;
  struct TFileEntry {
    ThvBaseFile* file;
    int level;  // the level at which the file was last changed
  };

  ThvBufferManager& manager_;
  uint64_t lsn_;
  bool snapshot_;
  bool failed_ = false;
  std::vector<std::unique_ptr<ThvBaseTransactionLevel>> levels_;
  std::unique_ptr<IhvCommitJournal> journal_;
  // Requires: the buffer manager's padlock for everything below.
  std::vector<ThvReadOnlyBlock*> blocks_;  // changed blocks in order of first change
  std::vector<TFileEntry> files_;
  int snapshot_number_ = -1;
  std::map<ThvBaseFile*, uint32_t> file_links_;  // snapshot: the file's block count at first touch
  std::vector<ThvReadOnlyBlock*> snapshot_blocks_;  // blocks holding an image preserved for this one
};

}  // namespace halvo
