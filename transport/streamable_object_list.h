// TTolvaRegisteredStreamableObjectList: the classes that may be created from the wire, an
// allow-list. Only a registered class name ever makes an object; lookup ignores case. Each entry
// carries the tag of the module that registered it, so a module can take all of its entries back.
// One list per process, guarded by its own lock.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/object.h"

namespace halvo {

using TTolvaObjectFactory = std::function<std::unique_ptr<TObject>()>;

class TTolvaRegisteredStreamableObjectList {
 public:
  static TTolvaRegisteredStreamableObjectList& Instance();

  // A class registered again under the same name replaces the earlier entry.
  void Register(std::string class_name, TTolvaObjectFactory factory, const void* module);
  void UnregisterModule(const void* module);
  // An empty function when the class is not registered.
  TTolvaObjectFactory Find(std::string_view class_name) const;

 private:
  struct TEntry {
    std::string class_name;
    TTolvaObjectFactory factory;
    const void* module;
  };
  mutable std::mutex mutex_;
  std::vector<TEntry> entries_;
};

}  // namespace halvo
