// The heap allocator's own figures, in the terms the memory report shows.
#pragma once

#include <cstdint>

namespace halvo {

struct THeapStatus {
  int64_t TotalAddrSpace = 0;    // address space the heap holds: the main arena and mapped blocks
  int64_t TotalUncommitted = 0;  // reserved but not backed; the allocator reserves nothing ahead
  int64_t TotalCommitted = 0;    // backed by memory
  int64_t TotalAllocated = 0;    // in use by the program
  int64_t TotalFree = 0;         // free inside the arena
  int64_t FreeSmall = 0;         // free in the small-block bins
  int64_t FreeBig = 0;           // free in the other bins
  int64_t Unused = 0;            // free at the top of the arena, returnable to the system
  int64_t Overhead = 0;          // committed but neither allocated nor free: bookkeeping
  int64_t HeapErrorCode = 0;
};

THeapStatus GetHeapStatus();

}  // namespace halvo
