// Share-mode bookkeeping for the handles of one process: which handles are open on which file, with
// what access and what they let others do. A file is identified by a key its file system chooses
// (device and inode for the operating system's files).
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "platform/file_system.h"

namespace halvo {

// True when a handle opened with (access, share) may coexist with one open as (other_access, other_share).
bool ShareModesCompatible(TFileAccess access, TFileShare share, TFileAccess other_access, TFileShare other_share);

class TFileShareRegistry {
 public:
  // Records a handle on key, or returns false when it conflicts with a handle already recorded.
  bool TryAcquire(const std::string& key, TFileAccess access, TFileShare share);
  void Release(const std::string& key, TFileAccess access, TFileShare share);

 private:
  struct THolders {
    int count[3][3] = {};  // [access][share]
  };
  std::mutex mutex_;
  std::map<std::string, THolders> files_;
};

}  // namespace halvo
