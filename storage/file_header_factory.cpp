/*
 * Maps header signatures to the factories that handle them, under one mutex. Global fills the
 * process-wide registry with both built-in factories before a caller sees it, so a lookup there
 * needs no earlier set-up call.
 */
#include "storage/file_header_factory.h"

#include "storage/engine_error.h"
#include "storage/header_access_generations.h"

namespace halvo {

void ThvHeaderFactoryRegistry::Register(std::unique_ptr<ThvBaseFileHeaderAccessFactory> factory) {
  std::lock_guard<std::mutex> guard(mutex_);
  std::string signature = factory->Signature();
  if (factories_.count(signature))
    throw EhvBaseException(hverr::kNameNotUnique, "Duplicate file header factory \"" + signature + "\"");
  factories_[signature] = std::move(factory);
}

const ThvBaseFileHeaderAccessFactory* ThvHeaderFactoryRegistry::Find(const std::string& signature) const {
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = factories_.find(signature);
  // The pointer stays valid after the lock is released, as the registry owns its factories and has
  // no way to remove one.
  return it == factories_.end() ? nullptr : it->second.get();
}

bool ThvHeaderFactoryRegistry::Empty() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return factories_.empty();
}

ThvHeaderFactoryRegistry& ThvHeaderFactoryRegistry::Global() {
  static ThvHeaderFactoryRegistry* registry = [] {
    auto* r = new ThvHeaderFactoryRegistry;  // lives as long as the process: files may close at exit
    r->Register(Make1xHeaderFactory());
    r->Register(Make2xHeaderFactory());
    return r;
  }();
  return *registry;
}

}  // namespace halvo
