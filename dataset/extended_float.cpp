/*
 * Converts the 80-bit form to and from doubles, 64-bit integers and currency units by shifting
 * significands and adjusting exponents. Finite non-zero values are built normalized, with bit 63
 * set, while FromBytes takes the bytes as they come, so the conversions back also cope with a
 * clear top bit. Zero is handled apart because it has no top bit to shift into place.
 */
#include "dataset/extended_float.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace halvo {
namespace {

constexpr int kBias = 16383;
constexpr uint16_t kMaxExponent = 0x7FFF;
constexpr uint64_t kTopBit = uint64_t{1} << 63;

using u128 = unsigned __int128;

// A non-zero magnitude m * 2^e in normalized form.
TExtended80 Make(bool negative, uint64_t magnitude, int exponentOfBit0) {
  // The magnitude must not be zero: the count would be 64 and the shift undefined. For 1 * 2^0, lz
  // is 63, the significand becomes 2^63 and the biased exponent 0 + 63 - 63 + 16383 = 16383, which
  // is 1.0.
  int lz = std::countl_zero(magnitude);
  TExtended80 x;
  x.Significand = magnitude << lz;
  int biased = exponentOfBit0 + 63 - lz + kBias;
  x.SignExponent = static_cast<uint16_t>(biased | (negative ? 0x8000 : 0));
  return x;
}

}  // namespace

TExtended80 TExtended80::FromDouble(double value) {
  uint64_t bits = std::bit_cast<uint64_t>(value);
  bool negative = (bits >> 63) != 0;
  uint16_t sign = negative ? 0x8000 : 0;
  int exp = static_cast<int>((bits >> 52) & 0x7FF);
  uint64_t frac = bits & ((uint64_t{1} << 52) - 1);
  TExtended80 x;
  if (exp == 0x7FF) {
    x.SignExponent = static_cast<uint16_t>(sign | kMaxExponent);
    // The shift by 11 moves the top fraction bit from 51 to 62, just below the integer bit.
    // Setting bit 62 in any case makes a signalling NaN quiet and keeps a NaN from looking like an
    // infinity.
    x.Significand = frac == 0 ? kTopBit : (kTopBit | (uint64_t{1} << 62) | (frac << 11));
    return x;
  }
  if (exp == 0) {
    if (frac == 0) {
      x.SignExponent = sign;
      return x;
    }
    // A subnormal double is frac * 2^-1074 without a hidden bit; the wider exponent range lets it
    // be normalized here.
    return Make(negative, frac, -1074);
  }
  return Make(negative, frac | (uint64_t{1} << 52), exp - 1023 - 52);
}

TExtended80 TExtended80::FromInt64(int64_t value) {
  if (value == 0) return {};
  bool negative = value < 0;
  // Subtracting as unsigned gives 2^63 for the smallest int64_t, where negating the signed value
  // would overflow.
  uint64_t magnitude = negative ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  return Make(negative, magnitude, 0);
}

TExtended80 TExtended80::FromCurrency(int64_t units) {
  if (units == 0) return {};
  constexpr uint64_t kDivisor = 10000;
  bool negative = units < 0;
  uint64_t magnitude = negative ? uint64_t{0} - static_cast<uint64_t>(units) : static_cast<uint64_t>(units);
  // Shift so that the quotient has its top bit at 63: magnitude << s lies below 2^78.
  int s = 63 + 14 - (64 - std::countl_zero(magnitude));
  // For 10000 units (14 bits) s is 63 and q is exactly 2^63, giving 1.0. For 1 unit s starts at
  // 76, which leaves q below 2^63, so the second loop raises it to 77.
  u128 q = (static_cast<u128>(magnitude) << s) / kDivisor;
  while (q >= (static_cast<u128>(1) << 64)) {
    --s;
    q = (static_cast<u128>(magnitude) << s) / kDivisor;
  }
  while (q < kTopBit) {
    ++s;
    q = (static_cast<u128>(magnitude) << s) / kDivisor;
  }
  u128 rem = (static_cast<u128>(magnitude) << s) % kDivisor;
  if (2 * rem > kDivisor || (2 * rem == kDivisor && (q & 1))) ++q;
  // Rounding up can carry into bit 64; halving q and lowering s by one keeps the value.
  if (q == (static_cast<u128>(1) << 64)) {
    q = kTopBit;
    --s;
  }
  TExtended80 x;
  x.Significand = static_cast<uint64_t>(q);
  x.SignExponent = static_cast<uint16_t>((63 - s + kBias) | (negative ? 0x8000 : 0));
  return x;
}

double TExtended80::ToDouble() const {
  bool negative = (SignExponent & 0x8000) != 0;
  int exp = SignExponent & kMaxExponent;
  double sign = negative ? -1.0 : 1.0;
  if (exp == kMaxExponent) {
    if ((Significand << 1) == 0) return sign * std::numeric_limits<double>::infinity();
    return std::numeric_limits<double>::quiet_NaN();
  }
  if (Significand == 0) return sign * 0.0;
  // Value = Significand * 2^(effective - bias - 63); exponent 0 counts as 1 (denormals).
  int lz = std::countl_zero(Significand);
  uint64_t m = Significand << lz;
  int top = (exp == 0 ? 1 : exp) - kBias - lz;  // the value is 1.xxx * 2^top
  if (top > 1023) return sign * std::numeric_limits<double>::infinity();
  // Below 2^-1022 a double loses one bit for each power of two: at top -1074 one bit is kept, at
  // -1075 none, and rounding alone decides between zero and the smallest subnormal.
  int keep = top >= -1022 ? 53 : 53 - (-1022 - top);
  if (keep < 0) return sign * 0.0;
  int shift = 64 - keep;  // 11..64
  u128 wide = m;
  u128 q = wide >> shift;
  u128 rem = wide & ((static_cast<u128>(1) << shift) - 1);
  u128 half = static_cast<u128>(1) << (shift - 1);
  // A carry to 2^53 is still exact in a double, and ldexp turns it into the next power of two, or
  // into infinity at the upper end.
  if (rem > half || (rem == half && (q & 1))) ++q;
  return sign * std::ldexp(static_cast<double>(static_cast<uint64_t>(q)), top - keep + 1);
}

std::optional<int64_t> TExtended80::ScaledToInt64(uint32_t multiplier) const {
  bool negative = (SignExponent & 0x8000) != 0;
  int exp = SignExponent & kMaxExponent;
  if (exp == kMaxExponent) return std::nullopt;
  if (Significand == 0) return 0;
  // Value * multiplier = p * 2^e with p below 2^96.
  u128 p = static_cast<u128>(Significand) * multiplier;
  int e = (exp == 0 ? 1 : exp) - kBias - 63;
  u128 magnitude;
  if (e >= 0) {
    if (e > 63) return std::nullopt;
    // Tested before shifting, since bits pushed out of the 128 could not be noticed afterwards.
    if (p >> (127 - e)) return std::nullopt;
    magnitude = p << e;
  } else if (e < -120) {
    // With p below 2^96 the result is far under one half; this branch also keeps the shift below
    // 128.
    magnitude = 0;
  } else {
    int shift = -e;
    u128 q = p >> shift;
    u128 rem = p & ((static_cast<u128>(1) << shift) - 1);
    // 2.5 gives shift 62, q 2 and a remainder of exactly half, so q becomes 3; the sign is applied
    // later, so -2.5 gives -3.
    if (rem >= (static_cast<u128>(1) << (shift - 1))) ++q;  // halves away from zero
    magnitude = q;
  }
  // The negative side reaches one further, to 2^63.
  u128 limit = negative ? (static_cast<u128>(1) << 63) : (static_cast<u128>(1) << 63) - 1;
  if (magnitude > limit) return std::nullopt;
  uint64_t m = static_cast<uint64_t>(magnitude);
  return negative ? static_cast<int64_t>(uint64_t{0} - m) : static_cast<int64_t>(m);
}

std::optional<int64_t> TExtended80::ToInt64() const { return ScaledToInt64(1); }
std::optional<int64_t> TExtended80::ToCurrency() const { return ScaledToInt64(10000); }

void TExtended80::ToBytes(uint8_t out[kBytes]) const {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(Significand >> (8 * i));
  out[8] = static_cast<uint8_t>(SignExponent);
  out[9] = static_cast<uint8_t>(SignExponent >> 8);
}

TExtended80 TExtended80::FromBytes(const uint8_t in[kBytes]) {
  TExtended80 x;
  for (int i = 0; i < 8; ++i) x.Significand |= static_cast<uint64_t>(in[i]) << (8 * i);
  x.SignExponent = static_cast<uint16_t>(in[8] | (in[9] << 8));
  return x;
}

}  // namespace halvo
