/*
 * Keeps a run's record images back to back in one growing byte vector and reads them by a moving
 * offset, while the constructor and destructor maintain the store's counters.
 */
#include "storage/sort_run_store_memory.h"

#include <cstring>
#include <vector>

namespace halvo {

class TMemorySortRun : public ISortRun {
 public:
  TMemorySortRun(TMemorySortRunStore& store, int32_t record_length) : store_(store), length_(record_length) {
    ++store_.created_;
    ++store_.alive_;
  }
  ~TMemorySortRun() override { --store_.alive_; }

  void Append(const uint8_t* record) override { bytes_.insert(bytes_.end(), record, record + length_); }
  void Rewind() override { position_ = 0; }
  bool Read(uint8_t* record) override {
    if (position_ + static_cast<size_t>(length_) > bytes_.size()) return false;
    std::memcpy(record, bytes_.data() + position_, static_cast<size_t>(length_));
    position_ += static_cast<size_t>(length_);
    return true;
  }

 private:
  // The destructor still counts down through this reference, so the store must outlive every run
  // it created.
  TMemorySortRunStore& store_;
  int32_t length_;
  std::vector<uint8_t> bytes_;
  size_t position_ = 0;
};

std::unique_ptr<ISortRun> TMemorySortRunStore::CreateRun(const ThvDataDictionary& dictionary) {
  return std::make_unique<TMemorySortRun>(*this, dictionary.RecordLength());
}

}  // namespace halvo
