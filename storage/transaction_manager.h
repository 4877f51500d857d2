// The transaction manager of one folder of tables: it locks the folder, recovers the journals left by
// interrupted fail-safe commits, keeps the folder's LSN in "hvTrans.cfg" so that LSNs keep growing
// across restarts, and makes the journal of each fail-safe transaction.
//
// "hvTrans.cfg" holds 8 bytes: the folder's next LSN (unsigned 64-bit, little-endian).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/file_system.h"
#include "storage/buffer_manager.h"
#include "storage/folder_lock.h"
#include "storage/journal_recovery.h"

namespace halvo {

class ThvServerTransactionMgr {
 public:
  static constexpr const char* kLsnFileName = "hvTrans.cfg";
  // A table file newer than the LSN file by more than this (in packed file stamp units) makes the
  // folder compute its LSN from the table headers again.
  static constexpr uint32_t kStampMargin = 1000;

  // Opens folder (file_system nullptr: a folder held only in memory, LSN from 1, no files). A folder
  // that does not exist fails with 10018; one locked by another holder with 9221; one whose recovery
  // fails raises that failure, and the folder stays closed.
  ThvServerTransactionMgr(IFileSystem* file_system, std::string folder, ThvBufferManager& manager,
                          std::string database_name = "", std::string table_extension = "hv1");
  // Writes the current LSN back (failures are ignored) and unlocks the folder.
  ~ThvServerTransactionMgr();
  ThvServerTransactionMgr(const ThvServerTransactionMgr&) = delete;
  ThvServerTransactionMgr& operator=(const ThvServerTransactionMgr&) = delete;

  const std::string& Folder() const { return folder_; }
  bool InMemory() const { return file_system_ == nullptr; }
  bool ReadOnly() const;
  // The LSN read (or computed) when the folder was opened.
  uint64_t LoadedLsn() const { return loaded_lsn_; }
  const ThvRecoveryResult& Recovery() const { return recovery_; }

  // The journal of a transaction named by number (its LSN), when a journal class is set and the
  // folder is on disk and writable; nullptr otherwise.
  std::unique_ptr<IhvCommitJournal> MakeJournal(uint64_t number);
  // Gives transaction its journal, which makes its outermost commit fail-safe.
  void MakeFailSafe(ThvBaseTransaction& transaction);
  // Writes the buffer manager's current LSN to the LSN file (on a writable folder) and syncs it.
  void WriteLsn();

 private:
  uint64_t ReadLsn();
  bool LsnFileTrusted(const std::string& path);
  uint64_t ScanLsn();

  IFileSystem* file_system_;
  std::string folder_;
  ThvBufferManager& manager_;
  std::string database_name_;
  std::string table_extension_;
  std::unique_ptr<ThvFolderLock> lock_;
  mutable std::mutex mutex_;  // guards the LSN file and read_only_
  std::unique_ptr<IFile> lsn_file_;
  bool read_only_ = false;
  uint64_t loaded_lsn_ = 0;
  ThvRecoveryResult recovery_;
};

}  // namespace halvo
