/*
 * Converts integers, doubles and currency to and from text. The readers trim blanks, take off the
 * sign, parse the magnitude and require every remaining character to be used. Currency text of
 * plain digits is computed in integers; other forms go through TryStrToFloat and TryFloatToCurr.
 * On failure the Try functions return false and leave the output untouched, which StrToInt64,
 * StrToInt and StrToFloat turn into EConvertError.
 */
#include "platform/number_text.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "platform/exception.h"
#include "platform/text.h"

namespace halvo {

namespace {

// An unsigned from_chars accepts no sign, so a second one, as in "+-5", fails here. Overflow of 64
// bits and leftover characters fail as well.
bool ParseUnsigned(std::string_view digits, int base, uint64_t& out) {
  if (digits.empty()) return false;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out, base);
  return ec == std::errc() && end == digits.data() + digits.size();
}

// Formats a finite, non-zero value with the fewest significant digits that read back exactly
// (at most 17); numbers that need no more than 15 come out as the 15-digit general form would.
std::string General(double value, char separator) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view s(buf, ec == std::errc() ? static_cast<size_t>(end - buf) : 0);
  const bool negative = !s.empty() && s[0] == '-';
  if (negative) s.remove_prefix(1);
  const size_t e = s.find('e');
  std::string mantissa;
  mantissa += s[0];
  // The scientific form has one digit, then a point only if more digits follow: 1.5e-07 gives
  // mantissa "15" and exponent -7, while 1e+20 has nothing to append.
  if (e > 2) mantissa.append(s.substr(2, e - 2));
  int exponent = 0;
  std::string_view exp_text = s.substr(e + 1);
  // from_chars reads a minus sign but refuses a plus.
  if (!exp_text.empty() && exp_text[0] == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  while (mantissa.size() > 1 && mantissa.back() == '0') mantissa.pop_back();

  std::string out = negative ? "-" : "";
  const int n = static_cast<int>(mantissa.size());
  // Exponent form is used from 1E15 up and below 0.00001: exponent -5 still prints as 0.00001,
  // exponent -6 as 1E-6.
  if (exponent >= 15 || exponent < -5) {
    out += mantissa[0];
    if (n > 1) {
      out += separator;
      out.append(mantissa, 1);
    }
    out += 'E';
    out += std::to_string(exponent);
  } else if (exponent < 0) {
    out += '0';
    out += separator;
    // For 0.0015 the mantissa is "15" and the exponent -3, so two zeros go between the separator
    // and the digits.
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out += mantissa;
  } else if (exponent + 1 >= n) {
    // A whole number: 1500 has mantissa "15" and exponent 3, so 3 + 1 - 2 = 2 zeros are put back.
    out += mantissa;
    out.append(static_cast<size_t>(exponent + 1 - n), '0');
  } else {
    out.append(mantissa, 0, static_cast<size_t>(exponent + 1));
    out += separator;
    out.append(mantissa, static_cast<size_t>(exponent + 1));
  }
  return out;
}

}  // namespace

std::string IntToStr(int64_t value) { return std::to_string(value); }

bool TryStrToInt64(std::string_view text, int64_t& value) {
  std::string_view s = Trim(text);
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // The sign comes before the prefix, so "-$FF" is -255.
  int base = 10;
  if (!s.empty() && s[0] == '$') {
    base = 16;
    s.remove_prefix(1);
  } else if (s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  uint64_t magnitude;
  if (!ParseUnsigned(s, base, magnitude)) return false;
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (negative) {
    if (magnitude > kMax + 1) return false;
    // 2^63 is allowed only after a minus; it cannot be held as a positive int64 and then negated,
    // so the minimum is given directly.
    value = magnitude == kMax + 1 ? std::numeric_limits<int64_t>::min()
                                  : -static_cast<int64_t>(magnitude);
  } else {
    if (magnitude > kMax) return false;
    value = static_cast<int64_t>(magnitude);
  }
  return true;
}

bool TryStrToInt(std::string_view text, int32_t& value) {
  int64_t v;
  // Parsing in 64 bits first means "$FFFFFFFF" is 4294967295 and is refused, not wrapped to -1.
  if (!TryStrToInt64(text, v) || v < std::numeric_limits<int32_t>::min() ||
      v > std::numeric_limits<int32_t>::max()) {
    return false;
  }
  value = static_cast<int32_t>(v);
  return true;
}

int64_t StrToInt64(std::string_view text) {
  int64_t v;
  if (!TryStrToInt64(text, v)) throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
  return v;
}

int32_t StrToInt(std::string_view text) {
  int32_t v;
  if (!TryStrToInt(text, v)) throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
  return v;
}

std::string FloatToStr(double value, const TFormatSettings& settings) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  if (value == 0) return "0";
  return General(value, settings.DecimalSeparator);
}

bool TryStrToFloat(std::string_view text, double& value, const TFormatSettings& settings) {
  std::string s(Trim(text));
  if (s.empty()) return false;
  if (settings.DecimalSeparator != '.') {
    // from_chars knows only the point. With a comma as separator, "1,5" becomes "1.5"; a point in
    // the input is refused, and a second comma stops the parse early and fails.
    if (s.find('.') != std::string::npos) return false;
    size_t p = s.find(settings.DecimalSeparator);
    if (p != std::string::npos) s[p] = '.';
  }
  const std::string upper = UpperCase(s);
  if (upper == "NAN") {
    value = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  if (upper == "INF" || upper == "+INF" || upper == "-INF") {
    value = upper[0] == '-' ? -std::numeric_limits<double>::infinity()
                            : std::numeric_limits<double>::infinity();
    return true;
  }
  const char* begin = s.data();
  const char* end = s.data() + s.size();
  bool negative = false;
  if (*begin == '+' || *begin == '-') negative = *begin++ == '-';
  // Keeps out a second sign and the words from_chars itself would take, such as "infinity".
  if (begin == end || !(std::isdigit(static_cast<unsigned char>(*begin)) || *begin == '.')) {
    return false;
  }
  double v;
  auto [stop, ec] = std::from_chars(begin, end, v, std::chars_format::general);
  // Out-of-range magnitudes are refused rather than turned into infinity or zero.
  if (ec != std::errc() || stop != end) return false;
  value = negative ? -v : v;
  return true;
}

double StrToFloat(std::string_view text, const TFormatSettings& settings) {
  double v;
  if (!TryStrToFloat(text, v, settings)) {
    throw EConvertError("'" + std::string(text) + "' is not a valid floating point value");
  }
  return v;
}

std::string CurrToStr(int64_t units, const TFormatSettings& settings) {
  const bool negative = units < 0;
  // Magnitude in unsigned arithmetic so that the most negative value has one too.
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(units) : static_cast<uint64_t>(units);
  std::string out = negative ? "-" : "";
  out += std::to_string(magnitude / kCurrencyScale);
  uint64_t fraction = magnitude % kCurrencyScale;
  if (fraction != 0) {
    // Adding the scale keeps the leading zeros: 10500 units leave fraction 500, which becomes
    // 10500 and then "0500", and trimming gives "1.05". The fraction is not zero, so some digit
    // stops the trimming.
    std::string digits = std::to_string(fraction + kCurrencyScale).substr(1);
    while (digits.back() == '0') digits.pop_back();
    out += settings.DecimalSeparator;
    out += digits;
  }
  return out;
}

bool TryFloatToCurr(double value, int64_t& units) {
  if (!std::isfinite(value)) return false;
  const double scaled = std::round(value * kCurrencyScale);
  // 2^63 is exactly representable; anything at or beyond it does not fit.
  if (scaled >= 9223372036854775808.0 || scaled < -9223372036854775808.0) return false;
  units = static_cast<int64_t>(scaled);
  return true;
}

bool TryStrToCurr(std::string_view text, int64_t& units, const TFormatSettings& settings) {
  std::string_view s = Trim(text);
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  const size_t sep = s.find(settings.DecimalSeparator);
  std::string_view whole = s.substr(0, sep);
  std::string_view fraction = sep == std::string_view::npos ? std::string_view() : s.substr(sep + 1);
  // Digits on one side of the separator are enough: "5." and ".5" are both plain, a lone separator
  // is not.
  bool plain = !(whole.empty() && fraction.empty());
  for (char c : whole) plain = plain && std::isdigit(static_cast<unsigned char>(c));
  for (char c : fraction) plain = plain && std::isdigit(static_cast<unsigned char>(c));
  if (!plain) {
    // Exponent forms go through the double; they are rare and need no exactness beyond it.
    double v;
    return TryStrToFloat(text, v, settings) && TryFloatToCurr(v, units);
  }
  // Exact decimal arithmetic in unsigned 64 bits with overflow checks.
  uint64_t magnitude = 0;
  auto push = [&magnitude](unsigned digit) {
    // Tests before multiplying whether magnitude * 10 + digit still fits.
    if (magnitude > (std::numeric_limits<uint64_t>::max() - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
    return true;
  };
  for (char c : whole) {
    if (!push(static_cast<unsigned>(c - '0'))) return false;
  }
  for (size_t i = 0; i < 4; ++i) {
    // Exactly four decimals are pushed, padded with zeros, which scales the number by 10000: "1.5"
    // becomes 15000.
    if (!push(i < fraction.size() ? static_cast<unsigned>(fraction[i] - '0') : 0)) return false;
  }
  // The fifth digit alone settles the rounding, and on the magnitude it goes away from zero:
  // "-1.00005" becomes -10001.
  if (fraction.size() > 4 && fraction[4] >= '5') {
    if (magnitude == std::numeric_limits<uint64_t>::max()) return false;
    ++magnitude;
  }
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (negative) {
    if (magnitude > kMax + 1) return false;
    // Negating in unsigned arithmetic also yields the minimum from 2^63.
    units = static_cast<int64_t>(0 - magnitude);
  } else {
    if (magnitude > kMax) return false;
    units = static_cast<int64_t>(magnitude);
  }
  return true;
}

}  // namespace halvo
