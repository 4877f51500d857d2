// Where the merge sort keeps its sorted runs. A run is written once, record after record, then read
// back from its start in the order written, possibly several times. The sort engine reaches its runs
// only through this interface, so that the engine above can keep them in in-memory tables while
// storage itself offers a store in temporary files and one in memory.
#pragma once

#include <cstdint>
#include <memory>

#include "storage/data_dictionary.h"

namespace halvo {

class ISortRun {
 public:
  virtual ~ISortRun() = default;
  // Appends one record image; raises EhvBaseException with the store's code on failure.
  virtual void Append(const uint8_t* record) = 0;
  // Ends writing (when still writing) and places the read position before the first record.
  virtual void Rewind() = 0;
  // Copies the next record into record and advances; false when the run is used up.
  virtual bool Read(uint8_t* record) = 0;
};

class ISortRunStore {
 public:
  virtual ~ISortRunStore() = default;
  // A new, empty run for records of the dictionary's record length. The run is freed with its object.
  virtual std::unique_ptr<ISortRun> CreateRun(const ThvDataDictionary& dictionary) = 0;
};

}  // namespace halvo
