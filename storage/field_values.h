// The bytes of non-null field values in the record image, little-endian throughout:
//   dates      signed 32-bit day number, 1 = 0001-01-01 (693594 = 1899-12-30)
//   times      signed 32-bit milliseconds since midnight
//   date-times binary64 of day number x 86400000 + milliseconds of the day
//   currency   signed 64-bit value x 10000 (a BCD field's value is first rounded to its decimals)
//   extended   the x87 80-bit format
//   packed BCD byte 0 precision, byte 1 decimals (bits 0-5) and sign (bit 7), then (precision + 1) / 2
//              bytes of digits, two per byte, high nibble first, the last digit place holding the last
//              decimal
// Date-time numbers elsewhere in the system count days from 1899-12-30 with the time as the fraction.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace halvo {

constexpr int32_t kDayNumberOf18991230 = 693594;

int32_t DateToDayNumber(double date_time);
double DayNumberToDate(int32_t day_number);
int32_t TimeToMilliseconds(double date_time);
double MillisecondsToTime(int32_t milliseconds);
double DateTimeToStored(double date_time);
double StoredToDateTime(double stored);

int64_t CurrencyToStored(double value);
// value rounded to decimals (0..4) first.
int64_t BcdToStored(double value, int decimals);
double StoredToCurrency(int64_t stored);

void DoubleToExtended(double value, uint8_t out[10]);
double ExtendedToDouble(const uint8_t in[10]);

// Packs the decimal text of value ("-12.345") into a field of units digits with decimals of them after
// the point; extra decimals are dropped. Raises 9985 "BCD overflow" when the integer part does not fit.
std::vector<uint8_t> PackFmtBcd(const std::string& value, int units, int decimals);
std::string UnpackFmtBcd(const uint8_t* bytes, int length);

}  // namespace halvo
