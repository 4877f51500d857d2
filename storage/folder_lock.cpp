/*
 * Opens the lock file and sorts the outcome into a held lock, a null pointer or an engine
 * exception.
 */
#include "storage/folder_lock.h"

#include <cerrno>

#include "storage/engine_error.h"

namespace halvo {

std::unique_ptr<ThvFolderLock> ThvFolderLock::Acquire(IFileSystem& file_system, const std::string& folder) {
  std::string path = JoinPath(folder, kFileName);
  try {
    // Created without cutting anything that matters: the file holds no data, only the lock.
    auto file = file_system.Open(path, {TFileAccess::faReadWrite, TFileShare::fsExclusive, true, false});
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<ThvFolderLock>(new ThvFolderLock(std::move(file)));
  } catch (const EFileError& e) {
    // These codes are not raised, so a caller must test the result for null.
    if (e.ErrorCode() == EACCES || e.ErrorCode() == EROFS || e.ErrorCode() == EPERM) return nullptr;
    if (e.ErrorCode() == EBUSY)
      throw EhvFileException(hverr::kCannotAccessFile,
                             Format("%s The folder \"%s\" is in use by another process", kOrgMessage, folder.c_str()));
    // Shares its code with the busy case, so only the text tells them apart.
    throw EhvFileException(hverr::kCannotAccessFile,
                           Format("INTERNAL: File could not be opened [%s, error %d, %s]", path.c_str(),
                                  e.ErrorCode(), e.SystemText().c_str()));
  }
}

}  // namespace halvo
