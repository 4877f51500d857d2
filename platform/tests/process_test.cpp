/*
 * Compares the process helpers with what the kernel reports and with masks whose bit counts are
 * known. The affinity test changes the mask of the whole test process and has to put it back.
 */
#include "platform/process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "platform/sync.h"

namespace halvo {
namespace {

// A non-zero initialiser puts this in the data segment, so the region test probes stack, data and
// code.
int g_initialised_data = 42;

TEST(Process, IdIsTheKernelsProcessId) {
  EXPECT_EQ(CurrentProcessId(), static_cast<int64_t>(getpid()));
}

TEST(Process, RegionSizeCoversMappedAddressesOnly) {
  int on_stack = 0;
  for (const void* address :
       {static_cast<const void*>(&on_stack), static_cast<const void*>(&g_initialised_data),
        reinterpret_cast<const void*>(&RegionSize)}) {
    int64_t size = RegionSize(address);
    EXPECT_GT(size, 0);
    EXPECT_EQ(size % sysconf(_SC_PAGESIZE), 0);
  }
  EXPECT_EQ(RegionSize(nullptr), 0);
  EXPECT_GT(WorkingSetSize(), 0);
}

TEST(Process, ProcessorCountCountsMaskBits) {
  struct {
    uint64_t mask;
    int count;
  } cases[] = {{0, 0}, {1, 1}, {0b1011, 3}, {~uint64_t{0}, 64}, {uint64_t{1} << 63, 1}};
  for (const auto& c : cases) EXPECT_EQ(ProcessorCount(c.mask), c.count) << c.mask;
}

TEST(Process, AffinityAppliesToEveryThreadAndRefusesAnEmptyMask) {
  std::optional<uint64_t> original = ProcessAffinityMask();
  ASSERT_TRUE(original.has_value());
  ASSERT_NE(*original, 0u);
  EXPECT_FALSE(SetProcessAffinityMask(0));
  EXPECT_EQ(ProcessAffinityMask(), original);

  // Isolates the lowest set bit: for 0b1100, ~x + 1 ends in 0100, and the AND leaves 0b0100. The
  // chosen processor is thereby one the process may already use.
  const uint64_t lowest = *original & (~*original + 1);
  // A thread that runs before and after the change reports the new mask as its own.
  TEvent changed(true);
  std::optional<uint64_t> seen_by_other;
  std::thread other([&] {
    changed.WaitFor(0);
    seen_by_other = ProcessAffinityMask();
  });
  bool set = SetProcessAffinityMask(lowest);
  changed.SetEvent();
  // Join before the checks, since seen_by_other is written by that thread and destroying a
  // joinable std::thread would end the process.
  other.join();
  EXPECT_TRUE(set);
  EXPECT_EQ(ProcessAffinityMask(), lowest);
  EXPECT_EQ(seen_by_other, lowest);
  // Restores the mask for tests that run later in the same process.
  ASSERT_TRUE(SetProcessAffinityMask(*original));
  EXPECT_EQ(ProcessAffinityMask(), original);
}

}  // namespace
}  // namespace halvo
