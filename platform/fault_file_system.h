// An in-memory file system for tests that can fail or stop at a chosen write or sync and can lose
// power. It keeps, beside each file's current bytes, the bytes last made durable by Sync (or written
// through), and beside the folder entries, the entries last made durable by SyncFolder. PowerLoss()
// brings back exactly the durable state: unsynced writes and unsynced creates, renames and removes
// are gone, as after a machine that stopped.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/file_share_registry.h"
#include "platform/file_system.h"

namespace halvo {

class TFaultFileSystem : public IFileSystem {
 public:
  TFaultFileSystem();
  ~TFaultFileSystem() override;

  // The nth write (or sync) from now raises EFileError with EIO and changes nothing; n >= 1.
  void FailWrite(int64_t n);
  void FailSync(int64_t n);
  // The nth write (or sync) from now completes; from then on every write, sync, resize and folder
  // change raises EFileError with EIO until PowerLoss().
  void StopAfterWrite(int64_t n);
  void StopAfterSync(int64_t n);
  // Forgets everything not durable, clears pending faults and the stop. Handles opened before keep
  // failing with EIO: the process that held them is gone.
  void PowerLoss();
  // The process dies but the machine runs on: everything written stays (the system still holds it),
  // pending faults and the stop are cleared, and handles opened before keep failing with EIO.
  void ProcessCrash();

  bool Stopped() const;
  int64_t Writes() const;  // writes done so far
  int64_t Syncs() const;   // file syncs done so far
  void SetFreeSpace(int64_t bytes);
  // Marks a file read-only, as a file without write permission; opening it for writing fails with EACCES.
  void SetReadOnly(const std::string& path, bool read_only);
  // The clock that stamps writes (seconds since 1970), and a file's stamp set directly.
  void SetClock(int64_t seconds);
  void SetModifiedTime(const std::string& path, int64_t seconds);

  // The current bytes of a file (for checks in tests); raises EFileError when it does not exist.
  std::vector<uint8_t> Contents(const std::string& path);

  std::unique_ptr<IFile> Open(const std::string& path, const TFileOpenMode& mode) override;
  bool FileExists(const std::string& path) override;
  bool FolderExists(const std::string& path) override;
  std::string ResolveCase(const std::string& path) override;
  void CreateFolder(const std::string& path) override;
  void RemoveFolder(const std::string& path) override;
  void RemoveFile(const std::string& path) override;
  void Rename(const std::string& from, const std::string& to) override;
  std::vector<std::string> List(const std::string& folder, const std::string& pattern) override;
  void SyncFolder(const std::string& path) override;
  int64_t FreeSpace(const std::string& path) override;
  int64_t ModifiedTime(const std::string& path) override;
  std::string TempFolder() override { return "/tmp"; }

 private:
  friend class TFaultFile;
  struct TNode {
    std::vector<uint8_t> data;
    std::vector<uint8_t> durable;
    bool read_only = false;
    int64_t modified = 0;
  };
  struct TEntry {
    std::string path;  // as created, in its own case
    std::shared_ptr<TNode> node;
  };
  using TEntries = std::map<std::string, TEntry>;  // by lower-cased path

  static std::string Key(const std::string& path);
  // Requires: mutex_ is held. Raises when stopped or when the pending fault hits this operation.
  void CountWrite();
  void CountSync();
  void CheckNotStopped(const std::string& operation, const std::string& path);

  mutable std::mutex mutex_;
  TEntries files_;
  TEntries durable_files_;
  std::map<std::string, std::string> folders_;  // lower-cased path -> path
  TFileShareRegistry shares_;
  int64_t generation_ = 0;
  int64_t writes_ = 0;
  int64_t syncs_ = 0;
  int64_t fail_write_at_ = 0;
  int64_t fail_sync_at_ = 0;
  int64_t stop_write_at_ = 0;
  int64_t stop_sync_at_ = 0;
  bool stopped_ = false;
  int64_t free_space_ = int64_t{1} << 40;
  int64_t clock_ = 1767225600;  // 2026-01-01
};

}  // namespace halvo
