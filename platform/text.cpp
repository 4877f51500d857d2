/*
 * Converts text between UTF-8, UTF-16 and Windows-1252, and folds, compares and trims it by ASCII
 * rules. The UTF conversions decode one code point at a time and hand it to an append helper for
 * the target form. Bad input never raises an error: invalid Unicode becomes U+FFFD, and characters
 * Windows-1252 lacks become '?'. Nothing depends on the locale or on shared mutable state.
 */
#include "platform/text.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace halvo {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Windows-1252 bytes 0x80..0x9F; the undefined ones keep their own value.
constexpr std::array<char16_t, 32> kAnsiHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Expects a code point up to 0x10FFFF that is not a surrogate. For U+1F600 the offset is 0xF600:
// its upper ten bits, 0x3D, give 0xD83D and its lower ten, 0x200, give 0xDE00.
void AppendUtf16(std::u16string& out, uint32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

// Each trailing byte takes six bits, and the lead byte holds the rest plus the length mark. U+20AC
// splits into 2, 0x02 and 0x2C, giving E2 82 AC. Callers must replace lone surrogates first, since
// this would encode them.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

char16_t UpCase16(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }
char16_t LowCase16(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }
char LowCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

}  // namespace

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  // Enough for any input: no sequence yields more UTF-16 units than it has bytes, and four bytes
  // give two units.
  out.reserve(text.size());
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    const uint8_t b = static_cast<uint8_t>(text[i]);
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    int extra;
    uint32_t cp;
    uint32_t min;
    // C0 and C1 are left out because they could only start overlong forms of ASCII. They reach the
    // last branch and are replaced as single bytes.
    if (b >= 0xC2 && b <= 0xDF) {
      extra = 1, cp = b & 0x1F, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
      extra = 2, cp = b & 0x0F, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      extra = 3, cp = b & 0x07, min = 0x10000;
    } else {
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    // A sequence cut short or broken by a non-continuation byte yields one replacement for the
    // bytes consumed so far; the breaking byte starts the next sequence.
    size_t j = i + 1;
    bool broken = false;
    for (int k = 0; k < extra; ++k, ++j) {
      // The bounds test must come first, as text[j] does not exist when the input ends inside a
      // sequence.
      if (j >= n || (static_cast<uint8_t>(text[j]) & 0xC0) != 0x80) {
        broken = true;
        break;
      }
      cp = (cp << 6) | (static_cast<uint8_t>(text[j]) & 0x3F);
    }
    // These sequences are well formed but carry forbidden values: below min is an overlong form,
    // ED A0 80 gives the surrogate 0xD800, and F4 90 80 80 gives 0x110000. Each is consumed whole
    // and yields one replacement.
    if (broken || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out.push_back(kReplacement);
    } else {
      AppendUtf16(out, cp);
    }
    i = j;
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  // Only a starting size: a single unit can take up to three bytes, and the string grows as
  // needed.
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // Reverses the surrogate split: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The
      // extra step of i skips the low half just used.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;
    }
    AppendUtf8(out, c);
  }
  return out;
}

std::u16string AnsiToUtf16(std::string_view text) {
  std::u16string out(text.size(), u'\0');
  for (size_t i = 0; i < text.size(); ++i) {
    const uint8_t b = static_cast<uint8_t>(text[i]);
    out[i] = (b >= 0x80 && b <= 0x9F) ? kAnsiHigh[b - 0x80] : b;
  }
  return out;
}

std::string Utf16ToAnsi(std::u16string_view text) {
  std::string out(text.size(), '\0');
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    // Units 0x80 to 0x9F are not copied directly, because those bytes mean other characters. They
    // go through the table, where U+0081 is found and U+0080 is not.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
      out[i] = static_cast<char>(c);
      continue;
    }
    auto it = std::find(kAnsiHigh.begin(), kAnsiHigh.end(), c);
    out[i] = it == kAnsiHigh.end() ? '?' : static_cast<char>(0x80 + (it - kAnsiHigh.begin()));
  }
  return out;
}

char UpCase(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

std::string UpperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = UpCase(c);
  return out;
}

std::string LowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = LowCase(c);
  return out;
}

std::u16string UpperCase(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) c = UpCase16(c);
  return out;
}

std::u16string LowerCase(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) c = LowCase16(c);
  return out;
}

int CompareText(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    // The cast to unsigned makes bytes from 0x80 up sort after ASCII. Folding to upper case also
    // decides where '_' falls: after the letters.
    const int x = static_cast<uint8_t>(UpCase(a[i]));
    const int y = static_cast<uint8_t>(UpCase(b[i]));
    if (x != y) return x - y;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

bool SameText(std::string_view a, std::string_view b) {
  // The length test is a cheap early exit for texts that cannot be equal.
  return a.size() == b.size() && CompareText(a, b) == 0;
}

bool SameText(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (UpCase16(a[i]) != UpCase16(b[i])) return false;
  }
  return true;
}

// Strips spaces and every control character, NUL included, from both ends. The cast keeps bytes
// from 0x80 up from looking negative and being cut. The result points into the caller's characters
// and is valid only as long as they are.
std::string_view Trim(std::string_view text) {
  size_t b = 0;
  size_t e = text.size();
  while (b < e && static_cast<uint8_t>(text[b]) <= ' ') ++b;
  while (e > b && static_cast<uint8_t>(text[e - 1]) <= ' ') --e;
  // For blank text b has reached e, the second loop does not run, and the result is empty.
  return text.substr(b, e - b);
}

}  // namespace halvo
