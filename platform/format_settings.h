// Format settings: the separators and date and time formats that the number and date-time text forms
// follow. DefaultFormatSettings() is taken once from the locale the process was started in (the
// LC_* / LANG environment); FixedFormatSettings() and IsoFormatSettings() never change.
#pragma once

#include <string>

namespace halvo {

struct TFormatSettings {
  char DecimalSeparator = '.';
  char ThousandSeparator = ',';
  char DateSeparator = '/';
  char TimeSeparator = ':';
  // Format strings as FormatDateTime reads them; "/" and ":" stand for the separators above.
  std::string ShortDateFormat = "mm/dd/yyyy";
  std::string LongTimeFormat = "hh:nn:ss";
  std::string TimeAMString = "AM";
  std::string TimePMString = "PM";
};

// The system's default locale, captured at first use; thread-safe.
const TFormatSettings& DefaultFormatSettings();
// '.' as decimal separator and month/day/year with '/': what a locale-independent text uses.
const TFormatSettings& FixedFormatSettings();
// yyyy-mm-dd and hh:nn:ss.zzz with '.' as decimal separator.
const TFormatSettings& IsoFormatSettings();

}  // namespace halvo
