// Globally unique identifiers.
//
// Binary layout, 16 bytes: Data1 (uint32), Data2 (uint16), Data3 (uint16), each little-endian,
// then Data4 (8 bytes in order). Text form: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" with upper-case
// hex digits: Data1, Data2 and Data3 as numbers, then Data4[0..1] and Data4[2..7].
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/exception.h"

namespace halvo {

class EGuidError : public Exception {
 public:
  using Exception::Exception;
};

struct TGuid {
  uint32_t Data1 = 0;
  uint16_t Data2 = 0;
  uint16_t Data3 = 0;
  std::array<uint8_t, 8> Data4{};

  // A random (version 4) GUID from the kernel's random source; raises EGuidError when the
  // source cannot be read.
  static TGuid Create();
  // As Create, but empty when the random source cannot be read.
  static std::optional<TGuid> TryCreate();

  // Parses the text form with braces; hex digits of either case. Raises EGuidError otherwise.
  static TGuid Parse(std::string_view text);
  static std::optional<TGuid> TryParse(std::string_view text);

  static TGuid FromBytes(const uint8_t bytes[16]);
  std::array<uint8_t, 16> ToBytes() const;

  std::string ToString() const;
  // The 32 hex digits of the text form, without braces and dashes.
  std::string ToHexDigits() const;

  bool IsNull() const { return *this == TGuid{}; }

  friend bool operator==(const TGuid&, const TGuid&) = default;
  friend auto operator<=>(const TGuid&, const TGuid&) = default;
};

}  // namespace halvo
