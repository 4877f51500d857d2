// Facts about the machine that the engine sizes itself by.
#pragma once

#include <cstdint>

namespace halvo {

// Total physical memory in bytes; 0 when the system cannot tell.
int64_t PhysicalMemory();
// Physical memory currently available in bytes; 0 when the system cannot tell.
int64_t AvailablePhysicalMemory();

}  // namespace halvo
