#include "platform/db/sql_timestamp.h"

#include <cmath>
#include <cstdio>
#include <tuple>

#include "platform/db/database_error.h"

namespace halvo {

namespace {

// Days from 1970-01-01 of a proleptic Gregorian date (the well-known civil calendar arithmetic).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

constexpr int64_t kDelta1899 = -25569;  // 1899-12-30 counted from 1970-01-01
constexpr int64_t kMsPerDay = 86400000;

unsigned DaysInMonth(int y, unsigned m) {
  static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

}  // namespace

double SQLTimeStampToDateTime(const TSQLTimeStamp& v) {
  if (v == TSQLTimeStamp{}) return 0;
  if (!SQLTimeStampIsValid(v)) throw EDatabaseError("Invalid time-stamp value");
  int64_t days = DaysFromCivil(v.Year, v.Month, v.Day) - kDelta1899;
  double time = (v.Hour * 3600000.0 + v.Minute * 60000.0 + v.Second * 1000.0 + v.Fractions) / kMsPerDay;
  // Negative date-times carry the time of day as a positive fraction away from zero.
  return days >= 0 ? days + time : days - time;
}

TSQLTimeStamp DateTimeToSQLTimeStamp(double dateTime) {
  if (!std::isfinite(dateTime) || std::fabs(dateTime) > 3e6) throw EDatabaseError("Invalid date-time value");
  int64_t totalMs = static_cast<int64_t>(std::llround(std::fabs(dateTime) * kMsPerDay));
  int64_t days = totalMs / kMsPerDay;
  int64_t ms = totalMs % kMsPerDay;
  if (dateTime < 0) days = -days;
  int64_t y;
  unsigned m, d;
  CivilFromDays(days + kDelta1899, y, m, d);
  TSQLTimeStamp r;
  r.Year = static_cast<int16_t>(y);
  r.Month = static_cast<uint16_t>(m);
  r.Day = static_cast<uint16_t>(d);
  r.Hour = static_cast<uint16_t>(ms / 3600000);
  r.Minute = static_cast<uint16_t>(ms / 60000 % 60);
  r.Second = static_cast<uint16_t>(ms / 1000 % 60);
  r.Fractions = static_cast<uint32_t>(ms % 1000);
  return r;
}

bool SQLTimeStampIsValid(const TSQLTimeStamp& v) {
  if (v == TSQLTimeStamp{}) return true;
  if (v.Month < 1 || v.Month > 12 || v.Day < 1) return false;
  if (v.Day > DaysInMonth(v.Year, v.Month)) return false;
  return v.Hour < 24 && v.Minute < 60 && v.Second < 60 && v.Fractions < 1000;
}

std::string SQLTimeStampToStr(const TSQLTimeStamp& v) {
  char buf[48];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02u:%02u:%02u", v.Year, v.Month, v.Day, v.Hour,
                        v.Minute, v.Second);
  if (v.Fractions != 0) std::snprintf(buf + n, sizeof buf - n, ".%03u", v.Fractions);
  return buf;
}

TSQLTimeStamp StrToSQLTimeStamp(const std::string& text) {
  int y = 0;
  unsigned mo = 0, d = 0, h = 0, mi = 0, s = 0, f = 0;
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
  auto key = [](const TSQLTimeStamp& v) {
    return std::make_tuple(v.Year, v.Month, v.Day, v.Hour, v.Minute, v.Second, v.Fractions);
  };
  return key(a) < key(b) ? -1 : (key(b) < key(a) ? 1 : 0);
}

}  // namespace halvo
