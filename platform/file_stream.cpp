/*
 * Turns positioned reads and writes of an IFile into a sequential stream by keeping the position
 * here. Read and Write pass the position along and move it only after the file call returns, so a
 * call that raises leaves it unchanged.
 */
#include "platform/file_stream.h"

#include <algorithm>
#include <limits>

namespace halvo {

TFileStream::TFileStream(std::unique_ptr<IFile> file) : file_(std::move(file)) {
  if (!file_) throw EStreamError("File stream needs a file");
}

TFileStream::TFileStream(IFileSystem& file_system, const std::string& path, const TFileOpenMode& mode)
    : TFileStream(file_system.Open(path, mode)) {}

int64_t TFileStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  int64_t n = file_->ReadAt(position_, buffer, count);
  position_ += n;
  return n;
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  if (position_ > std::numeric_limits<int64_t>::max() - count) throw EWriteError("Stream write error");
  file_->WriteAt(position_, buffer, count);
  position_ += count;
  return count;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = origin == TSeekOrigin::soBeginning ? 0 : origin == TSeekOrigin::soCurrent ? position_ : Size();
  // The first test runs before the sum is formed, so base + offset cannot overflow. A position
  // past the end is accepted.
  if ((offset > 0 && base > std::numeric_limits<int64_t>::max() - offset) || base + offset < 0)
    throw EStreamError("Invalid stream position");
  position_ = base + offset;
  return position_;
}

void TFileStream::SetSize(int64_t size) {
  if (size < 0) throw EStreamError("Invalid stream size");
  file_->SetSize(size);
  // Cutting the file pulls the position back to the new end; extending leaves it alone.
  position_ = std::min(position_, size);
}

int64_t TFileStream::Size() { return file_->Size(); }

}  // namespace halvo
