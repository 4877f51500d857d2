// Number text forms: integers in decimal, floating-point numbers in the general form, currency
// (an int64 count of 1/10000 units) with up to four decimals. Readers accept surrounding blanks and
// fail (return false) on anything else that is not the whole number, including overflow.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/format_settings.h"

namespace halvo {

std::string IntToStr(int64_t value);
// Decimal with an optional sign, or hexadecimal after "$" or "0x".
bool TryStrToInt64(std::string_view text, int64_t& value);
bool TryStrToInt(std::string_view text, int32_t& value);
int64_t StrToInt64(std::string_view text);  // raises EConvertError
int32_t StrToInt(std::string_view text);    // raises EConvertError

// The fewest significant digits that give back the same double (15 or fewer for every number
// that 15 digits hold, at most 17), trailing zeros dropped, exponent form ("1.5E-7", "1E20") for
// very small and very large magnitudes, so the text always reads back exactly. "NAN", "INF" and "-INF" for the values that are not finite.
std::string FloatToStr(double value, const TFormatSettings& settings = DefaultFormatSettings());
// The decimal separator of the settings is required; "." is accepted only where it is that
// separator. An exponent and the words NAN and INF are accepted.
bool TryStrToFloat(std::string_view text, double& value,
                   const TFormatSettings& settings = DefaultFormatSettings());
double StrToFloat(std::string_view text, const TFormatSettings& settings = DefaultFormatSettings());

constexpr int64_t kCurrencyScale = 10000;
std::string CurrToStr(int64_t units, const TFormatSettings& settings = DefaultFormatSettings());
// Digits beyond the fourth decimal round half away from zero.
bool TryStrToCurr(std::string_view text, int64_t& units,
                  const TFormatSettings& settings = DefaultFormatSettings());
// Rounds to the nearest 1/10000, half away from zero; false when out of the int64 range or not finite.
bool TryFloatToCurr(double value, int64_t& units);

}  // namespace halvo
