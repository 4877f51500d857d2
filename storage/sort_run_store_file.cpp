/*
 * Writes each sorted run to its own scratch file and reads it back through one buffer that serves
 * both directions. Append fills the buffer and Flush empties it at the end of the file; Rewind
 * writes what is left and switches the run to reading for good, after which Read refills the
 * buffer from the file. Further calls of Rewind only start the reading again.
 */
#include "storage/sort_run_store_file.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "platform/process.h"
#include "storage/engine_error.h"

namespace halvo {

namespace {

constexpr size_t kBufferBytes = 64 * 1024;
// Together with the process id this makes the file name unique among running processes; it is
// atomic because runs may be created on several threads.
std::atomic<uint64_t> run_counter{0};

// Records are gathered into whole-buffer writes and read back in whole-buffer reads, so a run costs
// one system call per 64 KB rather than one per record.
class TFileSortRun : public ISortRun {
 public:
  TFileSortRun(IFileSystem& file_system, const std::string& folder, int32_t record_length)
      : file_system_(file_system), length_(static_cast<size_t>(record_length)) {
    path_ = JoinPath(folder, "hvSort_" + std::to_string(CurrentProcessId()) + "_" +
                                 std::to_string(run_counter++) + ".tmp");
    try {
      file_ = file_system_.Open(path_, {TFileAccess::faReadWrite, TFileShare::fsExclusive, true, false});
    } catch (const EFileError& e) {
      throw EhvBaseException(hverr::kCannotOpenFile, "Sort run: " + std::string(e.what()));
    }
    // Room for at least one record, even one longer than 64 KB, so an Append after a Flush fits
    // without growing the buffer.
    buffer_.reserve(std::max(kBufferBytes, length_));
  }

  ~TFileSortRun() override {
    // The file is closed first, since some platforms refuse to remove an open file.
    file_.reset();
    try {
      file_system_.RemoveFile(path_);
    } catch (const EFileError&) {
      // A scratch file left behind is harmless; the destructor must not throw.
    }
  }

  void Append(const uint8_t* record) override {
    if (reading_) throw EhvBaseException(hverr::kInternal, "Sort run: append after reading began");
    // With 100-byte records and a capacity of 65536, 655 records (65500 bytes) are gathered and
    // the next one triggers the write.
    if (buffer_.size() + length_ > buffer_.capacity()) Flush();
    buffer_.insert(buffer_.end(), record, record + length_);
  }

  void Rewind() override {
    if (!reading_) {
      Flush();
      reading_ = true;
    }
    file_position_ = 0;
    buffer_.clear();
    buffer_position_ = 0;
  }

  bool Read(uint8_t* record) override {
    if (!reading_) Rewind();
    if (buffer_position_ + length_ > buffer_.size()) {
      if (file_position_ >= written_) return false;
      // Reads whole records only, so none is split between two refills: 65536 / 100 * 100 = 65500
      // bytes, or less at the end of the run.
      int64_t want = std::min<int64_t>(written_ - file_position_,
                                       static_cast<int64_t>(buffer_.capacity() / length_ * length_));
      buffer_.resize(static_cast<size_t>(want));
      int64_t got;
      try {
        got = file_->ReadAt(file_position_, buffer_.data(), want);
      } catch (const EFileError& e) {
        throw EhvBaseException(hverr::kReadFailure, "Sort run: " + std::string(e.what()));
      }
      // Fewer bytes than were written means the file was cut behind our back.
      if (got != want) throw EhvBaseException(hverr::kReadFailure, "Sort run: " + path_ + " is shorter than written");
      file_position_ += want;
      buffer_position_ = 0;
    }
    std::memcpy(record, buffer_.data() + buffer_position_, length_);
    buffer_position_ += length_;
    return true;
  }

 private:
  void Flush() {
    if (buffer_.empty()) return;
    try {
      file_->WriteAt(written_, buffer_.data(), static_cast<int64_t>(buffer_.size()));
    } catch (const EFileError& e) {
      throw EhvBaseException(hverr::kWriteFailure, "Sort run: " + std::string(e.what()));
    }
    // Moves on only after a successful write; it is both the next write offset and the end of data
    // that Read stops at.
    written_ += static_cast<int64_t>(buffer_.size());
    buffer_.clear();
  }

  IFileSystem& file_system_;
  size_t length_;
  std::string path_;
  std::unique_ptr<IFile> file_;
  std::vector<uint8_t> buffer_;
  size_t buffer_position_ = 0;
  int64_t written_ = 0;
  int64_t file_position_ = 0;
  bool reading_ = false;
};

}  // namespace

TFileSortRunStore::TFileSortRunStore(IFileSystem& file_system, std::string folder)
    : file_system_(file_system), folder_(folder.empty() ? file_system.TempFolder() : std::move(folder)) {}

std::unique_ptr<ISortRun> TFileSortRunStore::CreateRun(const ThvDataDictionary& dictionary) {
  return std::make_unique<TFileSortRun>(file_system_, folder_, dictionary.RecordLength());
}

}  // namespace halvo
