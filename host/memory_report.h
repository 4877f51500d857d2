// The lines of the window's memory report, in the order the memo shows them.
#pragma once

#include <string>
#include <vector>

namespace halvo {

// Addresses whose mapped regions the report sizes: one in the program image, one on the main
// thread's stack (recorded when the host started) and one in the program's initialised data.
struct TMemoryAnchors {
  const void* image = nullptr;
  const void* stack = nullptr;
  const void* data = nullptr;
};

// now is the "date-time" text of the first line. Raises Exception when the working set size
// cannot be read, as the last line needs it.
std::vector<std::string> MemoryReport(const std::string& now, const TMemoryAnchors& anchors);

}  // namespace halvo
