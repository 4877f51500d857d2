// The tags of the binary dataset stream's values. Each tagged value is one tag byte followed by its
// payload, integers little-endian:
//   0 end of list, 1 begin of list (no payload)
//   2 / 3 / 4 / 19   signed integer of 1 / 2 / 4 / 8 bytes
//   5                floating point, 10 bytes of x87 extended precision (see extended_float.h)
//   6                string: 1-byte length, then the bytes of the 8-bit code page
//   8 / 9            false / true (no payload)
//   12               long string: 4-byte length, then the 8-bit bytes
//   18               wide string: 4-byte count of UTF-16 units, then 2 bytes per unit
//   20               UTF-8 string: 4-byte byte length, then the UTF-8 bytes
#pragma once

#include <cstdint>

namespace halvo {

enum class ValueTag : uint8_t {
  vaNull = 0,  // end of list
  vaList = 1,
  vaInt8 = 2,
  vaInt16 = 3,
  vaInt32 = 4,
  vaExtended = 5,
  vaString = 6,
  vaFalse = 8,
  vaTrue = 9,
  vaLString = 12,
  vaWString = 18,
  vaInt64 = 19,
  vaUTF8String = 20,
};

// The first four bytes of every stream, untagged.
inline constexpr char kBinaryStreamSignature[4] = {'T', 'P', 'F', '0'};

}  // namespace halvo
