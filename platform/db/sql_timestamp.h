// Date and time of day as separate parts, the way SQL time-stamp columns hold them.
//
// Layout (16 bytes, kept as is in records): Year int16, Month, Day, Hour, Minute, Second uint16 each,
// Fractions uint32 (milliseconds), all in host (little-endian) order.
#pragma once

#include <cstdint>
#include <string>

namespace halvo {

struct TSQLTimeStamp {
  int16_t Year = 0;
  uint16_t Month = 0;
  uint16_t Day = 0;
  uint16_t Hour = 0;
  uint16_t Minute = 0;
  uint16_t Second = 0;
  uint32_t Fractions = 0;

  bool operator==(const TSQLTimeStamp&) const = default;
};
static_assert(sizeof(TSQLTimeStamp) == 16);

// A date-time number counts days since 1899-12-30; its fraction is the time of day.
double SQLTimeStampToDateTime(const TSQLTimeStamp& value);
TSQLTimeStamp DateTimeToSQLTimeStamp(double dateTime);
// Checks the ranges of every part (year 1..9999, month 1..12, day within the month, hour < 24, ...).
// The all-zero value, meaning "no date", is valid too.
bool SQLTimeStampIsValid(const TSQLTimeStamp& value);
// "YYYY-MM-DD hh:mm:ss" with ".fff" when Fractions is not 0.
std::string SQLTimeStampToStr(const TSQLTimeStamp& value);
// Parses the form SQLTimeStampToStr writes, the time part optional; raises EDatabaseError otherwise.
TSQLTimeStamp StrToSQLTimeStamp(const std::string& text);
// Chronological order: -1, 0 or 1.
int SQLTimeStampCompare(const TSQLTimeStamp& a, const TSQLTimeStamp& b);

}  // namespace halvo
