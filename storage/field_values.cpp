/*
 * Converts numbers and decimal text to the byte forms stored in records and back. The functions
 * that store dates and times share Split, which separates whole days from rounded milliseconds,
 * and differ in which part they keep. BCD values held as 64-bit integers go through
 * CurrencyToStored after rounding and so meet the same range check, while packed BCD works on text
 * digit by digit without passing through a floating-point number.
 */
#include "storage/field_values.h"

#include <cmath>
#include <cstring>

#include "storage/engine_error.h"

namespace halvo {

namespace {
constexpr double kMsPerDay = 86400000.0;

// Splits a date-time number into whole days and milliseconds of the day, rounded to whole ms.
void Split(double date_time, int64_t& days, int64_t& ms) {
  // Truncation goes toward zero and the fraction loses its sign, because a negative date-time
  // still carries its time as a positive amount: -1.25 splits into day -1 and 21600000 ms.
  double whole = std::trunc(date_time);
  double fraction = std::fabs(date_time - whole);
  days = static_cast<int64_t>(whole);
  ms = std::llround(fraction * kMsPerDay);
  if (ms >= static_cast<int64_t>(kMsPerDay)) {  // rounding reached the next day
    ms -= static_cast<int64_t>(kMsPerDay);
    days += date_time < 0 ? -1 : 1;
  }
}
}  // namespace

int32_t DateToDayNumber(double date_time) {
  int64_t days, ms;
  Split(date_time, days, ms);
  return static_cast<int32_t>(kDayNumberOf18991230 + days);
}

double DayNumberToDate(int32_t day_number) { return static_cast<double>(day_number) - kDayNumberOf18991230; }

int32_t TimeToMilliseconds(double date_time) {
  int64_t days, ms;
  Split(date_time, days, ms);
  return static_cast<int32_t>(ms);
}

double MillisecondsToTime(int32_t milliseconds) { return milliseconds / kMsPerDay; }

double DateTimeToStored(double date_time) {
  int64_t days, ms;
  Split(date_time, days, ms);
  return static_cast<double>(kDayNumberOf18991230 + days) * kMsPerDay + static_cast<double>(ms);
}

double StoredToDateTime(double stored) {
  double day_number = std::floor(stored / kMsPerDay);
  double ms = stored - day_number * kMsPerDay;
  // For day 693593 at 21600000 ms the date is -1 and the time 0.25, giving -1.25, the form that
  // Split takes apart.
  double date = day_number - kDayNumberOf18991230;
  double time = ms / kMsPerDay;
  // A date before 1899-12-30 carries its time of day as a positive fraction of a negative number.
  return date < 0 ? date - time : date + time;
}

int64_t CurrencyToStored(double value) {
  double scaled = std::round(value * 10000.0);
  // Written as a negated less-than so that NaN, which fails every ordered comparison, is refused
  // too. The bound is 2^63, which keeps the cast below within 64 bits.
  if (!(std::fabs(scaled) < 9.2233720368547758e18)) throw EhvBaseException(hverr::kOutOfRange);
  return static_cast<int64_t>(scaled);
}

int64_t BcdToStored(double value, int decimals) {
  double factor = std::pow(10.0, decimals);
  // With 2 decimals, 1.23456 becomes 1.23 and is stored as 12300; the scale stays 10000 whatever
  // the decimals.
  return CurrencyToStored(std::round(value * factor) / factor);
}

double StoredToCurrency(int64_t stored) { return static_cast<double>(stored) / 10000.0; }

void DoubleToExtended(double value, uint8_t out[10]) {
  std::memset(out, 0, 10);
  uint64_t bits;
  std::memcpy(&bits, &value, 8);
  uint16_t sign = static_cast<uint16_t>((bits >> 63) << 15);
  int exponent = static_cast<int>((bits >> 52) & 0x7FF);
  uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
  uint64_t mantissa;
  uint16_t exponent80;
  if (exponent == 0 && fraction == 0) {
    mantissa = 0;
    exponent80 = 0;
  } else if (exponent == 0x7FF) {
    mantissa = (uint64_t{1} << 63) | (fraction << 11);
    exponent80 = 0x7FFF;
  } else if (exponent == 0) {  // subnormal double: normalise
    // The leading one is moved up to bit 52 and the exponent lowered by the same count. The
    // smallest double, 2^-1074, shifts 52 times and gets exponent 15309, which is -1074 once the
    // bias of 16383 is taken off.
    int shift = 0;
    while (!(fraction & (uint64_t{1} << 52))) {
      fraction <<= 1;
      ++shift;
    }
    mantissa = fraction << 11;
    exponent80 = static_cast<uint16_t>(1 - 1023 - shift + 16383);
  } else {
    // A double leaves its leading one implicit, but this format stores it as bit 63: 1.0 becomes
    // mantissa 2^63 with exponent 16383.
    mantissa = (uint64_t{1} << 63) | (fraction << 11);
    exponent80 = static_cast<uint16_t>(exponent - 1023 + 16383);
  }
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(mantissa >> (8 * i));
  uint16_t top = sign | exponent80;
  out[8] = static_cast<uint8_t>(top);
  out[9] = static_cast<uint8_t>(top >> 8);
}

double ExtendedToDouble(const uint8_t in[10]) {
  uint64_t mantissa = 0;
  for (int i = 0; i < 8; ++i) mantissa |= static_cast<uint64_t>(in[i]) << (8 * i);
  uint16_t top = static_cast<uint16_t>(in[8] | (in[9] << 8));
  bool negative = top & 0x8000;
  int exponent = top & 0x7FFF;
  double value;
  if (exponent == 0 && mantissa == 0) {
    value = 0;
  } else if (exponent == 0x7FFF) {
    value = (mantissa << 1) == 0 ? INFINITY : NAN;
  } else {
    // The mantissa is read as a 64-bit integer, hence the extra 63 taken off the exponent. Bits
    // beyond a double's 53 are rounded away.
    value = std::ldexp(static_cast<double>(mantissa), exponent - 16383 - 63);
  }
  return negative ? -value : value;
}

std::vector<uint8_t> PackFmtBcd(const std::string& value, int units, int decimals) {
  bool negative = false;
  std::string integer, fraction;
  size_t i = 0;
  if (i < value.size() && (value[i] == '-' || value[i] == '+')) negative = value[i++] == '-';
  for (; i < value.size() && value[i] != '.'; ++i) {
    if (value[i] < '0' || value[i] > '9') throw EhvBaseException(hverr::kOutOfRange, "Invalid BCD value");
    integer += value[i];
  }
  if (i < value.size()) ++i;
  for (; i < value.size(); ++i) {
    if (value[i] < '0' || value[i] > '9') throw EhvBaseException(hverr::kOutOfRange, "Invalid BCD value");
    fraction += value[i];
  }
  size_t lead = integer.find_first_not_of('0');
  integer = lead == std::string::npos ? "" : integer.substr(lead);
  int integer_places = units - decimals;
  // Decimals above units fail here as well, since the places are then negative and even an empty
  // integer part exceeds them.
  if (static_cast<int>(integer.size()) > integer_places) throw EhvBaseException(hverr::kOutOfRange, "BCD overflow");
  fraction.resize(static_cast<size_t>(decimals), '0');  // digits beyond the decimals are dropped
  // The text -12.345 in 6 units with 2 decimals gives the digits 001234 and the bytes 06 82 00 12
  // 34 in hex.
  std::string digits = std::string(static_cast<size_t>(integer_places) - integer.size(), '0') + integer + fraction;
  int digit_bytes = (units + 1) / 2;
  std::vector<uint8_t> out(static_cast<size_t>(digit_bytes) + 2, 0);
  out[0] = static_cast<uint8_t>(units);
  bool zero = digits.find_first_not_of('0') == std::string::npos;
  // A value that drops to zero loses its sign, so -0.001 with 2 decimals is stored as plain zero.
  out[1] = static_cast<uint8_t>((decimals & 0x3F) | (negative && !zero ? 0x80 : 0));
  // The last of the units places is the last nibble; an odd count leaves the first nibble unused.
  int offset = digit_bytes * 2 - units;
  for (int d = 0; d < units; ++d) {
    int nibble = offset + d;
    uint8_t v = static_cast<uint8_t>(digits[static_cast<size_t>(d)] - '0');
    out[2 + nibble / 2] |= nibble % 2 == 0 ? static_cast<uint8_t>(v << 4) : v;
  }
  return out;
}

std::string UnpackFmtBcd(const uint8_t* bytes, int length) {
  if (length < 2) throw EhvBaseException(hverr::kOutOfRange, "Invalid BCD value");
  int units = bytes[0];
  int decimals = bytes[1] & 0x3F;
  int digit_bytes = (units + 1) / 2;
  // The counts come from the stored bytes themselves, so they are checked against the length
  // before a digit is read.
  if (units > 64 || decimals > units || digit_bytes + 2 > length)
    throw EhvBaseException(hverr::kOutOfRange, "Invalid BCD value");
  int offset = digit_bytes * 2 - units;
  std::string digits;
  for (int d = 0; d < units; ++d) {
    int nibble = offset + d;
    uint8_t byte = bytes[2 + nibble / 2];
    int v = nibble % 2 == 0 ? byte >> 4 : byte & 0x0F;
    if (v > 9) throw EhvBaseException(hverr::kOutOfRange, "Invalid BCD value");
    digits += static_cast<char>('0' + v);
  }
  std::string integer = digits.substr(0, static_cast<size_t>(units - decimals));
  std::string fraction = digits.substr(static_cast<size_t>(units - decimals));
  size_t lead = integer.find_first_not_of('0');
  // One zero is kept before the point, so the digits 00050 with 2 decimals read as 0.50.
  integer = lead == std::string::npos ? "0" : integer.substr(lead);
  std::string text = integer;
  if (!fraction.empty()) text += "." + fraction;
  if ((bytes[1] & 0x80) && text.find_first_not_of("0.") != std::string::npos) text = "-" + text;
  return text;
}

}  // namespace halvo
