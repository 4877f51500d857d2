// The registered service definitions, in registration order, under their own lock. The list owns them.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/service_definition.h"

namespace halvo {

class TTolvaDefinedServiceList {
 public:
  // Names and versions are compared upper-cased; an empty version matches any version.
  TTolvaCustomServiceDefinition* Find(const std::string& name, const std::string& version);
  TTolvaCustomServiceDefinition* FindDefault();
  // The class of the definition Find would give, or nullptr.
  const TTolvaServiceClass* FindClass(const std::string& name, const std::string& version);
  // Appends a definition unless it clashes: a second default, or the same name and version, raise
  // ETolvaException 0x1000001.
  TTolvaCustomServiceDefinition* Add(std::unique_ptr<TTolvaCustomServiceDefinition> definition);
  // Takes every definition with this name out of the list, searching from the end.
  std::vector<std::unique_ptr<TTolvaCustomServiceDefinition>> RemoveByName(const std::string& name);
  std::vector<std::unique_ptr<TTolvaCustomServiceDefinition>> RemoveAll();

  // Calls f for each definition in registration order, with the list locked.
  template <class F>
  void ForEach(F&& f) {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto& def : items_) f(*def);
  }

 private:
  // Requires: lock_ is held.
  TTolvaCustomServiceDefinition* FindLocked(const std::string& name, const std::string& version);

  std::mutex lock_;
  std::vector<std::unique_ptr<TTolvaCustomServiceDefinition>> items_;
};

}  // namespace halvo
