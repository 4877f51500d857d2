// Facts about the running process: its id, the processors it may run on, and its memory use.
#pragma once

#include <cstdint>
#include <optional>

namespace halvo {

int64_t CurrentProcessId();

// The processors the process may run on, one bit per processor (bit 0: processor 0), for the
// first 64 processors; empty when the system cannot tell.
std::optional<uint64_t> ProcessAffinityMask();
// Restricts every thread of the process (and the threads it makes later) to the processors of
// mask. False, with nothing changed, when mask holds no processor the process may use.
bool SetProcessAffinityMask(uint64_t mask);
// The number of processors in mask.
int ProcessorCount(uint64_t mask);

// Resident memory of the process in bytes; 0 when the system cannot tell.
int64_t WorkingSetSize();
// The size in bytes of the mapped region of the address space that holds address; 0 when the
// address is not mapped.
int64_t RegionSize(const void* address);
// Bytes the program has allocated from the heap and not freed; 0 when the allocator cannot tell.
int64_t HeapAllocatedBytes();

}  // namespace halvo
