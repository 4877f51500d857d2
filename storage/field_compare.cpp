/*
 * Orders two field values straight from their record bytes, without converting them to variants.
 * CompareFieldValues picks the reading by field type: numbers are decoded and go to Order, strings
 * are first measured and then compared unit by unit, and packed decimals are compared as unpacked
 * digit text. Null flags are not seen here, so callers must deal with nulls first.
 */
#include "storage/field_compare.h"

#include <cctype>
#include <cstring>
#include <string>

#include "platform/byte_order.h"
#include "storage/field_values.h"

namespace halvo {

namespace {

template <typename V>
int Order(V a, V b) {
  // Compares rather than subtracts, so values far apart, such as the lowest and highest int64_t,
  // cannot overflow.
  return a < b ? -1 : (b < a ? 1 : 0);
}

int Chars(const uint8_t* a, size_t na, const uint8_t* b, size_t nb, bool ignore_case) {
  size_t n = std::min(na, nb);
  for (size_t i = 0; i < n; ++i) {
    int x = ignore_case ? std::toupper(a[i]) : a[i];
    int y = ignore_case ? std::toupper(b[i]) : b[i];
    if (x != y) return x < y ? -1 : 1;
  }
  // With all shared characters equal the shorter string comes first: "AB" sorts before "ABC".
  return Order(na, nb);
}

// The capacity bounds the scan because a value that fills the field may have no zero after it.
size_t ZeroEnded(const uint8_t* p, size_t capacity) {
  size_t n = 0;
  while (n < capacity && p[n] != 0) ++n;
  return n;
}

size_t WideZeroEnded(const uint8_t* p, size_t capacity_units) {
  size_t n = 0;
  while (n < capacity_units && GetU16(p + 2 * n) != 0) ++n;
  return n;
}

// Packed decimals as numbers: sign first, then the digits aligned on the decimal point.
int PackedDecimals(const uint8_t* a, const uint8_t* b, int32_t length) {
  std::string x = UnpackFmtBcd(a, length), y = UnpackFmtBcd(b, length);
  bool nx = x[0] == '-', ny = y[0] == '-';
  if (nx != ny) return nx ? -1 : 1;
  auto split = [](std::string s) {
    if (s[0] == '-') s.erase(0, 1);
    size_t dot = s.find('.');
    std::string integer = dot == std::string::npos ? s : s.substr(0, dot);
    std::string fraction = dot == std::string::npos ? "" : s.substr(dot + 1);
    return std::pair<std::string, std::string>(integer, fraction);
  };
  auto [xi, xf] = split(x);
  auto [yi, yf] = split(y);
  // A longer integer part is the larger number, so "100" beats "99" although '1' sorts before '9'.
  // This counts on unpacked text without leading zeros.
  int order = xi.size() != yi.size() ? Order(xi.size(), yi.size()) : xi.compare(yi);
  if (order == 0) {
    size_t width = std::max(xf.size(), yf.size());
    // Padding makes "5" and "50" equal as fractions, so 1.5 and 1.50 compare as 0.
    xf.resize(width, '0');
    yf.resize(width, '0');
    order = xf.compare(yf);
  }
  order = order < 0 ? -1 : (order > 0 ? 1 : 0);
  // The digits were compared without their sign, so two negatives turn the result round: for -2
  // and -1 the digits give 1 and the result is -1.
  return nx ? -order : order;
}

}  // namespace

int CompareFieldValues(ThvFieldType type, int32_t length, const uint8_t* a, const uint8_t* b, bool ignore_case) {
  using T = ThvFieldType;
  switch (type) {
    case T::hvtBoolean: case T::hvtByte: case T::hvtChar: return Order(a[0], b[0]);
    case T::hvtInt8: return Order(static_cast<int8_t>(a[0]), static_cast<int8_t>(b[0]));
    case T::hvtWord16: case T::hvtWideChar: return Order(GetU16(a), GetU16(b));
    case T::hvtInt16: return Order(static_cast<int16_t>(GetU16(a)), static_cast<int16_t>(GetU16(b)));
    case T::hvtWord32: case T::hvtAutoInc: case T::hvtRecRev: return Order(GetU32(a), GetU32(b));
    case T::hvtInt32: case T::hvtDate: case T::hvtTime: return Order(GetI32(a), GetI32(b));
    // These types are stored as whole units of 1/10000, so integer order is also numeric order.
    case T::hvtInt64: case T::hvtCurrency: case T::hvtBCD:
      return Order(static_cast<int64_t>(GetU64(a)), static_cast<int64_t>(GetU64(b)));
    case T::hvtSingle: {
      float x, y;
      std::memcpy(&x, a, 4);
      std::memcpy(&y, b, 4);
      return Order(x, y);
    }
    case T::hvtDouble: case T::hvtDateTime: {
      double x, y;
      std::memcpy(&x, a, 8);
      std::memcpy(&y, b, 8);
      return Order(x, y);
    }
    case T::hvtExtended: return Order(ExtendedToDouble(a), ExtendedToDouble(b));
    case T::hvtShortString:
      // The length byte is capped at the room behind it: in a field of length 11, a stored 200
      // counts as 10 characters and the read stays inside the field.
      return Chars(a + 1, std::min<size_t>(a[0], static_cast<size_t>(length - 1)), b + 1,
                   std::min<size_t>(b[0], static_cast<size_t>(length - 1)), ignore_case);
    case T::hvtNullString:
      return Chars(a, ZeroEnded(a, static_cast<size_t>(length)), b, ZeroEnded(b, static_cast<size_t>(length)),
                   ignore_case);
    case T::hvtWideString: {
      size_t units = static_cast<size_t>(length) / 2;
      size_t na = WideZeroEnded(a, units), nb = WideZeroEnded(b, units);
      for (size_t i = 0; i < std::min(na, nb); ++i) {
        char16_t x = GetU16(a + 2 * i), y = GetU16(b + 2 * i);
        // Only units below 128 are folded, since toupper is not defined for values beyond an
        // unsigned char.
        if (ignore_case && x < 128) x = static_cast<char16_t>(std::toupper(x));
        if (ignore_case && y < 128) y = static_cast<char16_t>(std::toupper(y));
        if (x != y) return x < y ? -1 : 1;
      }
      return Order(na, nb);
    }
    case T::hvtFmtBCD: return PackedDecimals(a, b, length);
    default: {
      int order = std::memcmp(a, b, static_cast<size_t>(length));
      return order < 0 ? -1 : (order > 0 ? 1 : 0);
    }
  }
}

}  // namespace halvo
