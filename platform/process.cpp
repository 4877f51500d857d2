#include "platform/process.h"

#include <dirent.h>
#include <malloc.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <bit>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace halvo {

namespace {

// The ids of the process's threads, from /proc/self/task.
std::vector<pid_t> ThreadIds() {
  std::vector<pid_t> ids;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return ids;
  while (dirent* entry = readdir(dir)) {
    char* end = nullptr;
    long id = std::strtol(entry->d_name, &end, 10);
    if (end != entry->d_name && *end == '\0' && id > 0) ids.push_back(static_cast<pid_t>(id));
  }
  closedir(dir);
  return ids;
}

}  // namespace

int64_t CurrentProcessId() {
  return static_cast<int64_t>(getpid());
}

std::optional<uint64_t> ProcessAffinityMask() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return std::nullopt;
  uint64_t mask = 0;
  for (int cpu = 0; cpu < 64; ++cpu) {
    if (CPU_ISSET(cpu, &set)) mask |= uint64_t{1} << cpu;
  }
  return mask;
}

bool SetProcessAffinityMask(uint64_t mask) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu = 0; cpu < 64; ++cpu) {
    if (mask & (uint64_t{1} << cpu)) CPU_SET(cpu, &set);
  }
  // The calling thread first: if the kernel refuses the set, no thread has been changed.
  if (sched_setaffinity(0, sizeof set, &set) != 0) return false;
  // A thread's affinity is its own on this system; the other threads are set one by one.
  const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
  for (pid_t id : ThreadIds()) {
    // A thread that ended meanwhile cannot be set, which is harmless.
    if (id != self) sched_setaffinity(id, sizeof set, &set);
  }
  return true;
}

int ProcessorCount(uint64_t mask) {
  return std::popcount(mask);
}

int64_t WorkingSetSize() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  long long size = 0, resident = 0;
  int read = std::fscanf(f, "%lld %lld", &size, &resident);
  std::fclose(f);
  long page = sysconf(_SC_PAGESIZE);
  if (read != 2 || page <= 0) return 0;
  return static_cast<int64_t>(resident) * page;
}

int64_t RegionSize(const void* address) {
  const auto at = reinterpret_cast<uintptr_t>(address);
  FILE* f = std::fopen("/proc/self/maps", "r");
  if (f == nullptr) return 0;
  int64_t size = 0;
  char line[4096];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    uintptr_t start = 0, end = 0;
    if (std::sscanf(line, "%" SCNxPTR "-%" SCNxPTR, &start, &end) == 2 && at >= start && at < end) {
      size = static_cast<int64_t>(end - start);
      break;
    }
  }
  std::fclose(f);
  return size;
}

int64_t HeapAllocatedBytes() {
  struct mallinfo2 info = mallinfo2();
  return static_cast<int64_t>(info.uordblks + info.hblkhd);
}

}  // namespace halvo
