// One version of a memory-table row: a header followed by its data area, allocated as one block.
//
// Data area, one slot per field definition in field-number order, laid out when the table opens:
//   null byte (0 = null, 2 = has a value) followed by the value bytes of the field's native buffer
//   (see platform/db/field.h), or, for a value kept out of line, by a pointer to a heap block that
//   holds a 4-byte little-endian length and the bytes.
#pragma once

#include <cstdint>

namespace halvo {

enum TjexRowStatus : uint8_t { rowUnchanged = 0, rowModified = 1, rowInserted = 2, rowDeleted = 3 };
// A set of row statuses: bit (1 << status).
using TjexRowStatusSet = uint8_t;
inline constexpr TjexRowStatusSet kRowStatusBit(TjexRowStatus s) { return static_cast<uint8_t>(1u << s); }
inline constexpr TjexRowStatusSet kIndexedStatuses =
    kRowStatusBit(rowUnchanged) | kRowStatusBit(rowModified) | kRowStatusBit(rowInserted);

enum TjexRowFlag : uint8_t {
  rfStored = 1,      // the block belongs to the row store (stored rows and version copies)
  rfKeepStatus = 2,  // a checkpoint leaves this row alone
};

struct TjexRow {
  int32_t CursorPos = -1;  // position in the current index; -1 when not known
  int32_t RowSlot = -1;    // slot in the row store; -1 before the row is stored
  uint32_t RowSerial = UINT32_MAX;
  uint8_t RowFlags = 0;
  TjexRowStatus RowStatus = rowUnchanged;
  int32_t TxLevel = -1;     // transaction level when this version was made; -1 when new
  uint32_t SourceRowId = 0;  // row id of the stream the row was loaded from
  int64_t RowOrder = 0;     // key of the row-order index: rows in the order they were added
  TjexRow* OlderVersion = nullptr;
  uint8_t* DataArea = nullptr;

  // The oldest version of the chain that starts here.
  const TjexRow* Oldest() const {
    const TjexRow* r = this;
    while (r->OlderVersion) r = r->OlderVersion;
    return r;
  }
};

}  // namespace halvo
