/*
 * Maps one mallinfo2 snapshot onto THeapStatus. Blocks that malloc got through mmap (hblkhd) count
 * both as address space and as allocated.
 */
#include "platform/heap_status.h"

#include <malloc.h>

#include <algorithm>

namespace halvo {

THeapStatus GetHeapStatus() {
  const struct mallinfo2 info = mallinfo2();
  THeapStatus status;
  status.TotalAddrSpace = static_cast<int64_t>(info.arena + info.hblkhd);
  status.TotalCommitted = status.TotalAddrSpace;
  status.TotalAllocated = static_cast<int64_t>(info.uordblks + info.hblkhd);
  status.TotalFree = static_cast<int64_t>(info.fordblks);
  status.FreeSmall = static_cast<int64_t>(info.fsmblks);
  status.FreeBig = std::max<int64_t>(status.TotalFree - status.FreeSmall, 0);
  status.Unused = static_cast<int64_t>(info.keepcost);
  // hblkhd cancels out here, leaving the arena bytes that are neither used nor free; the result is
  // held at 0 or above.
  status.Overhead = std::max<int64_t>(status.TotalCommitted - status.TotalAllocated - status.TotalFree, 0);
  return status;
}

}  // namespace halvo
