/*
 * Keeps named object pointers in an array of buckets whose length is fixed at construction.
 * Adding, removing and finding share one path: HashOf turns the name into a number, BucketOf picks
 * the bucket, and a linear scan compares hashes. Entries leave through FreeItem, which deletes the
 * object only when the entry owns it.
 */
#include "transport/hash_string_list.h"

#include <algorithm>

#include "platform/text.h"
#include "transport/pjw_hash.h"
#include "transport/tolva_exception.h"

namespace halvo {

// At least one bucket is made even for a zero or negative count, because BucketOf takes a
// remainder by the number of buckets.
TTolvaHashStringList::TTolvaHashStringList(int buckets, bool case_sensitive, bool owns_objects,
                                           bool replace_existing)
    : buckets_(static_cast<size_t>(std::max(buckets, 1))),
      case_sensitive_(case_sensitive),
      owns_objects_(owns_objects),
      replace_existing_(replace_existing) {}

TTolvaHashStringList::~TTolvaHashStringList() { Clear(); }

uint32_t TTolvaHashStringList::HashOf(std::string_view name) const {
  return case_sensitive_ ? PjwHash(name) : PjwHash(UpperCase(name));
}

// With 100 buckets, hashes 34 and 1234 both land in bucket 34, so callers still have to compare
// the full hash.
std::vector<TTolvaHashStringList::TItem>& TTolvaHashStringList::BucketOf(uint32_t hash) {
  return buckets_[hash % buckets_.size()];
}

const std::vector<TTolvaHashStringList::TItem>& TTolvaHashStringList::BucketOf(uint32_t hash) const {
  return buckets_[hash % buckets_.size()];
}

// Ownership is read from the entry, not the list, which lets Add disown a single entry before
// freeing it.
void TTolvaHashStringList::FreeItem(TItem& item) {
  if (item.owns_object) delete item.object;
  item.object = nullptr;
}

void TTolvaHashStringList::Add(std::string_view name, TObject* object) {
  const uint32_t hash = HashOf(name);
  auto& bucket = BucketOf(hash);
  auto it = std::find_if(bucket.begin(), bucket.end(), [hash](const TItem& i) { return i.hash == hash; });
  if (it != bucket.end()) {
    if (!replace_existing_) throw ETolvaException(0xE00003, "Duplicate hash: " + std::to_string(hash));
    // Adding the object already held under this hash must not free it.
    if (it->object == object) it->owns_object = false;
    FreeItem(*it);
    bucket.erase(it);
    --count_;
  }
  bucket.push_back(TItem{hash, object, owns_objects_, std::string(name)});
  ++count_;
}

bool TTolvaHashStringList::Remove(std::string_view name) {
  const uint32_t hash = HashOf(name);
  auto& bucket = BucketOf(hash);
  auto it = std::find_if(bucket.begin(), bucket.end(), [hash](const TItem& i) { return i.hash == hash; });
  if (it == bucket.end()) return false;
  FreeItem(*it);
  bucket.erase(it);
  --count_;
  return true;
}

TObject* TTolvaHashStringList::Find(std::string_view name) const {
  const uint32_t hash = HashOf(name);
  for (const TItem& item : BucketOf(hash)) {
    if (item.hash == hash) return item.object;
  }
  return nullptr;
}

void TTolvaHashStringList::Clear() {
  for (auto& bucket : buckets_) {
    // Objects are freed before clear(), because destroying a TItem drops only its raw pointer.
    for (TItem& item : bucket) FreeItem(item);
    bucket.clear();
  }
  count_ = 0;
}

}  // namespace halvo
