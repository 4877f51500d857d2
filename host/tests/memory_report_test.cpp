/*
 * Checks the memory report line by line against a fixed order of prefixes, then checks that the
 * figures which cannot be zero in a running process are positive. The report receives one address
 * each from the program image, the stack and the data section.
 */
#include "host/memory_report.h"

#include <gtest/gtest.h>

namespace halvo {
namespace {

// A non-zero initial value places this variable in the data section; zero would usually put it in
// the separate zero-filled one.
int initialisedData = 7;
// Supplied by the linker at the start of the program image; only its address is used.
extern "C" char __executable_start;

TEST(MemoryReport, LinesComeInTheirOrderWithRealFigures) {
  int onStack = 0;
  const auto lines = MemoryReport("now", {&__executable_start, &onStack, &initialisedData});
  const char* const prefixes[] = {"Time: now",
                                  "Commited bytes for process image: ",
                                  "Commited bytes for stack: ",
                                  "Commited bytes for data section: ",
                                  "Heap size: ",
                                  "TotalAddrSpace: ",
                                  "TotalUncommitted: ",
                                  "TotalCommitted: ",
                                  "TotalAllocated: ",
                                  "TotalFree: ",
                                  "FreeSmall: ",
                                  "FreeBig: ",
                                  "Unused: ",
                                  "Overhead: ",
                                  "HeapErrorCode: ",
                                  "Cannot get heap list on NT",
                                  "Cannot get module list on NT",
                                  "WorkingSetSize: "};
  // Must stop the test on a mismatch, because the loop indexes prefixes by the report's line
  // number.
  ASSERT_EQ(lines.size(), std::size(prefixes));
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].rfind(prefixes[i], 0), 0u) << lines[i];
  }
  // The three regions are mapped, so none is reported as 0; nor is the working set.
  for (size_t i : {1, 2, 3, 17}) {
    // Takes what follows the last space, so "HeapSize: 42" would give "42".
    const std::string number = lines[i].substr(lines[i].rfind(' ') + 1);
    EXPECT_GT(std::stoll(number), 0) << lines[i];
  }
}

}  // namespace
}  // namespace halvo
