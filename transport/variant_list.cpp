/*
 * A growable list of variants that keeps its own count apart from the vector's size. Slots past
 * the count are Null fillers, so access is checked against the count, and Add fills the next free
 * slot.
 */
#include "transport/variant_list.h"

#include "transport/tolva_exception.h"

namespace halvo {

// high is the last index, not a count: 2 adds three values and -1 adds none.
TTolvaVariantList::TTolvaVariantList(const Variant* values, int high) {
  for (int i = 0; i <= high; ++i) Add(values[i]);
}

TTolvaVariantList::TTolvaVariantList(const std::vector<Variant>& values) {
  for (const Variant& v : values) Add(v);
}

void TTolvaVariantList::CheckIndex(int index) const {
  if (index < 0 || index >= count_) throw ETolvaException(0xE00002, "Out of range.");
}

const Variant& TTolvaVariantList::Get(int index) const {
  CheckIndex(index);
  return items_[static_cast<size_t>(index)];
}

void TTolvaVariantList::Put(int index, const Variant& value) {
  CheckIndex(index);
  items_[static_cast<size_t>(index)] = value;
}

int TTolvaVariantList::Add(const Variant& value) {
  if (count_ == Capacity()) {
    // Copy first: value may be one of our own slots, which the resize moves.
    Variant copy(value);
    // The sizes go 8, 16, 32 and so on, so repeated adds rarely move the items.
    const size_t capacity = items_.size() < 8 ? 8 : items_.size() * 2;
    items_.resize(capacity, Variant::Null());
    items_[static_cast<size_t>(count_)] = std::move(copy);
  } else {
    items_[static_cast<size_t>(count_)] = value;
  }
  return count_++;
}

int TTolvaVariantList::Add(Variant&& value) {
  if (count_ == Capacity()) {
    // Taken out before the resize, since value may refer to a slot in this list.
    Variant taken(std::move(value));
    const size_t capacity = items_.size() < 8 ? 8 : items_.size() * 2;
    items_.resize(capacity, Variant::Null());
    items_[static_cast<size_t>(count_)] = std::move(taken);
  } else {
    items_[static_cast<size_t>(count_)] = std::move(value);
  }
  return count_++;
}

void TTolvaVariantList::Clear() {
  // Swapping with an empty vector also gives the memory back, which clear() would not.
  std::vector<Variant>().swap(items_);
  count_ = 0;
}

void TTolvaVariantList::Assign(const TTolvaVariantList& other) {
  if (&other == this) return;
  Clear();
  for (int i = 0; i < other.count_; ++i) Add(other.items_[static_cast<size_t>(i)]);
}

std::vector<Variant> TTolvaVariantList::ToArray() const {
  // Stops at the count to leave out the Null fillers.
  return std::vector<Variant>(items_.begin(), items_.begin() + count_);
}

}  // namespace halvo
