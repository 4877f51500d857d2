// A run store in temporary files: one file per run in the given folder (the file system's temporary
// folder by default), opened exclusively and removed when the run is freed.
//
// Run file layout: the run's record images back to back, each exactly the record length, no header.
#pragma once

#include <string>

#include "platform/file_system.h"
#include "storage/sort_run_store.h"

namespace halvo {

class TFileSortRunStore : public ISortRunStore {
 public:
  // An empty folder means file_system.TempFolder().
  explicit TFileSortRunStore(IFileSystem& file_system, std::string folder = "");
  std::unique_ptr<ISortRun> CreateRun(const ThvDataDictionary& dictionary) override;

 private:
  IFileSystem& file_system_;
  std::string folder_;
};

}  // namespace halvo
