// Date-time values: a double counting days since 1899-12-30 00:00, the time of day as the fraction.
//
// For negative values the integer part is the day and the absolute value of the fraction is the
// time of day: -1.25 is 1899-12-29 06:00. Decoding rounds to the nearest millisecond; a time that
// rounds up to 24:00 moves to the next day. Years run from 1 to 9999.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/format_settings.h"

namespace halvo {

using TDateTime = double;

constexpr double kMSecsPerDay = 86400000.0;
// Day number of 1899-12-30 counted from 0001-01-01 as day 1.
constexpr int32_t kDateDelta = 693594;

struct TDecodedDateTime {
  int Year = 1899, Month = 12, Day = 30;
  int Hour = 0, Minute = 0, Second = 0, MilliSecond = 0;
};

bool TryEncodeDate(int year, int month, int day, TDateTime& date);
bool TryEncodeTime(int hour, int minute, int second, int millisecond, TDateTime& time);
// Raise EConvertError for arguments that form no date or time.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int millisecond);
// Joins a whole day number and a time of day following the rule for negative values.
TDateTime ComposeDateTime(TDateTime date, TDateTime time);
TDateTime EncodeDateTime(const TDecodedDateTime& parts);

// False for values outside years 1..9999 and for values that are not finite.
bool TryDecodeDateTime(TDateTime value, TDecodedDateTime& parts);
TDecodedDateTime DecodeDateTime(TDateTime value);  // raises EConvertError
void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& millisecond);
bool IsLeapYear(int year);
int DaysInMonth(int year, int month);

// The same instant rounded to the nearest millisecond.
TDateTime RoundToMilliseconds(TDateTime value);

// The current local date and time, and its date and time parts.
TDateTime Now();
TDateTime Date();
TDateTime Time();

// Format letters (case-insensitive): yyyy (4-digit year), yy (2-digit), m/mm (month; minutes right
// after an hour), d/dd, h/hh, n/nn, s/ss, z/zzz (milliseconds), ampm (12-hour clock with the AM and
// PM strings), c (short date, then the long time unless it is midnight), ddddd (short date),
// tt (long time), "/" and ":" (the settings' separators), text in single or double quotes as is.
// Any other character is copied.
std::string FormatDateTime(std::string_view format, TDateTime value,
                           const TFormatSettings& settings = DefaultFormatSettings());
std::string DateToStr(TDateTime value, const TFormatSettings& settings = DefaultFormatSettings());
std::string TimeToStr(TDateTime value, const TFormatSettings& settings = DefaultFormatSettings());
// The date, then the time unless it is midnight.
std::string DateTimeToStr(TDateTime value, const TFormatSettings& settings = DefaultFormatSettings());

// Reads a date in the order of the settings' short date format (numbers joined by the date
// separator; a missing year is the current one; a two-digit year lies within 50 years of now),
// then optionally a time h:n[:s[.z]] with an optional AM or PM string. A time alone is accepted.
bool TryStrToDateTime(std::string_view text, TDateTime& value,
                      const TFormatSettings& settings = DefaultFormatSettings());
TDateTime StrToDateTime(std::string_view text,
                        const TFormatSettings& settings = DefaultFormatSettings());

}  // namespace halvo
