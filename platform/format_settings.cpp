/*
 * Builds the format settings that the rest of the program shares. The system locale's strftime
 * patterns are translated piece by piece into this program's own format strings, and the separator
 * found in them is returned apart, because the format itself holds only '/' or ':'. A pattern with
 * a part that has no translation gives an empty string, and FromSystemLocale then keeps the
 * default for that format.
 */
#include "platform/format_settings.h"

#include <langinfo.h>
#include <locale.h>

#include <string_view>

namespace halvo {

namespace {

// Translates a strftime date format into ours. Two-digit years are widened to four so that a date
// written in this form reads back as the same date.
std::string DateFormatFrom(std::string_view fmt, char& separator) {
  // "%d.%m.%Y" becomes "dd/mm/yyyy" with separator '.'. Only the first separator met is recorded,
  // so a pattern that mixes them comes out with one.
  std::string out;
  bool have_separator = false;
  for (size_t i = 0; i < fmt.size(); ++i) {
    char c = fmt[i];
    if (c == '%' && i + 1 < fmt.size()) {
      char k = fmt[++i];
      // E and O only ask strftime for alternative forms, so the letter after them decides the
      // field.
      if (k == 'E' || k == 'O') {
        if (i + 1 >= fmt.size()) break;
        k = fmt[++i];
      }
      switch (k) {
        case 'd': out += "dd"; break;
        case 'e': out += "d"; break;
        case 'm': out += "mm"; break;
        case 'y':
        case 'Y':
        case 'C': out += "yyyy"; break;
        case 'D': out += "mm/dd/yyyy"; if (!have_separator) separator = '/', have_separator = true; break;
        case 'F': out += "yyyy/mm/dd"; if (!have_separator) separator = '-', have_separator = true; break;
        default: return {};  // month names, weekdays: not a numeric form we can read back
      }
    } else if (c == '/' || c == '.' || c == '-') {
      if (!have_separator) separator = c, have_separator = true;
      out += '/';
    } else {
      return {};
    }
  }
  return out;
}

std::string TimeFormatFrom(std::string_view fmt, char& separator) {
  std::string out;
  bool have_separator = false;
  bool twelve = false;
  for (size_t i = 0; i < fmt.size(); ++i) {
    char c = fmt[i];
    if (c == '%' && i + 1 < fmt.size()) {
      char k = fmt[++i];
      if (k == 'E' || k == 'O') {
        if (i + 1 >= fmt.size()) break;
        k = fmt[++i];
      }
      switch (k) {
        case 'H': case 'k': out += "hh"; break;
        case 'I': case 'l': out += "hh"; twelve = true; break;
        // Minutes are "nn" because "mm" already means the month in the date format.
        case 'M': out += "nn"; break;
        case 'S': out += "ss"; break;
        case 'p': case 'P': out += "ampm"; twelve = true; break;
        case 'T': out += "hh:nn:ss"; if (!have_separator) separator = ':', have_separator = true; break;
        case 'R': out += "hh:nn"; if (!have_separator) separator = ':', have_separator = true; break;
        case 'r': out += "hh:nn:ss ampm"; twelve = true; if (!have_separator) separator = ':', have_separator = true; break;
        default: return {};
      }
    } else if (c == ':' || c == '.') {
      if (!have_separator) separator = c, have_separator = true;
      out += ':';
    } else if (c == ' ') {
      out += ' ';
    } else {
      return {};
    }
  }
  // A twelve-hour pattern without a day-half mark would make 3 and 15 o'clock read the same, so
  // "%I:%M:%S" becomes "hh:nn:ss ampm".
  if (twelve && out.find("ampm") == std::string::npos) out += " ampm";
  return out;
}

TFormatSettings FromSystemLocale() {
  TFormatSettings s;
  locale_t loc = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0));
  // newlocale fails when the environment names a locale that is not installed; the struct's
  // defaults are returned then.
  if (loc == static_cast<locale_t>(0)) return s;
  std::string_view radix = nl_langinfo_l(RADIXCHAR, loc);
  std::string_view thousands = nl_langinfo_l(THOUSEP, loc);
  if (radix.size() == 1) s.DecimalSeparator = radix[0];
  // A multi-byte separator (a narrow no-break space) has no 8-bit form; the blank stands in.
  if (thousands.size() == 1) {
    s.ThousandSeparator = thousands[0];
  } else if (!thousands.empty()) {
    s.ThousandSeparator = ' ';
  }
  // A local copy takes the separator, since a pattern can be rejected after one was found:
  // "%d-%b-%Y" sets '-' and then fails at %b. Format and separator are taken over together or not
  // at all.
  char date_sep = s.DateSeparator;
  std::string date = DateFormatFrom(nl_langinfo_l(D_FMT, loc), date_sep);
  if (!date.empty()) s.ShortDateFormat = date, s.DateSeparator = date_sep;
  char time_sep = s.TimeSeparator;
  std::string time = TimeFormatFrom(nl_langinfo_l(T_FMT, loc), time_sep);
  if (!time.empty()) s.LongTimeFormat = time, s.TimeSeparator = time_sep;
  std::string_view am = nl_langinfo_l(AM_STR, loc);
  std::string_view pm = nl_langinfo_l(PM_STR, loc);
  // Locales with a 24-hour clock may leave these texts empty; both are replaced or neither.
  if (!am.empty() && !pm.empty()) s.TimeAMString = am, s.TimePMString = pm;
  // The views above point into the locale's data, so it is freed only after their text has been
  // copied into s.
  freelocale(loc);
  return s;
}

}  // namespace

const TFormatSettings& DefaultFormatSettings() {
  static const TFormatSettings settings = FromSystemLocale();
  return settings;
}

const TFormatSettings& FixedFormatSettings() {
  static const TFormatSettings settings;
  return settings;
}

const TFormatSettings& IsoFormatSettings() {
  static const TFormatSettings settings = [] {
    TFormatSettings s;
    s.DateSeparator = '-';
    s.ShortDateFormat = "yyyy/mm/dd";
    s.LongTimeFormat = "hh:nn:ss.zzz";
    return s;
  }();
  return settings;
}

}  // namespace halvo
