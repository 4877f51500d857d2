// A table file may be damaged or made by someone else: any bytes must open, or be refused, with an
// engine error and nothing worse, and a dictionary that was read must survive its own round trip.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/fault_file_system.h"
#include "storage/block_access.h"
#include "storage/dictionary_format.h"
#include "storage/engine_error.h"
#include "storage/file_header_access.h"
#include "storage/stream_engine.h"
#include "storage/table_check.h"
#include "storage/table_dictionary.h"

namespace {

void Exercise(halvo::ThvBaseFile& file, halvo::ThvBufferManager& manager) {
  halvo::ThvDataDictionary dictionary = halvo::ReadTableDictionary(file, manager);
  std::vector<uint8_t> record(static_cast<size_t>(dictionary.RecordLength()), 0);
  for (int i = 0; i < dictionary.FieldCount(); ++i) {
    dictionary.SetNull(record.data(), i, true);
    if (!dictionary.IsNull(record.data(), i)) __builtin_trap();
  }
  std::vector<uint8_t> bytes = halvo::WriteDictionary(dictionary);
  halvo::ThvDataDictionary back = halvo::ReadDictionary(bytes.data(), bytes.size());
  if (!(back == dictionary)) __builtin_trap();
  halvo::ThvBlockAccess access(file, manager);
  halvo::ThvStreamEngine streams(access);
  for (const std::string& name : streams.Names(nullptr)) streams.ReadNamed(nullptr, name);
}

// Changes the damaged file: allocation and freeing must cope with whatever free lists, maps and child
// headers it holds, and the structure check must report rather than fail.
void Change(halvo::ThvBaseFile& file, halvo::ThvBufferManager& manager) {
  {
    halvo::ThvBlockAccess access(file, manager);
    halvo::ThvBaseTransaction transaction(manager, false);
    auto header = access.Header(&transaction, true);
    uint32_t kept = header->AllocateBlock().Number();
    header->FreeBlock(header->AllocateBlock().Number());
    header.reset();
    halvo::ThvBlockAccess nested(file, manager, 5, &access);
    nested.Header(&transaction, true)->Section("Record", 20, true, true);
    halvo::ThvStreamEngine streams(access);
    streams.WriteNamed(transaction, "fuzz", std::vector<uint8_t>(5000, static_cast<uint8_t>(kept)));
    manager.Commit(transaction, true);
  }
  halvo::InspectTableFile(file, manager);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  halvo::TFaultFileSystem fs;
  fs.CreateFolder("/db");
  fs.Open("/db/t.hv1", {halvo::TFileAccess::faReadWrite, halvo::TFileShare::fsDenyNone, true, false})
      ->WriteAt(0, data, static_cast<int64_t>(size));
  halvo::ThvBufferManager manager;
  halvo::ThvBaseFile file(&fs, "/db/t.hv1");
  try {
    file.Open({halvo::TFileAccess::faRead, halvo::TFileShare::fsDenyNone, false, false});
    Exercise(file, manager);
  } catch (const halvo::EhvBaseException&) {
    // Refused with an engine error: what damaged input must get.
  }
  manager.ReleaseFile(file);
  if (!file.IsOpen()) return 0;
  file.Close();
  halvo::ThvBaseFile writable(&fs, "/db/t.hv1");
  try {
    writable.Open({halvo::TFileAccess::faReadWrite, halvo::TFileShare::fsExclusive, false, false});
    Change(writable, manager);
  } catch (const halvo::EhvBaseException&) {
    // As above.
  }
  manager.ReleaseFile(writable);
  return 0;
}
