/*
 * Converts packed decimal values to and from text, doubles and 64-bit currency, and compares them.
 * Input is cut into a string of integer digits and a string of fraction digits, which Make packs
 * into nibbles; Split takes a value apart into the same two strings, so conversions and comparison
 * work on characters. Split relies on the precision, scale and nibbles being in range, so a value
 * read from outside has to pass BcdIsValid first.
 */
#include "platform/db/bcd.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/db/database_error.h"

namespace halvo {

namespace {

// Even positions sit in the high nibble: digit 3 is the low nibble of Fraction[1].
int DigitAt(const TBcd& v, int i) {
  uint8_t b = v.Fraction[i / 2];
  return (i % 2 == 0) ? (b >> 4) : (b & 0x0F);
}

// Keeps the neighbouring digit in the shared byte. d must be 0..9, as it is not masked.
void SetDigit(TBcd& v, int i, int d) {
  uint8_t& b = v.Fraction[i / 2];
  b = (i % 2 == 0) ? static_cast<uint8_t>((b & 0x0F) | (d << 4)) : static_cast<uint8_t>((b & 0xF0) | d);
}

// The value as integer digits and fraction digits without redundant zeros.
void Split(const TBcd& v, std::string& whole, std::string& frac) {
  // With Precision 5, Scale 2 and digits 01230, the first three digits give whole "12" and the
  // rest give frac "3".
  int intDigits = v.Precision - v.Scale();
  whole.clear();
  frac.clear();
  for (int i = 0; i < v.Precision; ++i) {
    char c = static_cast<char>('0' + DigitAt(v, i));
    if (i < intDigits) {
      // Zeros are skipped until the first other digit, so 100 keeps its zeros and a zero value
      // yields two empty strings.
      if (!whole.empty() || c != '0') whole += c;
    } else {
      frac += c;
    }
  }
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
}

TBcd Make(const std::string& whole, const std::string& frac, bool negative) {
  // Precision must be at least 1, so an empty integer part becomes one "0". That digit counts
  // towards the 64, which keeps the scale at 63 or less, within its six bits.
  std::string w = whole.empty() ? std::string("0") : whole;
  if (w.size() + frac.size() > kMaxBcdDigits) throw EDatabaseError("BCD overflow");
  TBcd r;
  r.Precision = static_cast<uint8_t>(w.size() + frac.size());
  r.SignSpecialPlaces = static_cast<uint8_t>(frac.size());
  std::string digits = w + frac;
  for (size_t i = 0; i < digits.size(); ++i) SetDigit(r, static_cast<int>(i), digits[i] - '0');
  // Zero never gets the sign bit, so "-0.00" is stored as plain zero.
  bool zero = digits.find_first_not_of('0') == std::string::npos;
  if (negative && !zero) r.SignSpecialPlaces |= 0x80;
  return r;
}

}  // namespace

TBcd StrToBcd(std::string_view text) {
  auto invalid = [&] { return EDatabaseError("'" + std::string(text) + "' is not a valid BCD value"); };
  size_t p = 0;
  while (p < text.size() && text[p] == ' ') ++p;
  bool negative = false;
  if (p < text.size() && (text[p] == '-' || text[p] == '+')) negative = text[p++] == '-';
  std::string whole, frac;
  // seenDigit rejects a lone sign or point, while ".5" and "5." pass.
  bool seenPoint = false, seenDigit = false;
  for (; p < text.size(); ++p) {
    char c = text[p];
    if (c >= '0' && c <= '9') {
      seenDigit = true;
      // Leading zeros are dropped here and do not count towards the digit limit: "007" gives "7".
      if (seenPoint) {
        frac += c;
      } else if (!whole.empty() || c != '0') {
        whole += c;
      }
    } else if ((c == '.' || c == ',') && !seenPoint) {
      seenPoint = true;
    } else if (c == ' ') {
      while (p < text.size() && text[p] == ' ') ++p;
      // Spaces may end the text but not divide it, so "1 2" is invalid.
      if (p != text.size()) throw invalid();
      break;
    } else {
      throw invalid();
    }
  }
  if (!seenDigit) throw invalid();
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  if (whole.size() + frac.size() > kMaxBcdDigits) throw invalid();
  return Make(whole, frac, negative);
}

std::string BcdToStr(const TBcd& value) {
  std::string whole, frac;
  Split(value, whole, frac);
  if (whole.empty()) whole = "0";
  std::string r;
  // The sign is left out for zero even if the sign bit is set.
  if (value.Negative() && (whole != "0" || !frac.empty())) r = "-";
  r += whole;
  if (!frac.empty()) r += "." + frac;
  return r;
}

TBcd DoubleToBcd(double value) {
  if (!std::isfinite(value)) throw EDatabaseError("Invalid BCD value");
  char buf[64];
  // Fifteen significant digits are what a double carries reliably.
  std::snprintf(buf, sizeof buf, "%.15g", value);
  std::string s = buf;
  size_t e = s.find('e');
  if (e == std::string::npos) return StrToBcd(s);
  // Expand the exponent form into plain digits.
  int exponent = std::stoi(s.substr(e + 1));
  std::string mant = s.substr(0, e);
  bool negative = !mant.empty() && mant[0] == '-';
  if (negative) mant.erase(0, 1);
  size_t point = mant.find('.');
  std::string digits = mant;
  // intLen is where the point falls among the digits. For 1.25e+20 it is 1 + 20 = 21, so "125"
  // gets 18 zeros; for 1.25e-07 it is -6, so six zeros precede "125" in the fraction.
  int intLen = static_cast<int>(point == std::string::npos ? mant.size() : point);
  if (point != std::string::npos) digits.erase(point, 1);
  intLen += exponent;
  std::string whole, frac;
  if (intLen <= 0) {
    frac = std::string(-intLen, '0') + digits;
  } else if (intLen >= static_cast<int>(digits.size())) {
    whole = digits + std::string(intLen - digits.size(), '0');
  } else {
    whole = digits.substr(0, intLen);
    frac = digits.substr(intLen);
  }
  if (frac.size() > kMaxBcdDigits) frac.resize(kMaxBcdDigits);
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  size_t nz = whole.find_first_not_of('0');
  whole = nz == std::string::npos ? std::string() : whole.substr(nz);
  if (whole.size() + frac.size() > kMaxBcdDigits) {
    // Integer digits cannot be dropped without changing the magnitude: 1e+70 needs 71 of them and
    // raises.
    if (whole.size() > kMaxBcdDigits) throw EDatabaseError("BCD overflow");
    frac.resize(kMaxBcdDigits - whole.size());
  }
  return Make(whole, frac, negative);
}

double BcdToDouble(const TBcd& value) { return std::strtod(BcdToStr(value).c_str(), nullptr); }

TBcd CurrencyToBcd(int64_t currency) {
  bool negative = currency < 0;
  // Negating as unsigned gives the lowest int64_t its magnitude, which a signed negation would
  // overflow.
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(currency) : static_cast<uint64_t>(currency);
  std::string digits = std::to_string(magnitude);
  // Five digits guarantee one before the point: 5 becomes "00005" and so 0.0005.
  if (digits.size() < 5) digits = std::string(5 - digits.size(), '0') + digits;
  std::string whole = digits.substr(0, digits.size() - 4);
  std::string frac = digits.substr(digits.size() - 4);
  size_t nz = whole.find_first_not_of('0');
  whole = nz == std::string::npos ? std::string() : whole.substr(nz);
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  return Make(whole, frac, negative);
}

int64_t BcdToCurrency(const TBcd& value) {
  std::string whole, frac;
  Split(value, whole, frac);
  // The fifth fraction digit decides the rounding: 1.23455 gives digits 12345, then 12346.
  frac.resize(std::max<size_t>(frac.size(), 5), '0');
  bool roundUp = frac[4] >= '5';
  std::string digits = whole + frac.substr(0, 4);
  unsigned __int128 m = 0;
  for (char c : digits) {
    m = m * 10 + static_cast<unsigned>(c - '0');
    // Checking after each digit stops a 64-digit value from overflowing m. The bound is one above
    // the maximum because the lowest int64_t has that magnitude.
    if (m > static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max()) + 1)
      throw EDatabaseError("BCD overflow");
  }
  // Rounding the magnitude before applying the sign moves halves away from zero: -0.00005 becomes
  // -1 unit.
  if (roundUp) ++m;
  unsigned __int128 limit = static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max());
  if (value.Negative()) {
    if (m > limit + 1) throw EDatabaseError("BCD overflow");
    return static_cast<int64_t>(0 - static_cast<uint64_t>(m));
  }
  if (m > limit) throw EDatabaseError("BCD overflow");
  return static_cast<int64_t>(m);
}

int BcdCompare(const TBcd& a, const TBcd& b) {
  std::string aw, af, bw, bf;
  Split(a, aw, af);
  Split(b, bw, bf);
  bool aZero = aw.empty() && af.empty(), bZero = bw.empty() && bf.empty();
  // Zero counts as non-negative whatever its sign bit says.
  bool aNeg = a.Negative() && !aZero, bNeg = b.Negative() && !bZero;
  if (aNeg != bNeg) return aNeg ? -1 : 1;
  int magnitude = 0;
  // Without leading zeros the longer integer part is the larger number; at equal length, text
  // order is numeric order.
  if (aw.size() != bw.size()) {
    magnitude = aw.size() < bw.size() ? -1 : 1;
  } else if (int c = aw.compare(bw); c != 0) {
    magnitude = c < 0 ? -1 : 1;
  } else {
    size_t n = std::max(af.size(), bf.size());
    af.resize(n, '0');
    bf.resize(n, '0');
    int d = af.compare(bf);
    magnitude = d < 0 ? -1 : (d > 0 ? 1 : 0);
  }
  return aNeg ? -magnitude : magnitude;
}

bool BcdIsValid(const TBcd& value) {
  // The precision is checked first because it bounds the digit loop, and Fraction holds 64 digits.
  if (value.Precision < 1 || value.Precision > kMaxBcdDigits) return false;
  if (value.Scale() > value.Precision) return false;
  for (int i = 0; i < value.Precision; ++i) {
    if (DigitAt(value, i) > 9) return false;
  }
  return true;
}

}  // namespace halvo
