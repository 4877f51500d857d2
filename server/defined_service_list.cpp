/*
 * Keeps the service definitions in items_ and hands out plain pointers to them. Each public method
 * here takes lock_ once; Find and FindClass share FindLocked, because lock_ is not recursive and
 * one public method calling another would lock it twice.
 */
#include "server/defined_service_list.h"

#include "platform/text.h"
#include "transport/tolva_exception.h"

namespace halvo {

// Only the arguments are upper-cased, so Name() and Version() must already give upper case. The
// first match in registration order wins: with ECHO 1 added before ECHO 2, an empty version gives
// ECHO 1.
TTolvaCustomServiceDefinition* TTolvaDefinedServiceList::FindLocked(const std::string& name,
                                                                    const std::string& version) {
  const std::string n = UpperCase(name);
  const std::string v = UpperCase(version);
  for (auto& def : items_)
    if (def->Name() == n && (v.empty() || def->Version() == v)) return def.get();
  return nullptr;
}

TTolvaCustomServiceDefinition* TTolvaDefinedServiceList::Find(const std::string& name,
                                                              const std::string& version) {
  std::lock_guard<std::mutex> guard(lock_);
  return FindLocked(name, version);
}

const TTolvaServiceClass* TTolvaDefinedServiceList::FindClass(const std::string& name,
                                                             const std::string& version) {
  std::lock_guard<std::mutex> guard(lock_);
  TTolvaCustomServiceDefinition* def = FindLocked(name, version);
  // Read under the lock, so the definition cannot be removed between the lookup and this access.
  return def == nullptr ? nullptr : &def->ServiceClass();
}

TTolvaCustomServiceDefinition* TTolvaDefinedServiceList::FindDefault() {
  std::lock_guard<std::mutex> guard(lock_);
  for (auto& def : items_)
    if (def->IsDefault()) return def.get();
  return nullptr;
}

TTolvaCustomServiceDefinition* TTolvaDefinedServiceList::Add(
    std::unique_ptr<TTolvaCustomServiceDefinition> definition) {
  std::lock_guard<std::mutex> guard(lock_);
  if (definition->IsDefault()) {
    for (auto& def : items_)
      if (def->IsDefault()) throw ETolvaException(0x1000001, "Default service already registered.");
  }
  // Compared with the version as given, so that an empty version clashes only with an empty one.
  for (auto& def : items_)
    if (def->Name() == definition->Name() && def->Version() == definition->Version())
      throw ETolvaException(0x1000001, "Service " + definition->Name() + " v." + definition->Version() +
                                           " is already registered.");
  // Both checks come before this, so a clash leaves the list unchanged.
  items_.push_back(std::move(definition));
  return items_.back().get();
}

std::vector<std::unique_ptr<TTolvaCustomServiceDefinition>> TTolvaDefinedServiceList::RemoveByName(
    const std::string& name) {
  const std::string n = UpperCase(name);
  std::vector<std::unique_ptr<TTolvaCustomServiceDefinition>> removed;
  std::lock_guard<std::mutex> guard(lock_);
  // Runs backwards, so erasing an entry does not shift those still to be visited.
  for (size_t i = items_.size(); i-- > 0;) {
    if (items_[i]->Name() != n) continue;
    removed.push_back(std::move(items_[i]));
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
  }
  // The caller becomes the owner, so the definitions are freed after the lock is released.
  return removed;
}

std::vector<std::unique_ptr<TTolvaCustomServiceDefinition>> TTolvaDefinedServiceList::RemoveAll() {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<std::unique_ptr<TTolvaCustomServiceDefinition>> removed;
  removed.swap(items_);
  return removed;
}

}  // namespace halvo
