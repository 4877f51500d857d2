// The process-wide registries of the engines a table's dictionary names: record engines
// ("hv1xDefault" the static engine, "Variable" the variable engine), record compression engines
// ("Smart", and the null engine as "hv1xDefault" or no name) and auto-increment engines ("hv1xDefault"
// the simple engine). Names compare without regard to case; an unknown name fails with 15503
// "Unknown <kind> engine: \"<name>\"".
#pragma once

#include <memory>
#include <string>

#include "storage/auto_inc_engine.h"
#include "storage/record_compression.h"
#include "storage/record_engine.h"

namespace halvo {

// Engines work for one table of a dictionary: the dictionary itself or one of its nested tables.
struct ThvRecordEngineClass {
  // Chooses the block size for a new table (raises 15495 when no block size holds a record).
  void (*prepare)(ThvDataDictionary& dictionary, const ThvBaseTableDescriptor& table);
  std::unique_ptr<ThvBaseRecordEngine> (*create)(ThvBlockAccess& access, const ThvDataDictionary& dictionary,
                                                 const ThvBaseTableDescriptor& table);
};
using ThvRecordCompressionClass =
    std::unique_ptr<ThvBaseRecordCompressionEngine> (*)(const ThvBaseTableDescriptor& table);
using ThvAutoIncEngineClass = std::unique_ptr<ThvBaseAutoIncEngine> (*)(ThvBlockAccess& access,
                                                                        const ThvAutoIncDescriptor* descriptor);

// Registering a name twice fails with 10009.
void RegisterRecordEngine(const std::string& name, ThvRecordEngineClass engine_class);
void RegisterRecordCompressionEngine(const std::string& name, ThvRecordCompressionClass engine_class);
void RegisterAutoIncEngine(const std::string& name, ThvAutoIncEngineClass engine_class);

const ThvRecordEngineClass& FindRecordEngine(const std::string& name);

// Lets the record engine of the main table and of every nested table choose the block size.
void PrepareRecordDictionary(ThvDataDictionary& dictionary);
// The engine that the table's record descriptor names (the static engine without one); table is the
// dictionary's main table when nullptr.
std::unique_ptr<ThvBaseRecordEngine> CreateRecordEngine(ThvBlockAccess& access, const ThvDataDictionary& dictionary,
                                                        const ThvBaseTableDescriptor* table = nullptr);
std::unique_ptr<ThvBaseRecordCompressionEngine> CreateRecordCompressionEngine(const std::string& name,
                                                                              const ThvBaseTableDescriptor& table);
// The engine of the table's auto-increment descriptor; nullptr when it has none.
std::unique_ptr<ThvBaseAutoIncEngine> CreateAutoIncEngine(ThvBlockAccess& access, const ThvBaseTableDescriptor& table);

}  // namespace halvo
