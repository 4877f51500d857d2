/*
 * Turns an engine code and a raiser's text into the final exception message. The public
 * constructor runs Parse, which cuts the named values out of the text and then puts the standard
 * message in place of its marker. The private constructor takes both results and adds the prefix
 * and code suffix.
 */
#include "storage/engine_error.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace halvo {

const char kOrgMessage[] = "<[!\xFE" "Org\xFE!>";

std::string NamedValue(const std::string& name, const std::string& value) {
  return "<[--!\xFE" + name + "=" + value + "\xFE!--]>";
}

namespace {

struct TParsedText {
  std::string text;
  std::map<std::string, std::string> values;
};

TParsedText Parse(int32_t code, const std::string& raw) {
  TParsedText parsed;
  std::string text = raw.empty() ? std::string(kOrgMessage) : raw;
  const std::string open = "<[--!\xFE", close = "\xFE!--]>";
  // A marker holding OSError=5 leaves the text and becomes values["OSError"] = "5"; one without
  // its closing part ends the loop and stays in the text.
  for (size_t at; (at = text.find(open)) != std::string::npos;) {
    size_t end = text.find(close, at + open.size());
    if (end == std::string::npos) break;
    std::string pair = text.substr(at + open.size(), end - at - open.size());
    size_t eq = pair.find('=');
    if (eq != std::string::npos) parsed.values[pair.substr(0, eq)] = pair.substr(eq + 1);
    text.erase(at, end + close.size() - at);
  }
  std::string org = EngineErrorText(code);
  if (!org.empty() && org.back() != '.') org += '.';
  for (size_t at; (at = text.find(kOrgMessage)) != std::string::npos;)
    text.replace(at, sizeof(kOrgMessage) - 1, org);
  parsed.text = text;
  return parsed;
}

}  // namespace

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The measuring call uses up its argument list, so it gets a copy and args stays fresh for the
  // second call.
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::vector<char> buffer(n > 0 ? static_cast<size_t>(n) + 1 : 1);
  std::vsnprintf(buffer.data(), buffer.size(), format, args);
  va_end(args);
  return std::string(buffer.data(), n > 0 ? static_cast<size_t>(n) : 0);
}

EhvBaseException::EhvBaseException(int32_t code, const std::string& text)
    : EhvBaseException(code, Parse(code, text).text, Parse(code, text).values) {}

// The base class is built before text_ takes the string over, so text is still whole here; code
// 9985 gives the suffix [$2701/9985].
EhvBaseException::EhvBaseException(int32_t code, std::string text, std::map<std::string, std::string> values)
    : Exception("HalvoDB: " + Format("%s [$%X/%d]", text.c_str(), static_cast<unsigned>(code), code)),
      code_(code),
      text_(std::move(text)),
      values_(std::move(values)) {}

}  // namespace halvo
