// The block buffer manager: the only road by which blocks of table files reach memory and go back to
// disk. It keeps one shared committed image per cached block, gives each transaction level private
// copies of what it changes, preserves old images for snapshot transactions, writes commits in a
// crash-safe order, and keeps its memory within a budget by dropping clean images and moving the
// others to the temporary store.
//
// One padlock guards everything and is taken for the whole of every operation; it is innermost of
// all locks. Images are shared pointers: a reader keeps the image it was given alive even when a
// commit replaces it, so a pinned image never changes under a reader.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "storage/replication_log.h"
#include "storage/table_file.h"
#include "storage/temp_store.h"
#include "storage/transaction.h"

namespace halvo {

using ThvImage = std::shared_ptr<uint8_t[]>;

// One cached (file, block number): its committed image and the copies and snapshots stacked on it.
class ThvReadOnlyBlock {
 public:
  ThvReadOnlyBlock(ThvBaseFile& f, uint32_t n) : file(f), number(n) {}

  struct TCopy {  // a transaction level's private copy
    int level;
    ThvImage image;
    int64_t temp_slot = -1;  // the image is in the temporary store
    bool discarded = false;  // the block was freed at this level
  };
  struct TSnapShot {  // a preserved committed image, shared by the snapshot numbers that see it
    ThvImage image;
    std::vector<int> numbers;
  };

  ThvBaseFile& file;
  const uint32_t number;
  ThvImage image;              // the committed image; nullptr when not loaded
  int64_t temp_slot = -1;      // the committed image of an in-memory file, moved to the temporary store
  std::atomic<int> pins{0};
  ThvBaseTransaction* changing = nullptr;
  bool created = false;        // appended by the changing transaction: not on disk yet
  std::vector<TCopy> copies;   // back is the current level's
  std::vector<TSnapShot> snapshots;
  // Cache lists: 0 none, 1 recently used, 2 frequently used.
  int list = 0;
  std::list<ThvReadOnlyBlock*>::iterator position;
  int64_t accounted_units = 0;
};

// A pinned image. While a handle lives, its image is neither evicted nor changed by others.
class ThvBlockHandle {
 public:
  ThvBlockHandle() = default;
  ThvBlockHandle(ThvReadOnlyBlock* block, ThvImage image, bool writable);
  ~ThvBlockHandle() { Release(); }
  ThvBlockHandle(ThvBlockHandle&& other) noexcept;
  ThvBlockHandle& operator=(ThvBlockHandle&& other) noexcept;

  const uint8_t* Data() const { return image_.get(); }
  // Requires: the handle came from a write operation.
  uint8_t* MutableData() const;
  uint32_t Number() const;
  explicit operator bool() const { return image_ != nullptr; }
  void Release();

 private:
  ThvReadOnlyBlock* block_ = nullptr;
  ThvImage image_;
  bool writable_ = false;
};

struct ThvBufferStatistics {
  int64_t budget_units[2] = {};  // recently / frequently used, in 4096-byte units
  int64_t used_units[2] = {};
  uint64_t misses[2] = {};
  uint64_t hits[2] = {};
  uint64_t evictions[2] = {};
  uint64_t commits = 0, commits_nested = 0, rollbacks = 0, rollbacks_nested = 0;
  uint64_t blocks_read = 0, blocks_written = 0;
  int64_t temp_bytes = 0;
};

class ThvBufferManager {
 public:
  // temp_file_system and temp_folder hold the temporary store (nullptr keeps it in memory).
  explicit ThvBufferManager(IFileSystem* temp_file_system = nullptr, std::string temp_folder = "");
  // Requires: every file it cached was released (ReleaseFile) or is still alive.
  ~ThvBufferManager();

  ThvBlockHandle ReadBlock(ThvBaseFile& file, uint32_t number, ThvBaseTransaction* transaction);
  ThvBlockHandle WriteBlock(ThvBaseFile& file, uint32_t number, ThvBaseTransaction* transaction);
  // As WriteBlock, but the block is not read: its image starts zeroed (allocation uses it).
  ThvBlockHandle NewBlock(ThvBaseFile& file, uint32_t number, ThvBaseTransaction* transaction);
  // Block 0; raises the LSN counter to the header's LSN.
  ThvBlockHandle HeaderBlock(ThvBaseFile& file, ThvBaseTransaction* transaction, bool for_writing);
  void MarkFreed(ThvBaseFile& file, uint32_t number, ThvBaseTransaction& transaction);

  uint64_t NextLsn();
  uint64_t CurrentLsn() const;
  void RaiseLsn(uint64_t lsn);

  // Commits the current level; the outermost level writes the changed files (syncing them now when
  // flush_now or when a journal took part, else through the flush thread). The commit is visible to
  // others only once it is written (and, with a journal, synced and the journal removed). When that
  // fails the transaction stays as it was, marked failed, and must be rolled back; the files are
  // written back to their committed images.
  void Commit(ThvBaseTransaction& transaction, bool flush_now = false);
  void Rollback(ThvBaseTransaction& transaction);
  void RollbackAll(ThvBaseTransaction& transaction);
  // Attaches the log that hears every outermost commit (nullptr detaches it); not owned.
  void SetReplicationLog(IhvReplicationLog* log);

  // Forgets every cached block of file. Requires: none is pinned or changing.
  void ReleaseFile(ThvBaseFile& file);

  // The budget in MB: capped at 80% of physical memory and 1536 MB in the address space.
  void SetMaxRam(int64_t megabytes);
  int64_t MaxRamUnits() const;
  void SetTempStoreSize(int64_t megabytes);
  // Runs the eviction check now.
  void CheckBudget();

  ThvBufferStatistics Statistics() const;
  // The statistics as (name, value) texts for monitoring.
  std::vector<std::pair<std::string, std::string>> StatisticsText() const;
  // Memory free for scratch work (hash joins), in bytes.
  int64_t ScratchMemoryAvailable() const;

 private:
  friend class ThvBaseTransaction;
  using TLock = std::unique_lock<std::mutex>;

  // All below require: mutex_ is held.
  ThvReadOnlyBlock* FindOrCreate(ThvBaseFile& file, uint32_t number);
  void CheckBlockNumber(ThvBaseFile& file, uint32_t number, ThvBaseTransaction* transaction);
  void LoadCommitted(ThvReadOnlyBlock& block);
  void Touch(ThvReadOnlyBlock& block, bool loaded_now);
  void Reaccount(ThvReadOnlyBlock& block);
  void LoadCopy(ThvReadOnlyBlock& block, ThvReadOnlyBlock::TCopy& copy);
  ThvBlockHandle Modify(ThvBaseFile& file, uint32_t number, ThvBaseTransaction* transaction, bool read);
  void JoinFile(ThvBaseTransaction& transaction, ThvBaseFile& file, int level);
  void CommitNested(ThvBaseTransaction& transaction);
  void CommitOutermost(ThvBaseTransaction& transaction, bool flush_now);
  void RestoreAfterFailedWrite(ThvBaseTransaction& transaction, const std::vector<ThvBaseFile*>& files);
  void CheckNotBroken(ThvBaseFile& file) const;
  void RollbackLevel(ThvBaseTransaction& transaction);
  void ReleaseFromTransaction(ThvReadOnlyBlock& block);
  void SyncTransactionBlockCount(ThvBaseTransaction& transaction, ThvBaseFile& file);
  void PreserveForSnapshots(ThvReadOnlyBlock& block);
  void LinkSnapshotsAcrossFiles(ThvBaseTransaction& transaction);
  void RegisterSnapshot(ThvBaseTransaction& transaction);
  void ReleaseSnapshot(ThvBaseTransaction& transaction);
  void Evict(bool forced);
  bool GiveUpImage(ThvReadOnlyBlock& block);
  void DestroyIfUnused(ThvReadOnlyBlock& block);
  void Destroy(ThvReadOnlyBlock& block);
  void DropFromTransactionLists(ThvBaseTransaction& transaction, ThvReadOnlyBlock& block);
  int64_t UnitsOf(const ThvReadOnlyBlock& block) const;

  mutable std::mutex mutex_;  // the padlock
  uint64_t lsn_ = 0;
  int64_t budget_units_ = 10 * 256;
  std::unique_ptr<ThvTempStore> temp_store_;
  IhvReplicationLog* replication_log_ = nullptr;
  IFileSystem* temp_file_system_;
  std::string temp_folder_;
  std::list<ThvReadOnlyBlock*> lists_[2];  // front: least recently used
  int64_t used_units_[2] = {};
  ThvBufferStatistics stats_;
  std::set<ThvBaseFile*> files_;
  std::set<ThvBaseFile*> broken_;  // left unfinished by a failed commit: neither read from disk nor changed
  std::vector<ThvBaseTransaction*> snapshots_;
  std::vector<bool> snapshot_numbers_;
  std::chrono::steady_clock::time_point last_check_{};
};

}  // namespace halvo
