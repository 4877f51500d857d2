/*
 * Hands out slots for block images and keeps the images in a scratch file or, without a file
 * system, in a map. Put takes a freed slot of the same size before it extends the store; used_
 * then records the slot's size, by which Get and Free refuse a slot that is not in use. A slot is
 * a unit number, so its image starts at byte slot * 4096 of the file.
 */
#include "storage/temp_store.h"

#include <atomic>
#include <cstring>

#include "storage/engine_error.h"

namespace halvo {

namespace {
std::atomic<uint64_t> store_counter{0};
}

// One MB is 256 units of 4096 bytes. A size of 0 or less gives no units, so storing a block
// raises.
ThvTempStore::ThvTempStore(IFileSystem* file_system, std::string folder, int64_t size_mb)
    : file_system_(file_system), folder_(std::move(folder)), capacity_units_(size_mb <= 0 ? 0 : size_mb * 256) {}

ThvTempStore::~ThvTempStore() {
  if (!file_) return;
  // Closed before the removal, since some platforms refuse to delete an open file.
  file_.reset();
  try {
    file_system_->RemoveFile(path_);
  } catch (const EFileError&) {
    // A scratch file left behind holds nothing anyone needs; it must not stop the engine's shutdown.
  }
}

int64_t ThvTempStore::Put(const uint8_t* image, uint32_t size) {
  int64_t units = size / 4096;
  int64_t slot;
  auto& free = free_[size];
  if (!free.empty()) {
    slot = free.back();
    free.pop_back();
  } else {
    if (next_unit_ + units > capacity_units_) throw EhvBaseException(hverr::kTempStoreFull, "Temporary Storage: Full");
    slot = next_unit_;
    next_unit_ += units;
  }
  try {
    if (!file_system_) {
      memory_[slot].assign(image, image + size);
    } else {
      if (!file_) {
        path_ = JoinPath(folder_, "hvTemp_" + std::to_string(reinterpret_cast<uintptr_t>(this)) + "_" +
                                      std::to_string(store_counter++) + ".tmp");
        file_ = file_system_->Open(path_, {TFileAccess::faReadWrite, TFileShare::fsExclusive, true, false});
      }
      file_->WriteAt(slot * 4096, image, size);
    }
  } catch (const EFileError& e) {
    // The slot is already taken at this point, so it goes to the free list; used_ and the unit
    // count change only after a successful write.
    free_[size].push_back(slot);
    throw EhvBaseException(hverr::kWriteFailure, "Temporary Storage: " + std::string(e.what()));
  }
  used_[slot] = size;
  in_use_units_ += units;
  return slot;
}

void ThvTempStore::Get(int64_t slot, uint8_t* image, uint32_t size) {
  auto it = used_.find(slot);
  if (it == used_.end() || it->second != size)
    throw EhvBaseException(hverr::kTempStoreInvalidBlock, "Temporary Storage: Invalid block number");
  if (!file_system_) {
    std::memcpy(image, memory_[slot].data(), size);
    return;
  }
  try {
    if (file_->ReadAt(slot * 4096, image, size) != size)
      throw EhvBaseException(hverr::kReadFailure, "Temporary Storage: short read");
  } catch (const EFileError& e) {
    throw EhvBaseException(hverr::kReadFailure, "Temporary Storage: " + std::string(e.what()));
  }
}

void ThvTempStore::Free(int64_t slot) {
  auto it = used_.find(slot);
  if (it == used_.end()) throw EhvBaseException(hverr::kTempStoreInvalidBlock, "Temporary Storage: Invalid block number");
  in_use_units_ -= it->second / 4096;
  free_[it->second].push_back(slot);
  memory_.erase(slot);
  used_.erase(it);
}

}  // namespace halvo
