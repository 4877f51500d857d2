// A journal left in a folder may be damaged or made by someone else: recovering the folder must end
// with the journal applied or removed, or with an engine error, and never crash, hang or write far
// outside the table files. A recovery that succeeded leaves no journal behind.
#include <cstddef>
#include <cstdint>

#include "platform/fault_file_system.h"
#include "storage/block_access.h"
#include "storage/engine_error.h"
#include "storage/file_header_access.h"
#include "storage/file_header_factory.h"
#include "storage/journal_recovery.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  halvo::TFaultFileSystem fs;
  fs.CreateFolder("/db");
  {
    halvo::ThvBufferManager manager;
    halvo::ThvBaseFile file(&fs, "/db/a.hv1");
    file.Create(*halvo::ThvHeaderFactoryRegistry::Global().Find("HV!2"), 0, "", "hv1xDefault");
    halvo::ThvBlockAccess access(file, manager);
    halvo::ThvBaseTransaction transaction(manager, false);
    auto header = access.Header(&transaction, true);
    for (int i = 0; i < 3; ++i) header->AllocateBlock();
    header.reset();
    manager.Commit(transaction, true);
    manager.ReleaseFile(file);
    file.Close();
  }
  fs.Open("/db/1.h$2", {halvo::TFileAccess::faReadWrite, halvo::TFileShare::fsDenyNone, true, false})
      ->WriteAt(0, data, static_cast<int64_t>(size));
  int64_t table_size = static_cast<int64_t>(fs.Contents("/db/a.hv1").size());
  try {
    halvo::RecoverFolder(fs, "db", "/db");
    if (!fs.List("/db", "*.h$2").empty()) __builtin_trap();
  } catch (const halvo::EhvBaseException&) {
  }
  // Nothing is written beyond the table's end and the journal's worth of blocks.
  if (static_cast<int64_t>(fs.Contents("/db/a.hv1").size()) > table_size + static_cast<int64_t>(size)) __builtin_trap();
  return 0;
}
