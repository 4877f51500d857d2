/*
 * Converts a stream size to and from the checked text header and the plain 4-byte header. Both
 * directions of the checked form use the same Checksum over the first 16 bytes, so a change to
 * that text must be made on both sides.
 */
#include "transport/size_header.h"

#include <cstdio>
#include <cstring>

namespace halvo {

namespace {

uint8_t Checksum(const uint8_t* header) {
  uint8_t sum = 0;
  for (size_t i = 0; i < 16; ++i) sum ^= header[i];
  return sum;
}

[[noreturn]] void Invalid() { throw ETolvaException(kInvalidSizeHeader, "Invalid data"); }

// A group "X" followed by digits hexadecimal digits.
uint32_t HexGroup(const uint8_t* text, size_t digits) {
  if (text[0] != 'X' && text[0] != 'x') Invalid();
  uint32_t value = 0;
  for (size_t i = 1; i <= digits; ++i) {
    const uint8_t c = text[i];
    uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      Invalid();
    }
    value = value * 16 + digit;
  }
  return value;
}

}  // namespace

std::array<uint8_t, kCheckedSizeHeaderLength> EncodeCheckedSizeHeader(uint32_t size) {
  std::array<uint8_t, kCheckedSizeHeaderLength> header{};
  char text[kCheckedSizeHeaderLength + 1];
  // Size 300 gives the 16 bytes "TOLVA X0000012C ", whose XOR is 0x68, so "X68" and the line end
  // follow. The buffer has one byte more than the header for snprintf's terminator, which is not
  // copied.
  std::snprintf(text, sizeof(text), "TOLVA X%08X ", size);
  std::memcpy(header.data(), text, 16);
  std::snprintf(text, sizeof(text), "X%02X\n\r", Checksum(header.data()));
  std::memcpy(header.data() + 16, text, 5);
  return header;
}

// Reads 21 bytes, which the caller must have in full. The checksum covers the bytes as received,
// so lower-case size digits need a checksum computed over them.
uint32_t DecodeCheckedSizeHeader(const uint8_t* header) {
  const uint32_t checksum = HexGroup(header + 16, 2);
  const uint32_t size = HexGroup(header + 6, 8);
  if (checksum != Checksum(header)) Invalid();
  return size;
}

std::array<uint8_t, kPlainSizeHeaderLength> EncodePlainSizeHeader(uint32_t size) {
  return {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size >> 16),
          static_cast<uint8_t>(size >> 24)};
}

int32_t DecodePlainSizeHeader(const uint8_t* header) {
  // Widened before the shift, so that a top byte above 127 does not overflow a signed int. Sizes
  // from 0x80000000 come back negative.
  const uint32_t value = static_cast<uint32_t>(header[0]) | static_cast<uint32_t>(header[1]) << 8 |
                         static_cast<uint32_t>(header[2]) << 16 | static_cast<uint32_t>(header[3]) << 24;
  return static_cast<int32_t>(value);
}

}  // namespace halvo
