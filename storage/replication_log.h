// What a replication log attached to a buffer manager hears of each outermost commit: the
// transaction's LSN before the first table file is written, and the end once every file is written.
// A commit whose files could not be written is not ended (its journal, when it has one, brings it to
// the files at recovery).
#pragma once

#include <cstdint>

namespace halvo {

class IhvReplicationLog {
 public:
  virtual ~IhvReplicationLog() = default;
  // Both are called with the buffer manager's padlock held: they must not call back into the manager.
  virtual void CommitBegin(uint64_t lsn) noexcept = 0;
  virtual void CommitEnd(uint64_t lsn) noexcept = 0;
};

}  // namespace halvo
