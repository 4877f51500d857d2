// The lock of a folder of tables: an exclusive handle on the file "hvFolder.lck" in the folder. The
// file interface turns the exclusive share mode into an open-file-description lock, which another
// process cannot take while this one lives and which the system drops when it dies. So a second
// process can neither recover the journals of a live one nor write the folder through a cache of its
// own, and within one process only one folder manager holds a folder.
#pragma once

#include <memory>
#include <string>

#include "platform/file_system.h"

namespace halvo {

class ThvFolderLock {
 public:
  static constexpr const char* kFileName = "hvFolder.lck";

  // Locks folder. nullptr when the folder cannot be written (it is served read-only, unlocked).
  // Raises 9221 when another holder has it.
  static std::unique_ptr<ThvFolderLock> Acquire(IFileSystem& file_system, const std::string& folder);

 private:
  explicit ThvFolderLock(std::unique_ptr<IFile> file) : file_(std::move(file)) {}
  std::unique_ptr<IFile> file_;
};

}  // namespace halvo
