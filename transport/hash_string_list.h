// Hash lists: named objects in a fixed number of buckets keyed by the PJW/ELF hash of the name
// (upper-cased unless the list is case-sensitive). Entries are located by the hash alone, so two
// names with the same hash are the same entry. Neither list takes a lock: callers that share one
// across threads fill it before the sharing starts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/object.h"

namespace halvo {

class TTolvaHashStringList {
 public:
  // Adding a name whose hash is present raises ETolvaException 0xE00003 "Duplicate hash: " + hash,
  // unless replace_existing is set: then the old entry goes first.
  TTolvaHashStringList(int buckets, bool case_sensitive, bool owns_objects, bool replace_existing);
  virtual ~TTolvaHashStringList();
  TTolvaHashStringList(const TTolvaHashStringList&) = delete;
  TTolvaHashStringList& operator=(const TTolvaHashStringList&) = delete;

  void Add(std::string_view name, TObject* object);
  // Returns whether an entry went.
  bool Remove(std::string_view name);
  TObject* Find(std::string_view name) const;
  void Clear();
  int Count() const { return count_; }

  uint32_t HashOf(std::string_view name) const;
  bool CaseSensitive() const { return case_sensitive_; }
  bool OwnsObjects() const { return owns_objects_; }
  bool ReplaceExisting() const { return replace_existing_; }

 private:
  struct TItem {
    uint32_t hash;
    TObject* object;
    bool owns_object;
    std::string name;
  };
  std::vector<TItem>& BucketOf(uint32_t hash);
  const std::vector<TItem>& BucketOf(uint32_t hash) const;
  static void FreeItem(TItem& item);

  std::vector<std::vector<TItem>> buckets_;
  bool case_sensitive_;
  bool owns_objects_;
  bool replace_existing_;
  int count_ = 0;
};

// The same list; the server's global objects use it (100 buckets, names without regard to case,
// later entries replace earlier ones, objects not owned).
class TTolvaThreadHashStringList : public TTolvaHashStringList {
 public:
  using TTolvaHashStringList::TTolvaHashStringList;
};

}  // namespace halvo
