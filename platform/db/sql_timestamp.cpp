/*
 * Converts SQL time-stamps to and from date-time numbers and text, and validates and orders them.
 * SQLTimeStampIsValid is the shared gate: the conversion to a number and the text parser both pass
 * through it, while formatting and comparison take any value. The all-zero stamp is let through
 * everywhere as "no date".
 */
#include "platform/db/sql_timestamp.h"

#include <cmath>
#include <cstdio>
#include <tuple>

#include "platform/date_time.h"
#include "platform/db/database_error.h"

namespace halvo {

double SQLTimeStampToDateTime(const TSQLTimeStamp& v) {
  // "No date" becomes 0, the same number as midnight on 1899-12-30, so converting back gives that
  // date and not the all-zero stamp.
  if (v == TSQLTimeStamp{}) return 0;
  TDateTime date, time;
  if (!SQLTimeStampIsValid(v) || !TryEncodeDate(v.Year, v.Month, v.Day, date) ||
      !TryEncodeTime(v.Hour, v.Minute, v.Second, static_cast<int>(v.Fractions), time))
    throw EDatabaseError("Invalid time-stamp value");
  return ComposeDateTime(date, time);
}

TSQLTimeStamp DateTimeToSQLTimeStamp(double dateTime) {
  TDecodedDateTime d;
  if (!std::isfinite(dateTime) || !TryDecodeDateTime(dateTime, d)) throw EDatabaseError("Invalid date-time value");
  TSQLTimeStamp r;
  r.Year = static_cast<int16_t>(d.Year);
  r.Month = static_cast<uint16_t>(d.Month);
  r.Day = static_cast<uint16_t>(d.Day);
  r.Hour = static_cast<uint16_t>(d.Hour);
  r.Minute = static_cast<uint16_t>(d.Minute);
  r.Second = static_cast<uint16_t>(d.Second);
  r.Fractions = static_cast<uint32_t>(d.MilliSecond);
  return r;
}

bool SQLTimeStampIsValid(const TSQLTimeStamp& v) {
  if (v == TSQLTimeStamp{}) return true;
  if (v.Month < 1 || v.Month > 12 || v.Day < 1) return false;
  // The month and year tests come first, so DaysInMonth is asked only about a real month. A time
  // with a zero date has already failed on Month 0.
  if (v.Year < 1 || v.Year > 9999 || v.Day > DaysInMonth(v.Year, v.Month)) return false;
  return v.Hour < 24 && v.Minute < 60 && v.Second < 60 && v.Fractions < 1000;
}

std::string SQLTimeStampToStr(const TSQLTimeStamp& v) {
  // Fits the widest values: 36 characters up to the seconds with a year of -32768 and five-digit
  // parts, 11 for the fraction, and the terminator make 48.
  char buf[48];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02u:%02u:%02u", v.Year, v.Month, v.Day, v.Hour,
                        v.Minute, v.Second);
  if (v.Fractions != 0) std::snprintf(buf + n, sizeof buf - n, ".%03u", v.Fractions);
  return buf;
}

TSQLTimeStamp StrToSQLTimeStamp(const std::string& text) {
  int y = 0;
  unsigned mo = 0, d = 0, h = 0, mi = 0, s = 0, f = 0;
  // Each %n records how far the text matched and is not counted in n. "2024-05-06" gives n 3 and
  // consumed 10, its full length; "2024-05-06 07:08" gives n 5 and is refused, and trailing text
  // makes consumed fall short of the size.
  int consumed = 0;
  int n = std::sscanf(text.c_str(), "%d-%u-%u%n %u:%u:%u%n.%u%n", &y, &mo, &d, &consumed, &h, &mi, &s,
                      &consumed, &f, &consumed);
  if ((n != 3 && n != 6 && n != 7) || consumed != static_cast<int>(text.size()) || y < -32768 || y > 32767)
    throw EDatabaseError("'" + text + "' is not a valid time-stamp value");
  TSQLTimeStamp r{static_cast<int16_t>(y),  static_cast<uint16_t>(mo), static_cast<uint16_t>(d),
                  static_cast<uint16_t>(h), static_cast<uint16_t>(mi), static_cast<uint16_t>(s), f};
  if (!SQLTimeStampIsValid(r)) throw EDatabaseError("'" + text + "' is not a valid time-stamp value");
  return r;
}

int SQLTimeStampCompare(const TSQLTimeStamp& a, const TSQLTimeStamp& b) {
  // Tuples compare from the year down, so the all-zero stamp sorts before every valid date.
  auto key = [](const TSQLTimeStamp& v) {
    return std::make_tuple(v.Year, v.Month, v.Day, v.Hour, v.Minute, v.Second, v.Fractions);
  };
  return key(a) < key(b) ? -1 : (key(b) < key(a) ? 1 : 0);
}

}  // namespace halvo
