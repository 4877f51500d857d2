/*
 * Maps class names to factories for the whole process, so that a name read from a stream can be
 * turned into an object. The last registration of a name wins, because Register drops the earlier
 * entry under the same lock that adds the new one.
 */
#include "transport/streamable_object_list.h"

#include <algorithm>

#include "platform/text.h"

namespace halvo {

TTolvaRegisteredStreamableObjectList& TTolvaRegisteredStreamableObjectList::Instance() {
  static TTolvaRegisteredStreamableObjectList list;
  return list;
}

void TTolvaRegisteredStreamableObjectList::Register(std::string class_name, TTolvaObjectFactory factory,
                                                    const void* module) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::erase_if(entries_, [&](const TEntry& e) { return SameText(e.class_name, class_name); });
  entries_.push_back(TEntry{std::move(class_name), std::move(factory), module});
}

void TTolvaRegisteredStreamableObjectList::UnregisterModule(const void* module) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::erase_if(entries_, [&](const TEntry& e) { return e.module == module; });
}

TTolvaObjectFactory TTolvaRegisteredStreamableObjectList::Find(std::string_view class_name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const TEntry& e : entries_) {
    // Hands out a copy, so the caller runs the factory after the lock is released.
    if (SameText(e.class_name, class_name)) return e.factory;
  }
  return {};
}

}  // namespace halvo
