/*
 * Writes the journal that protects a commit, and keeps the process-wide choice of journal class.
 * One journal goes through Begin, AddBlock for each changed block, Finish, and Drop once the table
 * files are written. The flags created_ and complete_ carry the state between these calls and tell
 * the destructor whether the file may be removed. The derived classes differ only in Kind(), which
 * decides whether images from before the change, after it, or both are recorded.
 */
#include "storage/journal_engine.h"

#include <strings.h>

#include <cstring>
#include <mutex>

#include "platform/byte_order.h"
#include "storage/engine_error.h"
#include "storage/table_file.h"

namespace halvo {

namespace journal {
const char kExtension[] = "h$2";
}

namespace {

// Gives each class a plain function of the same signature, so that the table below can hold them
// as pointers.
template <typename T>
std::unique_ptr<ThvBaseJournalEngine> Make(IFileSystem& file_system, const std::string& file_name) {
  return std::make_unique<T>(file_system, file_name);
}

const ThvJournalEngineClass kClasses[] = {
    {"Thv1xJournalEngine", journal::kKindBoth, &Make<Thv1xJournalEngine>},
    {"Thv1xCommitJournalEngine", journal::kKindCommit, &Make<Thv1xCommitJournalEngine>},
    {"Thv1xRollbackJournalEngine", journal::kKindRollback, &Make<Thv1xRollbackJournalEngine>},
};

// Guards class_in_use only. The table never changes, so a pointer handed out stays valid after the
// lock is released.
std::mutex class_mutex;
// Depends on the order of the table: entry 2 is the rollback class, and moving the entries would
// change the default.
const ThvJournalEngineClass* class_in_use = &kClasses[2];

}  // namespace

const ThvJournalEngineClass* FindJournalEngineClass(const std::string& name) {
  for (const auto& c : kClasses)
    if (strcasecmp(c.name, name.c_str()) == 0) return &c;
  return nullptr;
}

bool SetJournalEngineClass(const std::string& name) {
  const ThvJournalEngineClass* found = FindJournalEngineClass(name);
  if (!found) return false;
  std::lock_guard<std::mutex> guard(class_mutex);
  class_in_use = found;
  return true;
}

void ClearJournalEngineClass() {
  std::lock_guard<std::mutex> guard(class_mutex);
  class_in_use = nullptr;
}

const ThvJournalEngineClass* JournalEngineClass() {
  std::lock_guard<std::mutex> guard(class_mutex);
  return class_in_use;
}

std::unique_ptr<ThvBaseJournalEngine> MakeJournal(IFileSystem& file_system, const std::string& file_name) {
  // The setting is read once, so a change by another thread between the test and the call cannot
  // turn the pointer null.
  const ThvJournalEngineClass* c = JournalEngineClass();
  return c ? c->make(file_system, file_name) : nullptr;
}

std::string JournalFileName(const std::string& folder, uint64_t number) {
  return JoinPath(folder, std::to_string(number) + "." + journal::kExtension);
}

std::string CanonicalFolder(const std::string& folder) {
  std::string result;
  size_t start = 0;
  bool absolute = !folder.empty() && folder[0] == '/';
  // The bound is inclusive so that an empty last part is also visited and the loop ends by itself.
  // "/data/./db//" gives the parts "", "data", ".", "db", "", "" and the result "/data/db"; "."
  // gives an empty string. A ".." is kept as it stands.
  while (start <= folder.size()) {
    size_t end = folder.find('/', start);
    if (end == std::string::npos) end = folder.size();
    std::string part = folder.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (!result.empty()) result += '/';
    result += part;
  }
  return absolute ? "/" + result : result;
}

ThvBaseJournalEngine::ThvBaseJournalEngine(IFileSystem& file_system, std::string file_name)
    : file_system_(file_system), file_name_(std::move(file_name)) {}

ThvBaseJournalEngine::~ThvBaseJournalEngine() {
  // Closed before the file is removed.
  file_.reset();
  // created_ is false when Begin refused a name that was already taken, so a journal belonging to
  // another commit is not deleted here.
  if (!created_ || complete_) return;
  try {
    file_system_.RemoveFile(file_name_);
    file_system_.SyncFolder(FolderOf(file_name_));
  } catch (const EFileError&) {
    // An incomplete journal left behind is harmless: recovery deletes it without touching a table.
  }
}

void ThvBaseJournalEngine::Raise(const EFileError& e, const char* what) const {
  throw EhvFileException(hverr::kWriteFailure, Format("INTERNAL: %s [%s, error %d, %s]", what, file_name_.c_str(),
                                                      e.ErrorCode(), e.SystemText().c_str()) +
                                                   NamedValue("OSError", std::to_string(e.ErrorCode())));
}

void ThvBaseJournalEngine::Begin() {
  if (file_) throw EhvBaseException(hverr::kInternal, "The journal was begun already");
  uint8_t header[journal::kHeaderSize] = {};
  std::memcpy(header, "HVJH", 4);
  PutU32(header + 4, 0);
  PutU32(header + 8, Kind());
  try {
    // Journal numbers grow, so a file of this name is a journal nobody has recovered: keep it.
    if (file_system_.FileExists(file_name_))
      throw EhvFileException(hverr::kCannotAccessFile,
                             Format("%s The journal \"%s\" exists already", kOrgMessage, file_name_.c_str()));
    file_ = file_system_.Open(file_name_, {TFileAccess::faReadWrite, TFileShare::fsExclusive, true, false});
    // Set straight after the open, so that if the header write or a sync fails the destructor
    // removes the partial file.
    created_ = true;
    file_->WriteAt(0, header, sizeof header);
    file_->Sync();
    file_system_.SyncFolder(FolderOf(file_name_));
  } catch (const EFileError& e) {
    Raise(e, "Error when writing to file");
  }
  end_ = journal::kHeaderSize;
  complete_ = false;
}

void ThvBaseJournalEngine::Append(ThvBaseFile& file, uint32_t block, const uint8_t* image, uint8_t image_kind) {
  const std::string& name = file.FullName();
  if (name.size() > journal::kMaxName)
    throw EhvFileException(hverr::kInvalidParameter,
                           Format("%s The file name \"%s\" is too long for a journal", kOrgMessage, name.c_str()));
  size_t size = file.BlockSize();
  // Filling with zeros first clears the two bytes at offset 10 and the rest of the name field. A
  // 4096-byte block makes a record of 268 + 4096 = 4364 bytes, so the first starts at 12 and the
  // second at 4376.
  buffer_.assign(journal::kRecordSize + size, 0);
  uint8_t* r = buffer_.data();
  std::memcpy(r, "HVJR", 4);
  PutU32(r + 4, block);
  r[8] = file.BlockSizeIndex();
  r[9] = image_kind;
  // The length takes one byte at offset 12 and the characters start at 13; 13 + 255 = 268 is why
  // kMaxName fits the record exactly.
  r[journal::kNameOffset] = static_cast<uint8_t>(name.size());
  std::memcpy(r + journal::kNameOffset + 1, name.data(), name.size());
  // Tables with an encryption engine are refused when opened, so the image in memory is the image on disk.
  std::memcpy(r + journal::kRecordSize, image, size);
  try {
    file_->WriteAt(end_, buffer_.data(), static_cast<int64_t>(buffer_.size()));
  } catch (const EFileError& e) {
    Raise(e, "Error when writing to file");
  }
  // Moves on only after a successful write, so a failed record does not count as part of the
  // journal.
  end_ += static_cast<int64_t>(buffer_.size());
}

void ThvBaseJournalEngine::AddBlock(ThvBaseFile& file, uint32_t block, const uint8_t* before, const uint8_t* after) {
  // Allowed only between Begin and Finish: a record added after the complete flag would not be
  // covered by the sync that precedes it.
  if (!file_ || complete_) throw EhvBaseException(hverr::kInternal, "The journal is not being written");
  // Recovery refuses a record naming a file outside the journal's folder, so such a commit must fail now.
  if (strcasecmp(CanonicalFolder(file.Folder()).c_str(), CanonicalFolder(FolderOf(file_name_)).c_str()) != 0)
    throw EhvFileException(hverr::kInvalidParameter,
                           Format("%s The file \"%s\" is not in the folder of the journal \"%s\"", kOrgMessage,
                                  file.FullName().c_str(), file_name_.c_str()));
  // A journal of both kinds gets two records for one block, the before image first. Each image
  // must hold a whole block of file.BlockSize() bytes, and after must not be null when after
  // images are written.
  if (WritesBeforeImages() && before) Append(file, block, before, journal::kBeforeImage);
  if (WritesAfterImages()) Append(file, block, after, journal::kAfterImage);
}

void ThvBaseJournalEngine::Finish() {
  if (!file_ || complete_) throw EhvBaseException(hverr::kInternal, "The journal is not being written");
  uint8_t flag[4];
  PutU32(flag, journal::kComplete);
  try {
    file_->Sync();  // every record is on disk before the flag says so
    file_->WriteAt(4, flag, sizeof flag);
    file_->Sync();
  } catch (const EFileError& e) {
    Raise(e, "Error when flushing file");
  }
  // Reached only when the flag is on disk. After a failure above it stays false, and the
  // destructor removes the journal.
  complete_ = true;
}

void ThvBaseJournalEngine::Drop() {
  file_.reset();
  // Nothing to do if the file was never created or is already durably gone, so Drop may be called
  // twice.
  if (!created_ && !removal_unsynced_) return;
  try {
    if (created_) {
      file_system_.RemoveFile(file_name_);
      // Removal and folder sync are tracked apart: if only the sync fails, a second Drop syncs
      // again without trying to remove a file that no longer exists.
      created_ = false;
      removal_unsynced_ = true;
    }
    file_system_.SyncFolder(FolderOf(file_name_));
    removal_unsynced_ = false;
  } catch (const EFileError& e) {
    Raise(e, "Error when removing file");
  }
  complete_ = false;
}

}  // namespace halvo
