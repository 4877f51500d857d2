/*
 * Maps engine names to makers and builds the BLOB engine that a descriptor names. Global fills the
 * registry once with the two built-in engines; Register can add others or replace one, and Make
 * looks up the maker and runs it. The list of makers is shared state guarded by lock_.
 */
#include "storage/blob_engine.h"

#include <strings.h>

#include "storage/blob_segmented_engine.h"
#include "storage/blob_simple_engine.h"
#include "storage/engine_error.h"

namespace halvo {

ThvBlobEngineRegistry& ThvBlobEngineRegistry::Global() {
  // The initialiser runs once even when several threads arrive together. The registry is never
  // deleted, so it can still be used while other static objects are being destroyed.
  static ThvBlobEngineRegistry* registry = [] {
    auto* r = new ThvBlobEngineRegistry;
    r->Register(ThvSegmentedBlobEngine::kName, [](ThvBlockAccess& access, const ThvBlobDescriptor* descriptor) {
      return std::make_unique<ThvSegmentedBlobEngine>(access, descriptor);
    });
    r->Register(ThvSimpleBlobEngine::kName, [](ThvBlockAccess&, const ThvBlobDescriptor* descriptor) {
      auto engine = std::make_unique<ThvSimpleBlobEngine>();
      engine->CheckDescriptor(descriptor);
      return engine;
    });
    return r;
  }();
  return *registry;
}

void ThvBlobEngineRegistry::Register(const std::string& name, ThvBlobEngineMaker maker) {
  std::lock_guard<std::mutex> guard(lock_);
  // A name that differs only in case replaces the maker but keeps the first spelling, so Find has
  // at most one match.
  for (auto& [known, existing] : makers_)
    if (strcasecmp(known.c_str(), name.c_str()) == 0) {
      existing = std::move(maker);
      return;
    }
  makers_.emplace_back(name, std::move(maker));
}

// The pointer aims into makers_, which a later Register may reallocate, so it must not be used
// after lock_ is released.
const ThvBlobEngineMaker* ThvBlobEngineRegistry::Find(const std::string& name) const {
  for (const auto& [known, maker] : makers_)
    if (strcasecmp(known.c_str(), name.c_str()) == 0) return &maker;
  return nullptr;
}

bool ThvBlobEngineRegistry::IsRegistered(const std::string& name) const {
  std::lock_guard<std::mutex> guard(lock_);
  return Find(name) != nullptr;
}

std::vector<std::string> ThvBlobEngineRegistry::Names() const {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<std::string> names;
  for (const auto& entry : makers_) names.push_back(entry.first);
  return names;
}

std::unique_ptr<ThvBaseBlobEngine> ThvBlobEngineRegistry::Make(ThvBlockAccess& access,
                                                               const ThvBlobDescriptor& descriptor) const {
  ThvBlobEngineMaker maker;
  {
    std::lock_guard<std::mutex> guard(lock_);
    const ThvBlobEngineMaker* found = Find(descriptor.engine);
    if (!found)
      throw EhvDataDictionaryException(hverr::kUnknownEngine,
                                       Format("Unknown %s engine: \"%s\"", "BLOB", descriptor.engine.c_str()));
    // Copied so that the maker runs without the lock. The mutex is not recursive, so a maker that
    // itself used the registry would otherwise block.
    maker = *found;
  }
  return maker(access, &descriptor);
}

}  // namespace halvo
