/*
 * Asks sysconf for page counts and the page size and multiplies them into bytes.
 */
#include "platform/system_info.h"

#include <unistd.h>

namespace halvo {

int64_t PhysicalMemory() {
  long pages = sysconf(_SC_PHYS_PAGES);
  long size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || size <= 0) return 0;
  // Widened first, so the product cannot overflow a 32-bit long.
  return static_cast<int64_t>(pages) * size;
}

int64_t AvailablePhysicalMemory() {
  long pages = sysconf(_SC_AVPHYS_PAGES);
  long size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || size <= 0) return 0;
  return static_cast<int64_t>(pages) * size;
}

}  // namespace halvo
