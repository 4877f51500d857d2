/*
 * Takes the folder lock, recovers interrupted commits and then settles the LSN the buffer manager
 * counts on from, all in the constructor. ReadLsn uses the LSN file when LsnFileTrusted accepts
 * it, falls back to ScanLsn otherwise, and hands the result to the buffer manager. From then on
 * the buffer manager holds the live value and WriteLsn copies it to disk. The mutex is not
 * recursive, so WriteLsn and ReadOnly must not be called while it is held.
 */
#include "storage/transaction_manager.h"

#include <algorithm>

#include "platform/byte_order.h"
#include "storage/engine_error.h"
#include "storage/journal_engine.h"

namespace halvo {

ThvServerTransactionMgr::ThvServerTransactionMgr(IFileSystem* file_system, std::string folder,
                                                 ThvBufferManager& manager, std::string database_name,
                                                 std::string table_extension)
    : file_system_(file_system),
      folder_(std::move(folder)),
      manager_(manager),
      database_name_(std::move(database_name)),
      table_extension_(std::move(table_extension)) {
  if (InMemory()) {
    loaded_lsn_ = 1;
    manager_.RaiseLsn(loaded_lsn_);
    return;
  }
  folder_ = CanonicalFolder(folder_);
  if (folder_.empty()) folder_ = ".";
  if (!file_system_->FolderExists(folder_)) throw EhvBaseException(hverr::kDirectoryNotFound);
  lock_ = ThvFolderLock::Acquire(*file_system_, folder_);
  // A null lock without an exception means the folder can be read but not written, which rules out
  // recovery, journals and LSN writes.
  read_only_ = lock_ == nullptr;
  if (!read_only_) {
    recovery_ = RecoverFolder(*file_system_, database_name_, folder_);
  } else if (std::string journal; HasCompleteJournal(*file_system_, folder_, &journal)) {
    // Its tables may be half written, and a read-only folder cannot be brought back to a whole state.
    throw EhvFileException(hverr::kCannotAccessFile,
                           Format("%s The folder \"%s\" holds the journal \"%s\" of an interrupted commit and "
                                  "cannot be written to recover it",
                                  kOrgMessage, folder_.c_str(), journal.c_str()));
  }
  // Comes after recovery because ReadLsn may take stamps and LSNs from table files that recovery
  // can still change.
  loaded_lsn_ = ReadLsn();
}

ThvServerTransactionMgr::~ThvServerTransactionMgr() {
  try {
    WriteLsn();
  } catch (const Exception&) {
    // Failures are ignored: the LSN is recomputed from the table headers when the file cannot be trusted.
  }
  std::lock_guard<std::mutex> guard(mutex_);
  // The LSN file is closed before the folder lock goes, so the next holder of the folder does not
  // meet the exclusive handle still open.
  lsn_file_.reset();
  lock_.reset();
}

bool ThvServerTransactionMgr::ReadOnly() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return read_only_;
}

// Accepts the file if it is exactly 8 bytes long and no table is stamped more than kStampMargin
// after it: with a stamp of 5000, a table at 6000 passes and one at 6001 does not. A file error on
// the way counts as untrusted, which leads to a scan instead of a failure.
bool ThvServerTransactionMgr::LsnFileTrusted(const std::string& path) {
  try {
    if (!file_system_->FileExists(path)) return false;
    if (file_system_->Open(path, {TFileAccess::faRead, TFileShare::fsDenyNone, false, false})->Size() != 8)
      return false;
    uint32_t stamp = PackedFileStamp(file_system_->ModifiedTime(path));
    for (const std::string& name : file_system_->List(folder_, "*." + table_extension_))
      if (PackedFileStamp(file_system_->ModifiedTime(JoinPath(folder_, name))) > stamp + kStampMargin) return false;
    return true;
  } catch (const EFileError&) {
    return false;
  }
}

// Takes the 8 bytes at offset 8 of each table as its LSN and returns one past the largest, so
// tables at 40 and 57 give 58. With no readable table the result is 1, the same start as an
// in-memory folder.
uint64_t ThvServerTransactionMgr::ScanLsn() {
  uint64_t largest = 0;
  std::vector<std::string> names;
  try {
    names = file_system_->List(folder_, "*." + table_extension_);
  } catch (const EFileError&) {
    // An unreadable folder has no tables to ask.
  }
  for (const std::string& name : names) {
    try {
      auto file = file_system_->Open(JoinPath(folder_, name), {TFileAccess::faRead, TFileShare::fsDenyNone, false, false});
      uint8_t lsn[8];
      if (file->ReadAt(8, lsn, sizeof lsn) == sizeof lsn) largest = std::max(largest, GetU64(lsn));
    } catch (const EFileError&) {
      // A file that cannot be read counts as 0.
    }
  }
  return largest + 1;
}

uint64_t ThvServerTransactionMgr::ReadLsn() {
  std::string path = JoinPath(folder_, kLsnFileName);
  bool trusted = LsnFileTrusted(path);
  uint64_t lsn = 0;
  bool have = false;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    auto read = [&](IFile& file) {
      uint8_t bytes[8];
      if (file.ReadAt(0, bytes, sizeof bytes) != sizeof bytes) return false;
      lsn = GetU64(bytes);
      return true;
    };
    if (!read_only_) {
      if (trusted) {
        try {
          lsn_file_ = file_system_->Open(path, {TFileAccess::faReadWrite, TFileShare::fsExclusive, false, false});
          have = read(*lsn_file_);
        } catch (const EFileError&) {
          lsn_file_.reset();
        }
      }
      if (!have) {
        try {
          lsn_file_ = file_system_->Open(path, {TFileAccess::faReadWrite, TFileShare::fsExclusive, true, false});
        } catch (const EFileError&) {
          lsn_file_.reset();
          // A folder whose LSN file cannot be opened for writing counts as read-only from here on,
          // so it gets no journals either.
          read_only_ = true;
        }
      }
    } else if (trusted) {
      try {
        auto file = file_system_->Open(path, {TFileAccess::faRead, TFileShare::fsDenyNone, false, false});
        have = read(*file);
      } catch (const EFileError&) {
        have = false;
      }
    }
  }
  if (!have) lsn = ScanLsn();
  // Raised before WriteLsn, which stores the buffer manager's LSN and not the local value. The
  // block above has ended by now because WriteLsn locks the same mutex.
  manager_.RaiseLsn(lsn);
  try {
    WriteLsn();
  } catch (const EhvBaseException&) {
    // The folder works without it: the next opening finds the file untrusted or recomputes the LSN.
  }
  return lsn;
}

void ThvServerTransactionMgr::WriteLsn() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (read_only_ || !lsn_file_) return;
  uint8_t bytes[8];
  PutU64(bytes, manager_.CurrentLsn());
  try {
    lsn_file_->WriteAt(0, bytes, sizeof bytes);
    lsn_file_->Sync();
  } catch (const EFileError& e) {
    throw EhvFileException(hverr::kWriteFailure, Format("INTERNAL: Error when writing to file [%s, error %d, %s]",
                                                        lsn_file_->Path().c_str(), e.ErrorCode(),
                                                        e.SystemText().c_str()));
  }
}

std::unique_ptr<IhvCommitJournal> ThvServerTransactionMgr::MakeJournal(uint64_t number) {
  if (InMemory() || ReadOnly()) return nullptr;
  // The qualifier reaches the free function, which this member's name would otherwise hide.
  return halvo::MakeJournal(*file_system_, JournalFileName(folder_, number));
}

void ThvServerTransactionMgr::MakeFailSafe(ThvBaseTransaction& transaction) {
  transaction.SetJournal(MakeJournal(transaction.Lsn()));
}

}  // namespace halvo
