// The x87 80-bit extended floating-point value as the binary dataset stream carries it.
//
// Layout (10 bytes, little-endian): bytes 0..7 the 64-bit significand with its integer bit (bit 63)
// stored explicitly, bytes 8..9 the sign (bit 15) and the 15-bit exponent biased by 16383.
// Exponent 0x7FFF holds infinities (significand 0x8000000000000000) and NaNs.
//
// The conversions are done in integer arithmetic, so they behave the same on every machine: a
// double and every 64-bit integer convert exactly, the currency quotient units / 10000 is rounded
// once to the 64-bit significand, and reading back rounds once.
#pragma once

#include <cstdint>
#include <optional>

namespace halvo {

struct TExtended80 {
  uint64_t Significand = 0;
  uint16_t SignExponent = 0;

  static constexpr int kBytes = 10;

  static TExtended80 FromDouble(double value);
  // Exact for every value: the significand holds 64 bits.
  static TExtended80 FromInt64(int64_t value);
  // The value units / 10000 (currency), rounded to nearest, ties to even.
  static TExtended80 FromCurrency(int64_t units);

  // Rounded to nearest, ties to even; too large gives an infinity, too small zero.
  double ToDouble() const;
  // The value rounded to an integer (halves away from zero); nothing when it is not finite or does
  // not fit in 64 bits.
  std::optional<int64_t> ToInt64() const;
  // The value times 10000, rounded as ToInt64.
  std::optional<int64_t> ToCurrency() const;

  void ToBytes(uint8_t out[kBytes]) const;
  static TExtended80 FromBytes(const uint8_t in[kBytes]);

  bool operator==(const TExtended80&) const = default;

 private:
  std::optional<int64_t> ScaledToInt64(uint32_t multiplier) const;
};

}  // namespace halvo
