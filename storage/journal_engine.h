// The journal of a fail-safe commit: a file "<folder>/<number>.h$2" that holds, before any table file
// is touched, the block images needed to bring the table files wholly back to before the commit or
// wholly forward to after it when the process dies while they are written. Little-endian:
//
//   header, 12 bytes:
//     0  4  signature "HVJH"
//     4  4  complete flag: 0 while the journal is written, 0xFFFFFFFF once every record is on disk
//     8  4  kind of the writing class: 0 before and after images, 1 after images, 2 before images
//   then records, each 268 bytes followed by one whole block image as it lies on disk:
//     0   4  signature "HVJR"
//     4   4  block number
//     8   1  block size index of the table file (0..4: 4096 << index bytes)
//     9   1  0xFF for a before image, 0 for an after image
//    10   2  0
//    12 256  the table file's full name: a length byte and up to 255 characters
//
// Durability: the header is synced, and the folder, once the file is created; the records are synced
// before the complete flag is written, and the flag is synced before the commit writes any table
// file. Dropping the journal removes it and syncs the folder, so a commit that returned can never be
// undone by a journal that comes back after a power loss.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "storage/commit_journal.h"

namespace halvo {

namespace journal {
constexpr size_t kHeaderSize = 12;
constexpr size_t kRecordSize = 268;
constexpr uint32_t kComplete = 0xFFFFFFFF;
constexpr uint8_t kBeforeImage = 0xFF;
constexpr uint8_t kAfterImage = 0;
constexpr size_t kNameOffset = 12;
constexpr size_t kMaxName = 255;
constexpr uint32_t kKindBoth = 0;
constexpr uint32_t kKindCommit = 1;
constexpr uint32_t kKindRollback = 2;
extern const char kExtension[];  // "h$2"
}  // namespace journal

class ThvBaseJournalEngine : public IhvCommitJournal {
 public:
  ThvBaseJournalEngine(IFileSystem& file_system, std::string file_name);
  // Closes the file. An incomplete journal is removed; a complete one stays, because it is only left
  // behind when the table files of its commit may be half written, and must be replayed.
  ~ThvBaseJournalEngine() override;
  ThvBaseJournalEngine(const ThvBaseJournalEngine&) = delete;
  ThvBaseJournalEngine& operator=(const ThvBaseJournalEngine&) = delete;

  const std::string& FileName() const { return file_name_; }
  virtual uint32_t Kind() const = 0;
  bool WritesBeforeImages() const { return Kind() != journal::kKindCommit; }
  bool WritesAfterImages() const { return Kind() != journal::kKindRollback; }
  bool Complete() const { return complete_; }

  // Creates the file (an existing journal of that name is never overwritten) with the flag 0.
  void Begin() override;
  // A block of a table file in this journal's folder; a block the commit appends has no before image
  // and gets no before record: the header's before image, which every commit carries, already leaves
  // it outside the file.
  void AddBlock(ThvBaseFile& file, uint32_t block, const uint8_t* before, const uint8_t* after) override;
  void Finish() override;
  // Removes the file (when it was created) and makes that durable.
  void Drop() override;

 private:
  void Append(ThvBaseFile& file, uint32_t block, const uint8_t* image, uint8_t image_kind);
  [[noreturn]] void Raise(const EFileError& e, const char* what) const;

  IFileSystem& file_system_;
  std::string file_name_;
  std::unique_ptr<IFile> file_;
  bool created_ = false;
  bool removal_unsynced_ = false;  // removed, but the folder not yet synced
  bool complete_ = false;
  int64_t end_ = 0;
  std::vector<uint8_t> buffer_;
};

class Thv1xJournalEngine final : public ThvBaseJournalEngine {
 public:
  using ThvBaseJournalEngine::ThvBaseJournalEngine;
  uint32_t Kind() const override { return journal::kKindBoth; }
};

class Thv1xCommitJournalEngine final : public ThvBaseJournalEngine {
 public:
  using ThvBaseJournalEngine::ThvBaseJournalEngine;
  uint32_t Kind() const override { return journal::kKindCommit; }
};

class Thv1xRollbackJournalEngine final : public ThvBaseJournalEngine {
 public:
  using ThvBaseJournalEngine::ThvBaseJournalEngine;
  uint32_t Kind() const override { return journal::kKindRollback; }
};

// The registered journal engine classes and the process-wide class in use, which starts as
// "Thv1xRollbackJournalEngine". Names compare without regard to case.
struct ThvJournalEngineClass {
  const char* name;
  uint32_t kind;
  std::unique_ptr<ThvBaseJournalEngine> (*make)(IFileSystem& file_system, const std::string& file_name);
};
const ThvJournalEngineClass* FindJournalEngineClass(const std::string& name);
// A name that is not a registered class is ignored: false, and the setting stays as it was.
bool SetJournalEngineClass(const std::string& name);
// No class: no journals are written.
void ClearJournalEngineClass();
// nullptr when no class is set.
const ThvJournalEngineClass* JournalEngineClass();
// A journal of the class in use; nullptr when no class is set.
std::unique_ptr<ThvBaseJournalEngine> MakeJournal(IFileSystem& file_system, const std::string& file_name);

// "<folder>/<number>.h$2".
std::string JournalFileName(const std::string& folder, uint64_t number);
// The folder in a form fit for comparing: no trailing '/', no "." components, no doubled '/'.
std::string CanonicalFolder(const std::string& folder);

}  // namespace halvo
