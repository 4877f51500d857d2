#include "storage/table_dictionary.h"

#include "storage/blob_engine.h"
#include "storage/block_format.h"
#include "storage/dictionary_format.h"
#include "storage/engine_error.h"
#include "storage/indices_engine.h"
#include "storage/record_engine_registry.h"
#include "storage/stream_engine.h"

namespace halvo {

namespace {

// The header sections of the record, BLOB and auto-increment engines of table and its nested tables that
// live in the main file; a nested table's sections go to its own child header.
void CreateTableEngines(ThvBlockAccess& access, ThvBaseTransaction& transaction, const ThvDataDictionary& dictionary,
                        const ThvBaseTableDescriptor& table) {
  if (!table.record || table.record->file_number == 0)
    CreateRecordEngine(access, dictionary, &table)->Create(transaction);
  if (table.blob && table.blob->file_number == 0)
    ThvBlobEngineRegistry::Global().Make(access, *table.blob)->Create(transaction);
  if (table.auto_inc && table.auto_inc->file_number == 0) CreateAutoIncEngine(access, table)->Create(transaction);
  // The index engines refuse keys too long for their nodes (15494); the index header block comes with
  // the first key.
  ThvSimpleIndicesEngine indices(access, table);
  if (!table.tables) return;
  for (const ThvNestedTableDescriptor& nested : table.tables->tables) {
    ThvBlockAccess owner(access.File(), access.Manager(), nested.OwnerId(), &access.Main());
    CreateTableEngines(owner, transaction, dictionary, nested);
  }
}

}  // namespace

void CreateTableFile(ThvBaseFile& file, ThvBufferManager& manager, ThvDataDictionary& dictionary) {
  dictionary.Check(true);
  PrepareRecordDictionary(dictionary);
  const ThvBaseFileHeaderAccessFactory* factory = ThvHeaderFactoryRegistry::Global().Find(dictionary.header_signature);
  if (!factory)
    throw EhvDataDictionaryException(hverr::kNotSupported,
                                     "Unknown file header signature \"" + dictionary.header_signature + "\"");
  const ThvFileDescriptor& main = dictionary.files.front();
  file.Create(*factory, BlockSizeIndexOf(main.block_size), dictionary.encryption_engine, dictionary.stream->engine,
              static_cast<uint32_t>(main.initial_size), static_cast<uint32_t>(main.grow_size));
  try {
    ThvBlockAccess access(file, manager);
    ThvStreamEngine streams(access);
    ThvBaseTransaction transaction(manager, false);
    streams.Create(transaction);
    streams.WriteDictionary(transaction, WriteDictionary(dictionary));
    CreateTableEngines(access, transaction, dictionary, dictionary);
    manager.Commit(transaction, true);
  } catch (...) {
    // A table that could not be made whole (an engine it names is unknown, the disk is full) leaves no
    // half-made file behind that a later open would take for a table.
    manager.ReleaseFile(file);
    try {
      file.Close();
      if (!file.InMemory()) file.FileSystem()->RemoveFile(file.FullName());
    } catch (const Exception&) {
      // The first failure is the one to report.
    }
    throw;
  }
}

ThvDataDictionary ReadTableDictionary(ThvBaseFile& file, ThvBufferManager& manager, ThvBaseTransaction* transaction) {
  ThvBlockAccess access(file, manager);
  ThvStreamEngine streams(access);
  std::vector<uint8_t> bytes = streams.ReadDictionary(transaction);
  ThvDataDictionary dictionary = ReadDictionary(bytes.data(), bytes.size());
  dictionary.Check(false);
  return dictionary;
}

}  // namespace halvo
