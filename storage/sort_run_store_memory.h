// A run store that keeps every run in memory; for tests and for sorts known to be small.
#pragma once

#include "storage/sort_run_store.h"

namespace halvo {

class TMemorySortRunStore : public ISortRunStore {
 public:
  std::unique_ptr<ISortRun> CreateRun(const ThvDataDictionary& dictionary) override;
  // Runs created so far and runs alive now: lets a caller see that used-up runs are freed.
  int RunsCreated() const { return created_; }
  int RunsAlive() const { return alive_; }

 private:
  friend class TMemorySortRun;
  int created_ = 0;
  int alive_ = 0;
};

}  // namespace halvo
