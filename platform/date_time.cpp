/*
 * Converts between date-time doubles, calendar fields and text. Encoding and decoding go through a
 * day count from 1970, shifted by kUnixEpochDays, with the time of day handled as milliseconds.
 * Formatting decodes the value once and then walks the format string, calling itself for nested
 * short forms. Parsing moves a Scanner over the text, first through ScanDate and then ScanTime,
 * and joins the results with ComposeDateTime. The Try functions report failure by returning false,
 * while their plain counterparts raise EConvertError.
 */
#include "platform/date_time.h"

#include <time.h>

#include <cctype>
#include <cmath>

#include "platform/exception.h"
#include "platform/text.h"

namespace halvo {

namespace {

// Days from 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Years are counted from March here, so that a leap day falls at the very end; January and
  // February belong to the year before.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are moved down first to get the floor: year
  // -1 lies in era -1, not 0.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // With March as month 0, the formula gives the days before a month: April is month 1, and (153 +
  // 2) / 5 is 31.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 is the count from 0000-03-01 to 1970-01-01,
  // which therefore gives 0.
  return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil: it splits the day count into era, year of era, day of the
// March-based year and month, then returns to January-based years.
void CivilFromDays(int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // The corrections take out leap days before dividing by 365. For the last day of an era, 146096,
  // this is (146096 - 100 + 4 - 1) / 365 = 399, so it does not spill into year 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Turns the day of the year back into a March-based month: day 30 gives 152 / 153 = 0, March,
  // and day 31 gives 157 / 153 = 1, April.
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February were counted with the year before, so they get that year back.
  year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

constexpr int64_t kUnixEpochDays = 25569;  // 1970-01-01 as a date-time
constexpr int64_t kFirstDay = -693593;     // 0001-01-01
constexpr int64_t kLastDay = 2958465;      // 9999-12-31

std::string Pad(int value, int width) {
  std::string s = std::to_string(value);
  if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<size_t>(width) - s.size(), '0');
  return s;
}

bool StartsWithNoCase(std::string_view text, size_t at, std::string_view word) {
  // Needs at <= text.size(), as the subtraction is unsigned and would wrap around. The length test
  // also stops a shortened tail from being compared.
  return text.size() - at >= word.size() && SameText(text.substr(at, word.size()), word);
}

// Appends to out, so nested calls for short forms add their text in place. The format is read as
// runs of one letter, and the run's length picks the width or form.
void Format(std::string& out, std::string_view format, const TDecodedDateTime& t, TDateTime value,
            const TFormatSettings& settings, int depth) {
  // Nested short forms ("c" inside a format used for "c") cannot loop forever.
  if (depth > 2) return;
  // The whole format is searched beforehand because the hour usually comes before the marker: in
  // "h:nn ampm" the h must already know about the 12-hour clock.
  bool twelve = false;
  for (size_t i = 0; i + 4 <= format.size(); ++i) {
    if (StartsWithNoCase(format, i, "ampm")) twelve = true;
  }
  // Tells minutes from months for the letter m. In "hh:mm" the separator leaves it set, so mm
  // prints minutes; in "dd/mm" it is unset and mm prints the month.
  bool after_hour = false;
  size_t i = 0;
  while (i < format.size()) {
    const char c = format[i];
    const char lc = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c == '"' || c == '\'') {
      size_t close = format.find(c, i + 1);
      // A quote that is not closed takes the rest of the format as literal text.
      if (close == std::string_view::npos) close = format.size();
      out.append(format.substr(i + 1, close - i - 1));
      i = close + 1;
      continue;
    }
    // Case is ignored while counting, so "Mm" is one run of two.
    size_t run = 1;
    while (i + run < format.size() &&
           std::tolower(static_cast<unsigned char>(format[i + run])) == lc) {
      ++run;
    }
    switch (lc) {
      case 'y':
        // The year 2005 gives "2005" for three or more letters and "05" for one or two.
        out += run >= 3 ? Pad(t.Year, 4) : Pad(t.Year % 100, 2);
        after_hour = false;
        break;
      case 'm':
        if (after_hour) {
          out += Pad(t.Minute, run >= 2 ? 2 : 1);
        } else {
          out += Pad(t.Month, run >= 2 ? 2 : 1);
        }
        after_hour = false;
        break;
      case 'd':
        // Exactly five letters mean the short date; other runs print the day number.
        if (run == 5) {
          Format(out, settings.ShortDateFormat, t, value, settings, depth + 1);
        } else {
          out += Pad(t.Day, run >= 2 ? 2 : 1);
        }
        after_hour = false;
        break;
      case 'h': {
        int hour = t.Hour;
        if (twelve) {
          // Hours 0 and 12 both show as 12, and 13 shows as 1.
          hour %= 12;
          if (hour == 0) hour = 12;
        }
        out += Pad(hour, run >= 2 ? 2 : 1);
        after_hour = true;
        break;
      }
      case 'n':
        out += Pad(t.Minute, run >= 2 ? 2 : 1);
        after_hour = false;
        break;
      case 's':
        out += Pad(t.Second, run >= 2 ? 2 : 1);
        after_hour = false;
        break;
      case 'z':
        out += Pad(t.MilliSecond, run >= 3 ? 3 : 1);
        after_hour = false;
        break;
      case 'c':
        Format(out, settings.ShortDateFormat, t, value, settings, depth + 1);
        // At midnight to the millisecond the time is left out, along with the space before it.
        if (t.Hour || t.Minute || t.Second || t.MilliSecond) {
          out += ' ';
          Format(out, settings.LongTimeFormat, t, value, settings, depth + 1);
        }
        after_hour = false;
        break;
      case 't':
        Format(out, run >= 2 ? std::string_view(settings.LongTimeFormat) : "hh:nn", t, value,
               settings, depth + 1);
        after_hour = false;
        break;
      case 'a':
        if (StartsWithNoCase(format, i, "ampm")) {
          out += t.Hour < 12 ? settings.TimeAMString : settings.TimePMString;
          // The run counted just the letter a; the whole marker has to be stepped over.
          run = 4;
        } else {
          out.append(run, c);
        }
        after_hour = false;
        break;
      case '/':
        out.append(run, settings.DateSeparator);
        break;
      case ':':
        out.append(run, settings.TimeSeparator);
        break;
      default:
        out.append(run, c);
        // A space keeps the hour context, so "hh mm" still prints minutes, while other literal
        // characters end it.
        if (c != ' ') after_hour = false;
        break;
    }
    i += run;
  }
}

// A read position over text that the caller must keep alive. The Take methods move it when they
// match and leave it alone otherwise, so alternatives can be tried in turn.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}
  void SkipBlanks() {
    while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
  }
  bool AtEnd() const { return pos_ >= text_.size(); }
  bool Peek(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
  bool Take(char c) {
    if (!Peek(c)) return false;
    ++pos_;
    return true;
  }
  bool TakeWord(std::string_view word) {
    // An empty word would match anywhere, so an empty AM or PM setting must count as no match.
    if (word.empty() || !StartsWithNoCase(text_, pos_, word)) return false;
    pos_ += word.size();
    return true;
  }
  // Up to 9 digits; returns the digit count (0 when there is no digit).
  int Number(int& value) {
    int digits = 0;
    value = 0;
    // Nine digits, at most 999999999, fit an int. Further digits stay unread, and the caller then
    // meets a digit where it expects a separator or the end.
    while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_])) && digits < 9) {
      value = value * 10 + (text_[pos_] - '0');
      ++pos_;
      ++digits;
    }
    return digits;
  }
  std::string_view Digits() {
    const size_t start = pos_;
    while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    return text_.substr(start, pos_ - start);
  }
  size_t Position() const { return pos_; }
  void SetPosition(size_t p) { pos_ = p; }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

int CurrentYear() {
  TDecodedDateTime now;
  return TryDecodeDateTime(Now(), now) ? now.Year : 2000;
}

// Reads two or three numbers and assigns them by the order of the format's letters. On failure
// date is unchanged, but the scanner may have moved.
bool ScanDate(Scanner& in, const TFormatSettings& settings, TDateTime& date) {
  // The order of year, month and day as the short date format has them.
  char order[3];
  int found = 0;
  for (char c : settings.ShortDateFormat) {
    const char lc = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Just the first occurrence of each letter counts: "dd/mm/yyyy" gives d, m, y.
    if ((lc == 'y' || lc == 'm' || lc == 'd') && found < 3 &&
        std::string_view(order, static_cast<size_t>(found)).find(lc) == std::string_view::npos) {
      order[found++] = lc;
    }
  }
  if (found != 3) order[0] = 'm', order[1] = 'd', order[2] = 'y';

  int values[3];
  int digits[3];
  int count = 0;
  while (count < 3) {
    // A missing separator ends the date, which is enough after two numbers; a separator with no
    // number after it fails below.
    if (count > 0 && !in.Take(settings.DateSeparator)) break;
    digits[count] = in.Number(values[count]);
    if (digits[count] == 0) return false;
    ++count;
  }
  if (count < 2) return false;
  int year = CurrentYear();
  int month = 0;
  int day = 0;
  int year_digits = 4;
  int k = 0;
  for (int i = 0; i < 3; ++i) {
    // The year's place is skipped without using up a number. With the order y, m, d, the text
    // "03-15" gives month 3 and day 15.
    if (count == 2 && order[i] == 'y') continue;
    if (order[i] == 'y') year = values[k], year_digits = digits[k];
    if (order[i] == 'm') month = values[k];
    if (order[i] == 'd') day = values[k];
    ++k;
  }
  if (year_digits <= 2) {
    // The window is the 100 years starting at base. If the current year is 2024, base is 1974: 74
    // becomes 1974, while 73 first becomes 1973, lies below base and moves on to 2073.
    const int base = CurrentYear() - 50;
    year += base / 100 * 100;
    if (year < base) year += 100;
  }
  return TryEncodeDate(year, month, day, date);
}

bool ScanTime(Scanner& in, const TFormatSettings& settings, TDateTime& time) {
  int hour = 0;
  int minute = 0;
  int second = 0;
  int ms = 0;
  // Minutes are optional here, so "5 PM" is read as a time.
  if (in.Number(hour) == 0 || hour > 99) return false;
  if (in.Take(settings.TimeSeparator)) {
    if (in.Number(minute) == 0) return false;
    if (in.Take(settings.TimeSeparator)) {
      if (in.Number(second) == 0) return false;
      if (in.Take(settings.DecimalSeparator) || in.Take('.')) {
        // The fraction of a second, to milliseconds: ".5" is 500; digits past the third are dropped.
        const std::string_view digits = in.Digits();
        if (digits.empty()) return false;
        for (size_t i = 0; i < 3; ++i) ms = ms * 10 + (i < digits.size() ? digits[i] - '0' : 0);
      }
    }
  }
  in.SkipBlanks();
  bool pm = false;
  bool twelve = false;
  // The settings' own strings are tried before the English ones, and the position moves past
  // whichever matches.
  if (in.TakeWord(settings.TimePMString) || in.TakeWord("PM")) {
    pm = twelve = true;
  } else if (in.TakeWord(settings.TimeAMString) || in.TakeWord("AM")) {
    twelve = true;
  }
  if (twelve) {
    if (hour < 1 || hour > 12) return false;
    // The remainder turns 12 into 0 before the afternoon is added: 12 AM is 0, 12 PM is 12 and 5
    // PM is 17.
    hour = hour % 12 + (pm ? 12 : 0);
  }
  return TryEncodeTime(hour, minute, second, ms, time);
}

}  // namespace

// A century year is a leap year when 400 divides it: 2000 is one, 1900 is not.
bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool TryEncodeDate(int year, int month, int day, TDateTime& date) {
  // The month is tested before DaysInMonth is asked. When this returns false, date keeps its old
  // value.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) {
    return false;
  }
  date = static_cast<double>(DaysFromCivil(year, month, day) + kUnixEpochDays);
  return true;
}

bool TryEncodeTime(int hour, int minute, int second, int millisecond, TDateTime& time) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
      millisecond < 0 || millisecond > 999) {
    return false;
  }
  // The factor 1000.0 moves the sum into floating point; 06:00 is 21600000 / 86400000 = 0.25.
  time = ((hour * 3600 + minute * 60 + second) * 1000.0 + millisecond) / kMSecsPerDay;
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime d;
  if (!TryEncodeDate(year, month, day, d)) throw EConvertError("Invalid argument to date encode");
  return d;
}

TDateTime EncodeTime(int hour, int minute, int second, int millisecond) {
  TDateTime t;
  if (!TryEncodeTime(hour, minute, second, millisecond, t)) {
    throw EConvertError("Invalid argument to time encode");
  }
  return t;
}

TDateTime ComposeDateTime(TDateTime date, TDateTime time) {
  // Below zero the time is subtracted so that its size stays the time of day: day -1 at 06:00 is
  // -1.25, not -0.75.
  return date < 0 ? date - time : date + time;
}

TDateTime EncodeDateTime(const TDecodedDateTime& p) {
  return ComposeDateTime(EncodeDate(p.Year, p.Month, p.Day),
                         EncodeTime(p.Hour, p.Minute, p.Second, p.MilliSecond));
}

bool TryDecodeDateTime(TDateTime value, TDecodedDateTime& parts) {
  // A coarse check that keeps the conversion to an integer within range. The day of slack is
  // needed at the low end, where 06:00 on the first day is -693593.25, below kFirstDay; the exact
  // check follows after rounding.
  if (!std::isfinite(value) || value < kFirstDay - 1 || value > kLastDay + 1) return false;
  const double whole = std::trunc(value);
  int64_t day = static_cast<int64_t>(whole);
  int64_t ms = std::llround(std::fabs(value - whole) * kMSecsPerDay);
  // A time within half a millisecond of midnight rounds up to a full day. Adding one to the day is
  // right for negative values too, since day -1 is followed by day 0.
  if (ms >= static_cast<int64_t>(kMSecsPerDay)) {
    ++day;
    ms -= static_cast<int64_t>(kMSecsPerDay);
  }
  if (day < kFirstDay || day > kLastDay) return false;
  CivilFromDays(day - kUnixEpochDays, parts.Year, parts.Month, parts.Day);
  parts.Hour = static_cast<int>(ms / 3600000);
  parts.Minute = static_cast<int>(ms / 60000 % 60);
  parts.Second = static_cast<int>(ms / 1000 % 60);
  parts.MilliSecond = static_cast<int>(ms % 1000);
  return true;
}

TDecodedDateTime DecodeDateTime(TDateTime value) {
  TDecodedDateTime parts;
  if (!TryDecodeDateTime(value, parts)) throw EConvertError("Invalid date-time value");
  return parts;
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
  const TDecodedDateTime p = DecodeDateTime(value);
  year = p.Year, month = p.Month, day = p.Day;
}

void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& millisecond) {
  const TDecodedDateTime p = DecodeDateTime(value);
  hour = p.Hour, minute = p.Minute, second = p.Second, millisecond = p.MilliSecond;
}

TDateTime RoundToMilliseconds(TDateTime value) {
  TDecodedDateTime p;
  // Decoding does the rounding, and encoding the fields again gives the result. A value that
  // cannot be decoded comes back as it was.
  return TryDecodeDateTime(value, p) ? EncodeDateTime(p) : value;
}

TDateTime Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  localtime_r(&ts.tv_sec, &local);
  TDateTime date = 0;
  TDateTime time = 0;
  // The tm structure counts years from 1900 and months from 0.
  TryEncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, date);
  // A leap second shows as 60; it is held at the last second of the minute.
  TryEncodeTime(local.tm_hour, local.tm_min, local.tm_sec > 59 ? 59 : local.tm_sec,
                static_cast<int>(ts.tv_nsec / 1000000), time);
  return ComposeDateTime(date, time);
}

TDateTime Date() { return std::trunc(Now()); }

TDateTime Time() {
  const TDateTime now = Now();
  return now - std::trunc(now);
}

std::string FormatDateTime(std::string_view format, TDateTime value, const TFormatSettings& settings) {
  // Decoding comes first, so a value out of range raises EConvertError before any text is made.
  const TDecodedDateTime parts = DecodeDateTime(value);
  std::string out;
  Format(out, format, parts, value, settings, 0);
  return out;
}

std::string DateToStr(TDateTime value, const TFormatSettings& settings) {
  return FormatDateTime(settings.ShortDateFormat, value, settings);
}

std::string TimeToStr(TDateTime value, const TFormatSettings& settings) {
  return FormatDateTime(settings.LongTimeFormat, value, settings);
}

std::string DateTimeToStr(TDateTime value, const TFormatSettings& settings) {
  return FormatDateTime("c", value, settings);
}

bool TryStrToDateTime(std::string_view text, TDateTime& value, const TFormatSettings& settings) {
  Scanner in(text);
  in.SkipBlanks();
  // A time alone starts with a number followed by the time separator.
  const size_t start = in.Position();
  int probe;
  // "10:30" is a time and "10/30" a date when the separators are ":" and "/". If the settings use
  // one character for both, the text is read as a date.
  const bool time_only = in.Number(probe) > 0 && in.Peek(settings.TimeSeparator) &&
                         settings.TimeSeparator != settings.DateSeparator;
  // Goes back to the first number, which the probe consumed, so that the chosen parser reads it
  // again.
  in.SetPosition(start);
  TDateTime date = 0;
  TDateTime time = 0;
  if (!time_only) {
    if (!ScanDate(in, settings, date)) return false;
    in.SkipBlanks();
    if (in.AtEnd()) {
      value = date;
      return true;
    }
    in.Take('T');  // the ISO joint between date and time
  }
  if (!ScanTime(in, settings, time)) return false;
  in.SkipBlanks();
  if (!in.AtEnd()) return false;
  // For a time alone the date is still 0, so the result is just the fraction. Text left over was
  // refused above, and value is not touched on any failure.
  value = ComposeDateTime(date, time);
  return true;
}

TDateTime StrToDateTime(std::string_view text, const TFormatSettings& settings) {
  TDateTime v;
  if (!TryStrToDateTime(text, v, settings)) {
    throw EConvertError("'" + std::string(text) + "' is not a valid date and time");
  }
  return v;
}

}  // namespace halvo
