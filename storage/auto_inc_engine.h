// Auto-increment engines: the source of the values of a table's AutoInc column.
//
// The simple engine ("hv1xDefault") keeps the last value given out as an unsigned 32-bit number,
// little-endian, in its 4-byte "AutoInc" header section. A new table's section holds initial value -
// step, so that the first value given out is the initial value.
#pragma once

#include <cstdint>

#include "storage/block_access.h"
#include "storage/data_dictionary.h"

namespace halvo {

class ThvBaseAutoIncEngine {
 public:
  explicit ThvBaseAutoIncEngine(ThvBlockAccess& access) : access_(access) {}
  virtual ~ThvBaseAutoIncEngine() = default;
  ThvBaseAutoIncEngine(const ThvBaseAutoIncEngine&) = delete;
  ThvBaseAutoIncEngine& operator=(const ThvBaseAutoIncEngine&) = delete;

  // Adds the engine's header section to a new table.
  virtual void Create(ThvBaseTransaction& transaction) = 0;
  // The next value, stored as the last one given out.
  virtual uint32_t NextValue(ThvBaseTransaction& transaction) = 0;
  // The last value given out.
  virtual uint32_t Value(ThvBaseTransaction* transaction) = 0;
  // Stores value unchanged as the last one given out. Requires: the caller holds the table's locks.
  virtual void SetValue(ThvBaseTransaction& transaction, uint32_t value) = 0;

 protected:
  ThvBlockAccess& access_;
};

class ThvSimpleAutoIncEngine : public ThvBaseAutoIncEngine {
 public:
  static constexpr uint32_t kSectionSize = 4;

  // A ThvAdvAutoIncDescriptor gives the initial value and the step; any other descriptor (or none)
  // means 1 and 1.
  ThvSimpleAutoIncEngine(ThvBlockAccess& access, const ThvAutoIncDescriptor* descriptor);

  void Create(ThvBaseTransaction& transaction) override;
  // Raises 9731 "Maximum AutoInc value has been reached" when the step would pass 4294967295.
  uint32_t NextValue(ThvBaseTransaction& transaction) override;
  uint32_t Value(ThvBaseTransaction* transaction) override;
  void SetValue(ThvBaseTransaction& transaction, uint32_t value) override;

  uint32_t InitialValue() const { return initial_; }
  uint32_t Step() const { return step_; }

 private:
  uint32_t initial_ = 1;
  uint32_t step_ = 1;
};

}  // namespace halvo
