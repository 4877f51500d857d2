// A stream over a file of the file interface, with its own position.
#pragma once

#include <memory>
#include <string>

#include "platform/file_system.h"
#include "platform/stream.h"

namespace halvo {

class TFileStream : public TStream {
 public:
  explicit TFileStream(std::unique_ptr<IFile> file);
  TFileStream(IFileSystem& file_system, const std::string& path, const TFileOpenMode& mode);

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t size) override;
  int64_t Size() override;

  IFile& File() { return *file_; }

 private:
  std::unique_ptr<IFile> file_;
  int64_t position_ = 0;
};

}  // namespace halvo
