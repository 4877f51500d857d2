// The size header that precedes every transport stream on a TCP connection.
//
// Checked form (VerifyTransfer), 21 ASCII bytes:
//   offset 0,  7 bytes  "TOLVA X"
//   offset 7,  8 bytes  the stream size in hexadecimal, upper-case, zero-padded
//   offset 15, 1 byte   " "
//   offset 16, 1 byte   "X"
//   offset 17, 2 bytes  the XOR of bytes 0..15 in hexadecimal
//   offset 19, 2 bytes  0x0A 0x0D
// The reader takes the size from the group "X" + 8 digits at offset 6 and the checksum from the
// group "X" + 2 digits at offset 16, digits of either case.
//
// Plain form: the size as 4 bytes, little-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "transport/tolva_exception.h"

namespace halvo {

constexpr size_t kCheckedSizeHeaderLength = 21;
constexpr size_t kPlainSizeHeaderLength = 4;

// Raised as ETolvaException with this code and "Invalid data" for a header that does not parse or
// whose checksum does not match.
constexpr int kInvalidSizeHeader = 0x4001002;

std::array<uint8_t, kCheckedSizeHeaderLength> EncodeCheckedSizeHeader(uint32_t size);
// Raises ETolvaException kInvalidSizeHeader.
uint32_t DecodeCheckedSizeHeader(const uint8_t* header);

std::array<uint8_t, kPlainSizeHeaderLength> EncodePlainSizeHeader(uint32_t size);
// The 4 bytes as a signed 32-bit count, as the sender wrote it.
int32_t DecodePlainSizeHeader(const uint8_t* header);

}  // namespace halvo
