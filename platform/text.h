// Text: 8-bit strings hold raw bytes (std::string); wide strings are UTF-16 (std::u16string).
//
// The fixed 8-bit code page is Windows-1252. Its five undefined bytes 0x81, 0x8D, 0x8F, 0x90 and
// 0x9D map to the C1 controls of the same value, so every byte survives a round trip through UTF-16.
// Names are upper-cased and compared with ASCII rules only, so that the result never depends on the
// locale the process runs in.
#pragma once

#include <string>
#include <string_view>

namespace halvo {

// Invalid or truncated UTF-8 sequences, overlong forms and encoded surrogates become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);
// Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

std::u16string AnsiToUtf16(std::string_view text);
// Characters that Windows-1252 cannot hold become '?'.
std::string Utf16ToAnsi(std::u16string_view text);

// ASCII case rules: only 'a'..'z' and 'A'..'Z' change.
char UpCase(char c);
std::string UpperCase(std::string_view text);
std::string LowerCase(std::string_view text);
std::u16string UpperCase(std::u16string_view text);
std::u16string LowerCase(std::u16string_view text);
// <0, 0, >0 after ASCII upper-casing both sides, bytes compared unsigned.
int CompareText(std::string_view a, std::string_view b);
bool SameText(std::string_view a, std::string_view b);
bool SameText(std::u16string_view a, std::u16string_view b);

// Without leading and trailing characters up to the space (controls included).
std::string_view Trim(std::string_view text);

}  // namespace halvo
