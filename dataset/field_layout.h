// Where each field's value lives in a row's data area, fixed when a table opens.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/db/field_def.h"

namespace halvo {

enum TjexLayoutFlag : uint8_t {
  lfOutOfLine = 1,   // the slot holds a pointer to a heap block instead of the value
  lfCompressed = 2,  // the out-of-line bytes pass the table's compress and decompress events
};

struct TjexFieldSlot {
  TFieldType Type = ftUnknown;
  int Size = 0;
  int Offset = 0;     // of the null byte in the data area
  int ValueSize = 0;  // bytes of the native buffer
  uint8_t Flags = 0;
  bool OutOfLine() const { return (Flags & lfOutOfLine) != 0; }
};

enum class TjexPerformance { mtpfFast, mtpfBalanced, mtpfSmall };

// True for the types a memory table can hold.
bool MemTableSupportsType(TFieldType type);
// The flag byte a field gets before OnSetupField may change it.
uint8_t DefaultLayoutFlags(TFieldType type, int size, TjexPerformance performance);

class TjexFieldLayout {
 public:
  // flags[i] is the flag byte of definition i. Raises EMemTableError for unsupported types.
  void Build(const TFieldDefs& defs, const std::vector<uint8_t>& flags);
  const TjexFieldSlot& Slot(int fieldNo) const { return slots_.at(fieldNo - 1); }
  int SlotCount() const { return static_cast<int>(slots_.size()); }
  int DataSize() const { return data_size_; }
  bool HasOutOfLine() const { return has_out_of_line_; }

 private:
  std::vector<TjexFieldSlot> slots_;
  int data_size_ = 0;
  bool has_out_of_line_ = false;
};

}  // namespace halvo
