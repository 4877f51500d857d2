/*
 * Turns the engine names found in table descriptors into engine objects. Three registries map a
 * name to a function, or for record engines a pair of functions, and the Create functions look up
 * the name and call what they find. Preparing runs the same lookup over a dictionary and its
 * nested tables. An added engine must be registered before a table that names it is prepared or
 * opened, since a failed lookup throws.
 */
#include "storage/record_engine_registry.h"

#include <initializer_list>
#include <map>
#include <mutex>

#include "platform/text.h"
#include "storage/record_static_engine.h"
#include "storage/record_variable_engine.h"

namespace halvo {

namespace {

// Keys are stored in upper case, so Add and Find must convert names in the same way. The mutex
// covers just the map; the function found is called after it is released.
template <typename T>
class TRegistry {
 public:
  // The kind pointer is kept, not copied, so it has to outlive the registry; the callers pass
  // literals.
  TRegistry(const char* kind, std::initializer_list<std::pair<const char*, T>> built_in) : kind_(kind) {
    for (const auto& [name, value] : built_in) Add(name, value);
  }

  void Add(const std::string& name, T value) {
    std::lock_guard lock(mutex_);
    // emplace leaves an existing entry as it was, so a second registration throws and the first
    // engine stays in force. "smart" collides with "Smart", as both become "SMART".
    if (!entries_.emplace(UpperCase(name), value).second)
      throw EhvBaseException(hverr::kNameNotUnique,
                             Format("%s %s engine \"%s\" is registered already", kOrgMessage, kind_, name.c_str()));
  }

  const T& Find(const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(UpperCase(name));
    if (it == entries_.end())
      throw EhvBaseException(hverr::kUnknownEngine, Format("Unknown %s engine: \"%s\"", kind_, name.c_str()));
    return it->second;  // entries are never removed, so the reference stays valid
  }

 private:
  const char* kind_;
  mutable std::mutex mutex_;
  std::map<std::string, T> entries_;
};

// One plain function per engine class, so that its address fits the function pointer type held in
// the registry.
template <typename Engine>
std::unique_ptr<ThvBaseRecordEngine> MakeRecordEngine(ThvBlockAccess& access, const ThvDataDictionary& dictionary,
                                                      const ThvBaseTableDescriptor& table) {
  return std::make_unique<Engine>(access, dictionary, table);
}

template <typename Engine>
std::unique_ptr<ThvBaseRecordCompressionEngine> MakeCompression(const ThvBaseTableDescriptor& table) {
  return std::make_unique<Engine>(table);
}

std::unique_ptr<ThvBaseAutoIncEngine> MakeSimpleAutoInc(ThvBlockAccess& access, const ThvAutoIncDescriptor* descriptor) {
  return std::make_unique<ThvSimpleAutoIncEngine>(access, descriptor);
}

// The registries with the built-in engines, filled on first use.
TRegistry<ThvRecordEngineClass>& RecordEngines() {
  // A function-local static is initialized once even when threads race for it, and it is ready for
  // a registration made while other statics are still being built.
  static TRegistry<ThvRecordEngineClass> registry(
      "Record", {{"hv1xDefault", {&ThvStaticRecordEngine::PrepareDictionary, &MakeRecordEngine<ThvStaticRecordEngine>}},
                 {"Variable", {&ThvVariableRecordEngine::PrepareDictionary, &MakeRecordEngine<ThvVariableRecordEngine>}}});
  return registry;
}

TRegistry<ThvRecordCompressionClass>& CompressionEngines() {
  static TRegistry<ThvRecordCompressionClass> registry(
      "RecordCompression", {{"hv1xDefault", &MakeCompression<ThvNullRecordCompressionEngine>},
                            {"Smart", &MakeCompression<ThvSmartRecordCompressionEngine>}});
  return registry;
}

TRegistry<ThvAutoIncEngineClass>& AutoIncEngines() {
  static TRegistry<ThvAutoIncEngineClass> registry("AutoInc", {{"hv1xDefault", &MakeSimpleAutoInc}});
  return registry;
}

// Returns by value because the default is a literal. A table with no record descriptor and one
// with an empty engine name get the same engine.
std::string RecordEngineName(const ThvBaseTableDescriptor& table) {
  return table.record && !table.record->engine.empty() ? table.record->engine : "hv1xDefault";
}

// Outer table first, then its nested tables, depth first. Every call works on the same dictionary,
// so a later table's engine sees what the earlier ones chose. An unknown engine name at any depth
// throws and ends the walk.
void PrepareTables(ThvDataDictionary& dictionary, const ThvBaseTableDescriptor& table) {
  FindRecordEngine(RecordEngineName(table)).prepare(dictionary, table);
  if (table.tables)
    for (const ThvNestedTableDescriptor& nested : table.tables->tables) PrepareTables(dictionary, nested);
}

}  // namespace

// The built-in engines are in place before this adds anything, so their names cannot be taken
// over.
void RegisterRecordEngine(const std::string& name, ThvRecordEngineClass engine_class) {
  RecordEngines().Add(name, engine_class);
}

void RegisterRecordCompressionEngine(const std::string& name, ThvRecordCompressionClass engine_class) {
  CompressionEngines().Add(name, engine_class);
}

void RegisterAutoIncEngine(const std::string& name, ThvAutoIncEngineClass engine_class) {
  AutoIncEngines().Add(name, engine_class);
}

const ThvRecordEngineClass& FindRecordEngine(const std::string& name) { return RecordEngines().Find(name); }

// The dictionary is passed twice: as the object to change and as the main table where the walk
// starts.
void PrepareRecordDictionary(ThvDataDictionary& dictionary) { PrepareTables(dictionary, dictionary); }

std::unique_ptr<ThvBaseRecordEngine> CreateRecordEngine(ThvBlockAccess& access, const ThvDataDictionary& dictionary,
                                                        const ThvBaseTableDescriptor* table) {
  const ThvBaseTableDescriptor& t = table ? *table : dictionary;
  return FindRecordEngine(RecordEngineName(t)).create(access, dictionary, t);
}

std::unique_ptr<ThvBaseRecordCompressionEngine> CreateRecordCompressionEngine(const std::string& name,
                                                                              const ThvBaseTableDescriptor& table) {
  return CompressionEngines().Find(name.empty() ? "hv1xDefault" : name)(table);
}

std::unique_ptr<ThvBaseAutoIncEngine> CreateAutoIncEngine(ThvBlockAccess& access, const ThvBaseTableDescriptor& table) {
  if (!table.auto_inc) return nullptr;
  // One arm is a literal, so the conditional yields a new string; the const reference keeps it
  // alive to the end of the function.
  const std::string& name = table.auto_inc->engine.empty() ? "hv1xDefault" : table.auto_inc->engine;
  return AutoIncEngines().Find(name)(access, &*table.auto_inc);
}

}  // namespace halvo
