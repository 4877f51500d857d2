#include "storage/table_dictionary.h"

#include "storage/block_format.h"
#include "storage/dictionary_format.h"
#include "storage/engine_error.h"
#include "storage/stream_engine.h"

namespace halvo {

void CreateTableFile(ThvBaseFile& file, ThvBufferManager& manager, ThvDataDictionary& dictionary) {
  dictionary.Check(true);
  const ThvBaseFileHeaderAccessFactory* factory = ThvHeaderFactoryRegistry::Global().Find(dictionary.header_signature);
  if (!factory)
    throw EhvDataDictionaryException(hverr::kNotSupported,
                                     "Unknown file header signature \"" + dictionary.header_signature + "\"");
  const ThvFileDescriptor& main = dictionary.files.front();
  file.Create(*factory, BlockSizeIndexOf(main.block_size), dictionary.encryption_engine, dictionary.stream->engine,
              static_cast<uint32_t>(main.initial_size), static_cast<uint32_t>(main.grow_size));
  ThvBlockAccess access(file, manager);
  ThvStreamEngine streams(access);
  ThvBaseTransaction transaction(manager, false);
  streams.Create(transaction);
  streams.WriteDictionary(transaction, WriteDictionary(dictionary));
  manager.Commit(transaction, true);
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
