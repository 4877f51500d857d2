// The temporary store: where the buffer manager puts block images that may not reach their table
// file (uncommitted copies, blocks of in-memory tables) when memory runs short. It is one scratch
// file in the engine's temporary folder, private to one engine run and removed with it; slots are
// 4096-byte units, a block of size index i taking 2^i consecutive units, reused per size.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace halvo {

class ThvTempStore {
 public:
  // size_mb 0 gives a null store that refuses everything. With file_system nullptr the slots are
  // kept in memory (for engines that never touch a disk).
  ThvTempStore(IFileSystem* file_system, std::string folder, int64_t size_mb);
  ~ThvTempStore();

  // Stores size bytes and returns the slot; raises 15497 "Temporary Storage: Full".
  int64_t Put(const uint8_t* image, uint32_t size);
  // Raises 15496 "Temporary Storage: Invalid block number" for a slot not in use.
  void Get(int64_t slot, uint8_t* image, uint32_t size);
  void Free(int64_t slot);
  int64_t BytesInUse() const { return in_use_units_ * 4096; }

 private:
  IFileSystem* file_system_;
  std::string folder_;
  std::string path_;
  int64_t capacity_units_;
  std::unique_ptr<IFile> file_;
  int64_t next_unit_ = 0;
  int64_t in_use_units_ = 0;
  std::map<int64_t, uint32_t> used_;                 // slot -> size
  std::map<uint32_t, std::vector<int64_t>> free_;    // size -> free slots
  std::map<int64_t, std::vector<uint8_t>> memory_;   // without a file system
};

}  // namespace halvo
