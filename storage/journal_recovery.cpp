/*
 * Brings the tables of a folder back to a consistent state by replaying the journals that
 * interrupted commits left there. RecoverFolder reads every journal's header, deletes the
 * incomplete ones, settles for each complete one whether it undoes or redoes its commit, sorts
 * them and passes them to Apply one by one. Apply copies the chosen images into the tables, syncs
 * these and only then deletes the journal, so a run that is cut short can be repeated from the
 * start. A process-wide hook is told of events and may choose the direction. HasCompleteJournal
 * only looks and changes nothing.
 */
#include "storage/journal_recovery.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/byte_order.h"
#include "storage/block_format.h"
#include "storage/engine_error.h"
#include "storage/journal_engine.h"

namespace halvo {

namespace {

std::mutex hook_mutex;
ThvJournalRecoveryHook& Hook() {
  // Built on first use, so it can be set from the initialisation of other globals. Both users hold
  // hook_mutex while they touch it.
  static ThvJournalRecoveryHook hook;
  return hook;
}

// Returns a copy so that the hook runs without the lock held; a hook that calls
// SetJournalRecoveryHook therefore does not block itself.
ThvJournalRecoveryHook CurrentHook() {
  std::lock_guard<std::mutex> guard(hook_mutex);
  return Hook();
}

struct TJournal {
  std::string path;
  bool numbered = false;
  // Has a meaning only when numbered is true; a failed parse may leave part of a number here.
  uint64_t number = 0;
  bool complete = false;
  uint32_t kind = 0;
  // Settled only for complete journals: true writes after images, false writes before images.
  bool forward = true;
};

// RecoverFolder recognises a foreign file by this error code, so failures to open or read a
// journal must keep using other codes.
[[noreturn]] void NotAJournal(const std::string& path) {
  throw EhvFileException(hverr::kCannotOpenFile,
                         Format("\"%s\" is not a HalvoDB formatted file, or its file header is corrupt", path.c_str()));
}

[[noreturn]] void FileFailure(int32_t code, const char* what, const std::string& path, const EFileError& e) {
  throw EhvFileException(code, Format("INTERNAL: %s [%s, error %d, %s]", what, path.c_str(), e.ErrorCode(),
                                      e.SystemText().c_str()) +
                                   NamedValue("OSError", std::to_string(e.ErrorCode())));
}

[[noreturn]] void ShortRead(const std::string& path, size_t bytes) {
  throw EhvFileException(hverr::kReadFailure, Format("INTERNAL: Could not read exact number of bytes from file [%s, %d bytes]",
                                                     path.c_str(), static_cast<int>(bytes)));
}

std::unique_ptr<IFile> OpenJournal(IFileSystem& file_system, const std::string& path) {
  try {
    return file_system.Open(path, {TFileAccess::faRead, TFileShare::fsDenyWrite, false, false});
  } catch (const EFileError& e) {
    FileFailure(hverr::kCannotAccessFile, "File could not be opened", path, e);
  }
}

int64_t ReadAt(IFile& file, const std::string& path, int64_t offset, uint8_t* buffer, size_t count) {
  try {
    return file.ReadAt(offset, buffer, static_cast<int64_t>(count));
  } catch (const EFileError& e) {
    FileFailure(hverr::kReadFailure, "Error when reading from file", path, e);
  }
}

// Reads the header. Raises 9992 for a file that is not a journal. A file shorter than the header, or
// with a header still all zero, is a journal whose creation was cut short: incomplete.
void ReadHeader(IFileSystem& file_system, TJournal& journal) {
  std::unique_ptr<IFile> file = OpenJournal(file_system, journal.path);
  uint8_t header[journal::kHeaderSize] = {};
  int64_t got = ReadAt(*file, journal.path, 0, header, sizeof header);
  static const uint8_t kZero[journal::kHeaderSize] = {};
  // This test comes before the signature check, because a file cut short during creation has no
  // signature yet and would otherwise be reported as foreign.
  if (got < static_cast<int64_t>(sizeof header) || std::memcmp(header, kZero, sizeof header) == 0) {
    journal.complete = false;
    return;
  }
  if (std::memcmp(header, "HVJH", 4) != 0) NotAJournal(journal.path);
  journal.kind = GetU32(header + 8);
  if (journal.kind > journal::kKindRollback) NotAJournal(journal.path);
  // Only the full value counts. A flag that was written in part, or is still 0, leaves the journal
  // incomplete.
  journal.complete = GetU32(header + 4) == journal::kComplete;
}

bool NumberOf(const std::string& name, uint64_t& number) {
  size_t dot = name.find('.');
  // At most 19 digits are taken: the largest such number, 9999999999999999999, still fits 64 bits,
  // so the sum below cannot overflow. "42.h$2" has its dot at 2 and yields 4, then 42. Longer
  // names are treated as having no number.
  if (dot == 0 || dot == std::string::npos || dot > 19) return false;
  number = 0;
  for (size_t i = 0; i < dot; ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
    number = number * 10 + static_cast<uint64_t>(name[i] - '0');
  }
  return true;
}

// The folder must already be in canonical form, as only the name's own folder is converted here.
// Case is ignored, as it is when AddBlock compares the folders.
bool InsideFolder(const std::string& folder, const std::string& name) {
  std::string leaf = NameOf(name);
  if (leaf.empty() || leaf == "." || leaf == "..") return false;
  return strcasecmp(CanonicalFolder(FolderOf(name)).c_str(), folder.c_str()) == 0;
}

void Apply(IFileSystem& file_system, const std::string& folder, const TJournal& journal) {
  std::unique_ptr<IFile> file = OpenJournal(file_system, journal.path);
  // Serves as a generous limit on how far the images may extend a table.
  int64_t journal_size = 0;
  try {
    journal_size = file->Size();
  } catch (const EFileError& e) {
    FileFailure(hverr::kReadFailure, "Error when reading from file", journal.path, e);
  }
  std::map<std::string, std::unique_ptr<IFile>> tables;  // by lower-cased name
  std::vector<uint8_t> record(journal::kRecordSize);
  std::vector<uint8_t> image(kMaxBlockSize);
  int64_t offset = journal::kHeaderSize;
  for (;;) {
    int64_t got = ReadAt(*file, journal.path, offset, record.data(), record.size());
    // Ending exactly between two records is the only regular end; a part of a record is an error.
    // Tables written so far stay as they are, and the journal remains for another run.
    if (got == 0) break;
    if (got < static_cast<int64_t>(record.size())) ShortRead(journal.path, record.size());
    // The size index is checked before it is used, since it decides how many bytes are read into
    // the image buffer.
    if (std::memcmp(record.data(), "HVJR", 4) != 0 || record[8] >= kBlockSizeIndexCount) NotAJournal(journal.path);
    uint32_t block = GetU32(record.data() + 4);
    uint8_t index = record[8];
    size_t size = BlockSizeOfIndex(index);
    if (ReadAt(*file, journal.path, offset + journal::kRecordSize, image.data(), size) < static_cast<int64_t>(size))
      ShortRead(journal.path, size);
    // Advanced before the direction test, so that skipped records are stepped over too.
    offset += static_cast<int64_t>(journal::kRecordSize + size);
    uint32_t own = GetU32(image.data() + blockhdr::kNumber);
    bool before = record[9] == journal::kBeforeImage;
    // Skips images of the other direction: going forward, a before image gives true == true and is
    // passed over, while an after image gives false == true and is written. Going back, it is the
    // other way round.
    if (before == journal.forward) continue;
    std::string name(reinterpret_cast<const char*>(record.data() + journal::kNameOffset + 1),
                     record[journal::kNameOffset]);
    if (!InsideFolder(folder, name))
      throw EhvFileException(hverr::kInvalidParameter,
                             Format("%s The journal \"%s\" names the file \"%s\" outside its folder", kOrgMessage,
                                    journal.path.c_str(), name.c_str()));
    // Built from the folder being recovered and the bare file name, not from the stored path as
    // written.
    std::string path = JoinPath(folder, NameOf(name));
    std::string key = path;
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // One handle per table, however the journal spells its case, because the files are opened
    // exclusively. A failed open leaves the function, so the null entry made here never reaches
    // the sync loop.
    auto& table = tables[key];
    try {
      if (!table) table = file_system.Open(path, {TFileAccess::faReadWrite, TFileShare::fsExclusive, false, false});
      // Every image carries its own number, or 0 in a block inside the file that was never written: a
      // record naming another block is damage, and writing it would put a block where it does not
      // belong. Blocks a commit appended lie at most as many blocks beyond the end as the journal
      // holds images; a block further out is damage too, and would make a huge file.
      int64_t end = (static_cast<int64_t>(block) + 1) << BlockShiftOfIndex(index);
      // Take a table of 10 blocks of 4096 bytes (40960) and a journal of three such records, 12 +
      // 3 * 4364 = 13104 bytes. Block 12 ends at 53248, within 40960 + 13104 = 54064, and passes;
      // block 13 would end at 57344 and is refused.
      if ((own != block && (own != 0 || end > table->Size())) || end > table->Size() + journal_size)
        NotAJournal(journal.path);
      table->WriteAt(static_cast<int64_t>(block) << BlockShiftOfIndex(index), image.data(), static_cast<int64_t>(size));
    } catch (const EFileError& e) {
      FileFailure(hverr::kWriteFailure, "Error when writing to file", path, e);
    }
  }
  for (auto& [key, table] : tables) {
    try {
      table->Sync();  // the tables are whole on disk before the journal that made them so is gone
    } catch (const EFileError& e) {
      FileFailure(hverr::kWriteFailure, "Error when flushing file", table->Path(), e);
    }
  }
  tables.clear();
  file.reset();
  try {
    // If this fails, the journal stays and the next run writes the same images again, which gives
    // the same result.
    file_system.RemoveFile(journal.path);
    file_system.SyncFolder(folder);
  } catch (const EFileError& e) {
    FileFailure(hverr::kWriteFailure, "Error when removing file", journal.path, e);
  }
}

bool Forward(const TJournal& journal, const ThvJournalRecoveryHook& hook, const std::string& database,
             const std::string& folder) {
  // A journal with one kind of image can go only one way. One with both follows the configured
  // class if that has a single direction, then the hook, and goes forward if there is no hook.
  if (journal.kind == journal::kKindCommit) return true;
  if (journal.kind == journal::kKindRollback) return false;
  const ThvJournalEngineClass* configured = JournalEngineClass();
  if (configured && configured->kind == journal::kKindCommit) return true;
  if (configured && configured->kind == journal::kKindRollback) return false;
  return hook ? hook(jreDecide, database, folder, "", journal.path) : true;
}

std::vector<TJournal> ListJournals(IFileSystem& file_system, const std::string& folder) {
  std::vector<TJournal> journals;
  for (const std::string& name : file_system.List(folder, std::string("*.") + journal::kExtension)) {
    TJournal journal;
    journal.path = JoinPath(folder, name);
    // Only the name is examined here; kind and completeness stay at their defaults until
    // ReadHeader has run.
    journal.numbered = NumberOf(name, journal.number);
    journals.push_back(journal);
  }
  return journals;
}

}  // namespace

void SetJournalRecoveryHook(ThvJournalRecoveryHook hook) {
  std::lock_guard<std::mutex> guard(hook_mutex);
  Hook() = std::move(hook);
}

ThvRecoveryResult RecoverFolder(IFileSystem& file_system, const std::string& database, const std::string& folder) {
  std::string dir = CanonicalFolder(folder);
  // An empty canonical form stands for the current folder, which arises from both "" and ".".
  if (dir.empty()) dir = ".";
  if (!file_system.FolderExists(dir)) throw EhvBaseException(hverr::kDirectoryNotFound);
  ThvJournalRecoveryHook hook = CurrentHook();
  ThvRecoveryResult result;
  std::vector<TJournal> complete;
  for (TJournal& journal : ListJournals(file_system, dir)) {
    try {
      ReadHeader(file_system, journal);
    } catch (const EhvBaseException& e) {
      // Without a hook to tell, a foreign file stops the recovery; with one it is reported,
      // counted and passed over. Other errors always stop it.
      if (e.Code() != hverr::kCannotOpenFile || !hook) throw;
      hook(jreOtherFailure, database, dir, e.what(), journal.path);
      ++result.failed;  // not a journal of this engine: left where it is
      continue;
    }
    if (journal.complete) {
      journal.forward = Forward(journal, hook, database, dir);
      // Collected first and applied later, because the right order is known only once all headers
      // have been read.
      complete.push_back(journal);
      continue;
    }
    try {
      file_system.RemoveFile(journal.path);
      file_system.SyncFolder(dir);
    } catch (const EFileError& e) {
      FileFailure(hverr::kWriteFailure, "Error when removing file", journal.path, e);
    }
    ++result.incomplete;
    if (hook) hook(jreIncomplete, database, dir, "", journal.path);
  }
  // Undo newest first, redo oldest first; names without a number come last, in name order.
  std::sort(complete.begin(), complete.end(), [](const TJournal& a, const TJournal& b) {
    // Journals that undo come before those that redo.
    if (a.forward != b.forward) return !a.forward;
    if (a.numbered != b.numbered) return a.numbered;
    // Compares as numbers, so 9 comes before 10. Undoing 7 and 9 together with redoing 3 and 12
    // gives the order 9, 7, 3, 12. A block changed by both 7 and 9 thus ends with the image from
    // before 7, the older state.
    if (a.numbered && a.number != b.number) return a.forward ? a.number < b.number : a.number > b.number;
    return a.path < b.path;
  });
  for (const TJournal& journal : complete) {
    try {
      Apply(file_system, dir, journal);
    } catch (const EhvBaseException& e) {
      if (hook) hook(jreApplyFailure, database, dir, e.what(), journal.path);
      // Later journals are not tried after a failure, since each builds on the result of those
      // before it.
      throw;
    }
    ++result.applied;
  }
  return result;
}

bool HasCompleteJournal(IFileSystem& file_system, const std::string& folder, std::string* journal_name) {
  std::string dir = CanonicalFolder(folder);
  if (dir.empty()) dir = ".";
  for (TJournal& journal : ListJournals(file_system, dir)) {
    try {
      ReadHeader(file_system, journal);
    } catch (const EhvBaseException&) {
      // A journal that cannot be read or is not one is ignored here; RecoverFolder is the one that
      // reports it.
      continue;
    }
    if (journal.complete) {
      // The name is optional, and it is the first complete journal in listing order, not
      // necessarily the oldest.
      if (journal_name) *journal_name = journal.path;
      return true;
    }
  }
  return false;
}

}  // namespace halvo
