// TTolvaVariantList: the argument list of a request or message, a growable array of variants that
// owns copies of its values. Growth: when full, the capacity becomes 8 if it was below 8, else
// twice the old capacity; new slots hold null.
#pragma once

#include <vector>

#include "platform/variant.h"

namespace halvo {

class TTolvaVariantList {
 public:
  TTolvaVariantList() = default;
  // Copies values[0..high]; high -1 makes an empty list.
  TTolvaVariantList(const Variant* values, int high);
  explicit TTolvaVariantList(const std::vector<Variant>& values);

  int Count() const { return count_; }
  int Capacity() const { return static_cast<int>(items_.size()); }
  // Outside 0..Count-1: ETolvaException 0xE00002 "Out of range.".
  const Variant& Get(int index) const;
  void Put(int index, const Variant& value);
  // Returns the index of the new value.
  int Add(const Variant& value);
  int Add(Variant&& value);
  // Empties every used slot and releases the array.
  void Clear();
  void Assign(const TTolvaVariantList& other);
  // The used values, zero-based.
  std::vector<Variant> ToArray() const;

 private:
  void CheckIndex(int index) const;

  std::vector<Variant> items_;
  int count_ = 0;
};

}  // namespace halvo
