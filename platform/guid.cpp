/*
 * Creates GUIDs and converts them between fields, the 16-byte layout and text. TryCreate and
 * TryParse do the work and report failure as an empty optional; Create and Parse wrap them and
 * raise EGuidError instead. FromBytes and ToBytes are inverses, and TryParse reads back what
 * ToString writes.
 */
#include "platform/guid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>

namespace halvo {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reads count hex digits at text[pos]; false on any other character.
bool ReadHex(std::string_view text, size_t pos, size_t count, uint32_t& value) {
  // ReadHex does no bounds check, so the caller must have checked the length. Up to 8 digits fit
  // in value.
  value = 0;
  for (size_t i = 0; i < count; ++i) {
    int v = HexValue(text[pos + i]);
    if (v < 0) return false;
    value = (value << 4) | static_cast<uint32_t>(v);
  }
  return true;
}

bool FillRandom(uint8_t* bytes, size_t count) {
  size_t done = 0;
  while (done < count) {
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // carries on from done until the buffer is full.
    ssize_t n = getrandom(bytes + done, count - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::optional<TGuid> TGuid::TryCreate() {
  uint8_t bytes[16];
  if (!FillRandom(bytes, sizeof bytes)) return std::nullopt;
  TGuid guid = FromBytes(bytes);
  // Only the top four bits are replaced: 0xABCD becomes 0x4BCD. In Data4[0] below the top two are,
  // so 0xFF becomes 0xBF.
  guid.Data3 = static_cast<uint16_t>((guid.Data3 & 0x0FFF) | 0x4000);   // version 4
  guid.Data4[0] = static_cast<uint8_t>((guid.Data4[0] & 0x3F) | 0x80);  // RFC 4122 variant
  return guid;
}

TGuid TGuid::Create() {
  std::optional<TGuid> guid = TryCreate();
  if (!guid) throw EGuidError("Cannot create a GUID: the random source is not available");
  return *guid;
}

TGuid TGuid::FromBytes(const uint8_t b[16]) {
  TGuid g;
  // Bytes 01 02 03 04 give 0x04030201. The casts come before the shifts because a byte of 0x80 or
  // more shifted by 24 would not fit a signed int.
  g.Data1 = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
            static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
  g.Data2 = static_cast<uint16_t>(b[4] | b[5] << 8);
  g.Data3 = static_cast<uint16_t>(b[6] | b[7] << 8);
  for (int i = 0; i < 8; ++i) g.Data4[i] = b[8 + i];
  return g;
}

std::array<uint8_t, 16> TGuid::ToBytes() const {
  std::array<uint8_t, 16> b{};
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(Data1 >> (8 * i));
  b[4] = static_cast<uint8_t>(Data2);
  b[5] = static_cast<uint8_t>(Data2 >> 8);
  b[6] = static_cast<uint8_t>(Data3);
  b[7] = static_cast<uint8_t>(Data3 >> 8);
  for (int i = 0; i < 8; ++i) b[8 + i] = Data4[i];
  return b;
}

std::string TGuid::ToString() const {
  // 38 characters and the closing zero.
  char text[39];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", Data1, Data2, Data3,
                Data4[0], Data4[1], Data4[2], Data4[3], Data4[4], Data4[5], Data4[6], Data4[7]);
  return text;
}

std::string TGuid::ToHexDigits() const {
  std::string digits;
  for (char c : ToString()) {
    if (c != '{' && c != '}' && c != '-') digits += c;
  }
  return digits;
}

std::optional<TGuid> TGuid::TryParse(std::string_view t) {
  // The length is tested first, so the fixed indexes here and in the ReadHex calls stay inside the
  // text.
  if (t.size() != 38 || t[0] != '{' || t[37] != '}' || t[9] != '-' || t[14] != '-' || t[19] != '-' ||
      t[24] != '-') {
    return std::nullopt;
  }
  TGuid g;
  uint32_t v;
  if (!ReadHex(t, 1, 8, v)) return std::nullopt;
  g.Data1 = v;
  if (!ReadHex(t, 10, 4, v)) return std::nullopt;
  g.Data2 = static_cast<uint16_t>(v);
  if (!ReadHex(t, 15, 4, v)) return std::nullopt;
  g.Data3 = static_cast<uint16_t>(v);
  // Text offsets of the eight Data4 bytes; the jump from 22 to 25 steps over the dash at 24.
  static constexpr size_t kData4At[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (int i = 0; i < 8; ++i) {
    if (!ReadHex(t, kData4At[i], 2, v)) return std::nullopt;
    g.Data4[i] = static_cast<uint8_t>(v);
  }
  return g;
}

TGuid TGuid::Parse(std::string_view text) {
  std::optional<TGuid> guid = TryParse(text);
  if (!guid) throw EGuidError("'" + std::string(text) + "' is not a valid GUID value");
  return *guid;
}

}  // namespace halvo
