/*
 * Builds the memory report as a list of text lines: the time, the sizes of the three anchored
 * regions, the heap figures, two fixed lines and the working set. Everything is gathered before
 * the list is returned, so a caller gets a complete report or an exception.
 */
#include "host/memory_report.h"

#include <cstdio>

#include "platform/exception.h"
#include "platform/heap_status.h"
#include "platform/process.h"

namespace halvo {

namespace {

// Counted("Commited bytes for stack", 8192) gives "Commited bytes for stack: 8192". The cast
// matches %lld whatever type int64_t is; snprintf would cut a line at 127 characters.
std::string Counted(const char* text, int64_t n) {
  char line[128];
  std::snprintf(line, sizeof(line), "%s: %lld", text, static_cast<long long>(n));
  return line;
}

}  // namespace

std::vector<std::string> MemoryReport(const std::string& now, const TMemoryAnchors& anchors) {
  std::vector<std::string> lines;
  lines.push_back("Time: " + now);
  lines.push_back(Counted("Commited bytes for process image", RegionSize(anchors.image)));
  lines.push_back(Counted("Commited bytes for stack", RegionSize(anchors.stack)));
  lines.push_back(Counted("Commited bytes for data section", RegionSize(anchors.data)));
  lines.push_back("Heap size: " + std::to_string(HeapAllocatedBytes()));
  const THeapStatus heap = GetHeapStatus();
  const std::pair<const char*, int64_t> status[] = {
      {"TotalAddrSpace: ", heap.TotalAddrSpace}, {"TotalUncommitted: ", heap.TotalUncommitted},
      {"TotalCommitted: ", heap.TotalCommitted}, {"TotalAllocated: ", heap.TotalAllocated},
      {"TotalFree: ", heap.TotalFree},           {"FreeSmall: ", heap.FreeSmall},
      {"FreeBig: ", heap.FreeBig},               {"Unused: ", heap.Unused},
      {"Overhead: ", heap.Overhead},             {"HeapErrorCode: ", heap.HeapErrorCode},
  };
  // The labels already end in ": ", unlike those passed to Counted.
  for (const auto& [name, value] : status) lines.push_back(name + std::to_string(value));
  // This system offers no walk of heaps or modules; the lines say so in the report's own words.
  lines.push_back("Cannot get heap list on NT");
  lines.push_back("Cannot get module list on NT");
  const int64_t workingSet = WorkingSetSize();
  // Zero counts as a failed reading too; the lines gathered so far are lost.
  if (workingSet <= 0) throw Exception("cannot read the working set size of the process");
  lines.push_back("WorkingSetSize: " + std::to_string(workingSet));
  return lines;
}

}  // namespace halvo
