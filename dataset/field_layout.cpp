/*
 * Decides which field types a memory table accepts, whether a value lies in the row or behind a
 * pointer, and at which offset its slot starts. DefaultLayoutFlags proposes a flag byte for each
 * field, and Build turns the final flags into consecutive slots.
 */
#include "dataset/field_layout.h"

#include "dataset/mem_table_error.h"
#include "platform/db/field.h"

namespace halvo {

bool MemTableSupportsType(TFieldType type) {
  switch (type) {
    case ftUnknown:
    case ftCursor:
    case ftReference:
    case ftDataSet:
    case ftVariant:
    case ftInterface:
    case ftDispatch:
      return false;
    default:
      // Values at or beyond kFieldTypeCount are refused as well.
      return type < kFieldTypeCount;
  }
}

uint8_t DefaultLayoutFlags(TFieldType type, int size, TjexPerformance performance) {
  bool outOfLine = IsBlobFieldType(type);
  bool wide = type == ftString || type == ftBytes || type == ftVarBytes || type == ftFixedChar ||
              type == ftWideString;
  // A string of size 12 stays in the row; at 13 it moves out unless mtpfFast is chosen.
  if (wide && size > 12 && performance != TjexPerformance::mtpfFast) outOfLine = true;
  if (!outOfLine) return 0;
  return performance == TjexPerformance::mtpfSmall ? (lfOutOfLine | lfCompressed) : lfOutOfLine;
}

void TjexFieldLayout::Build(const TFieldDefs& defs, const std::vector<uint8_t>& flags) {
  slots_.clear();
  data_size_ = 0;
  has_out_of_line_ = false;
  for (int i = 0; i < defs.Count(); ++i) {
    const TFieldDef& d = defs[i];
    if (!MemTableSupportsType(d.DataType()))
      throw EMemTableError("Fielddef " + d.Name() + " (" + d.Name() + ")" + " Datatype " +
                           std::to_string(d.DataType()) + " not supported.");
    if (d.Size() < 0 || d.Size() > 1 << 24) throw EMemTableError("Invalid field size for " + d.Name());
    TjexFieldSlot s;
    s.Type = d.DataType();
    s.Size = d.Size();
    s.ValueSize = FieldDataSize(d.DataType(), d.DataType() == ftGuid ? 38 : d.Size());
    // Raises std::out_of_range when there are fewer flags than definitions.
    s.Flags = flags.at(i);
    // Blob values have no fixed form; they are always out of line whatever a handler asked.
    if (IsBlobFieldType(s.Type)) s.Flags |= lfOutOfLine;
    s.Offset = data_size_;
    // The null byte comes first and the value follows without padding, so it may be unaligned.
    // With 8-byte pointers, an inline value of 4 bytes fills offsets 0 to 4, and an out-of-line
    // field after it fills 5 to 13.
    data_size_ += 1 + (s.OutOfLine() ? static_cast<int>(sizeof(void*)) : s.ValueSize);
    has_out_of_line_ = has_out_of_line_ || s.OutOfLine();
    slots_.push_back(s);
  }
}

}  // namespace halvo
