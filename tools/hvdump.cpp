// hvdump: prints a table file's header, section directory, blocks per owner, dictionary, heaps, records,
// BLOBs and index entries, and checks its structure and that every index agrees with the records. Exit status:
// 0 consistent, 1 inconsistencies found, 2 the file could not be opened.
#include <cstdio>

#include "platform/file_system.h"
#include "storage/buffer_manager.h"
#include "storage/engine_error.h"
#include "storage/table_check.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: hvdump <table file>\n");
    return 2;
  }
  halvo::ThvBufferManager manager;
  halvo::ThvBaseFile file(&halvo::OsFileSystem(), argv[1]);
  try {
    file.Open({halvo::TFileAccess::faRead, halvo::TFileShare::fsDenyNone, false, false});
  } catch (const halvo::EhvBaseException& e) {
    std::fprintf(stderr, "hvdump: %s\n", e.what());
    return 2;
  }
  halvo::ThvTableReport report = halvo::InspectTableFile(file, manager);
  manager.ReleaseFile(file);
  for (const std::string& line : report.lines) std::printf("%s\n", line.c_str());
  for (const std::string& problem : report.problems) std::printf("PROBLEM: %s\n", problem.c_str());
  if (report.problems.empty()) {
    std::printf("consistent\n");
  } else {
    std::printf("%zu problems\n", report.problems.size());
  }
  return report.problems.empty() ? 0 : 1;
}
