// Decimal values of up to 64 digits as datasets hold them.
//
// Layout (34 bytes, kept as is in records and streams):
//   byte 0      Precision: number of digits, 1..64
//   byte 1      bit 7 set = negative; bits 0..5 = digits after the point (the scale)
//   bytes 2..33 packed decimal digits, two per byte, high nibble first, the first digit of the
//               value in the high nibble of byte 2; digits beyond Precision are zero
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace halvo {

struct TBcd {
  uint8_t Precision = 1;
  uint8_t SignSpecialPlaces = 0;
  uint8_t Fraction[32] = {};

  bool Negative() const { return (SignSpecialPlaces & 0x80) != 0; }
  int Scale() const { return SignSpecialPlaces & 0x3F; }
};
static_assert(sizeof(TBcd) == 34);

inline constexpr int kMaxBcdDigits = 64;

// Parses "[-+]digits[.digits]"; raises EDatabaseError for anything else or more than 64 digits.
TBcd StrToBcd(std::string_view text);
// The shortest plain form: no leading zeros before the point, no trailing zeros after it.
std::string BcdToStr(const TBcd& value);
// A value with the digits of value rounded to at most 15 significant digits.
TBcd DoubleToBcd(double value);
double BcdToDouble(const TBcd& value);
// Currency is a 64-bit integer in units of 1/10000.
TBcd CurrencyToBcd(int64_t currency);
// Rounds half away from zero to four places; raises EDatabaseError when the value does not fit.
int64_t BcdToCurrency(const TBcd& value);
// Numeric order: -1, 0 or 1. Equal values of different precision or scale compare equal.
int BcdCompare(const TBcd& a, const TBcd& b);
// Checks a value read from outside: precision 1..64, scale at most the precision, digits 0..9.
bool BcdIsValid(const TBcd& value);

}  // namespace halvo
