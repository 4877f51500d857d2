/*
 * Keeps the process-wide engine factory pointer behind a mutex and prepares the base engine's
 * working data. CreateSortEngine fetches the pointer and calls it; the base constructor then
 * derives both dictionaries, the comparer and the record sizes.
 */
#include "storage/sort_engine.h"

#include <mutex>

namespace halvo {

namespace {

struct TSortEngineClassSetting {
  std::mutex mutex;
  ThvSortEngineClass engine_class = nullptr;
};

TSortEngineClassSetting& Setting() {
  static TSortEngineClassSetting setting;
  return setting;
}

ThvDataDictionary WithIndices(const ThvDataDictionary& dictionary, const ThvIndexDescriptor* index) {
  ThvDataDictionary copy = dictionary;
  copy.indices.clear();
  if (index) copy.indices.push_back(*index);
  copy.default_index = 0;
  return copy;
}

}  // namespace

// Members are set in declaration order, which matters: comparer_ and record_length_ read
// sort_dictionary_, and slot_size_ reads record_length_. Slots round up to 16 bytes: 50 gives 65 /
// 16 * 16 = 64, and 64 stays 64.
ThvBaseSortEngine::ThvBaseSortEngine(ISortRunStore& runs, const ThvIndexDescriptor& index,
                                     const ThvDataDictionary& dictionary)
    : runs_store_(runs),
      sort_dictionary_(WithIndices(dictionary, &index)),
      run_dictionary_(WithIndices(dictionary, nullptr)),
      comparer_(std::make_unique<TRecordKeyComparer>(sort_dictionary_, sort_dictionary_.indices[0].key)),
      record_length_(sort_dictionary_.RecordLength()),
      slot_size_((record_length_ + 15) / 16 * 16) {}

ThvSortEngineClass SortEngineClass() {
  std::lock_guard lock(Setting().mutex);
  return Setting().engine_class;
}

void SetSortEngineClass(ThvSortEngineClass engine_class) {
  std::lock_guard lock(Setting().mutex);
  Setting().engine_class = engine_class;
}

std::unique_ptr<ThvBaseSortEngine> CreateSortEngine(ISortRunStore& runs, const ThvIndexDescriptor& index,
                                                    const ThvDataDictionary& dictionary) {
  // The pointer is copied and the mutex released before the call, so the factory may itself use
  // the setting without deadlock.
  ThvSortEngineClass engine_class = SortEngineClass();
  if (!engine_class) throw EhvBaseSortEngineException(hverr::kClassNotSupported, "No sort engine class is set");
  return engine_class(runs, index, dictionary);
}

}  // namespace halvo
