/*
 * Steps one cursor through the arguments: Next() loads a name and any inline value, and Value()
 * may take the following argument, which Next() then passes over. Next() must have returned true
 * before the rest is used.
 */
#include "platform/option_scanner.h"

#include <charconv>

namespace halvo {

bool TOptionScanner::Next() {
  if (next_ >= arguments_.size()) return false;
  index_ = next_++;
  name_ = arguments_[index_];
  inline_value_.reset();
  // Only words starting with "--" are split, at the first "=": "--x=a=b" carries the value "a=b".
  if (const size_t eq = name_.find('='); name_.rfind("--", 0) == 0 && eq != std::string::npos) {
    inline_value_ = name_.substr(eq + 1);
    name_ = name_.substr(0, eq);
  }
  return true;
}

std::string TOptionScanner::Value() {
  // An inline value is not used up; without one, each call takes another argument.
  if (inline_value_) return *inline_value_;
  if (next_ >= arguments_.size()) throw EOptionError(name_ + " wants a value");
  return arguments_[next_++];
}

int64_t TOptionScanner::Number(int64_t low, int64_t high) { return OptionNumber(name_, Value(), low, high); }

int64_t OptionNumber(const std::string& option, const std::string& text, int64_t low, int64_t high) {
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    throw EOptionError(option + " wants a whole number from " + std::to_string(low) + " to " +
                       std::to_string(high) + ", not \"" + text + "\"");
  }
  return value;
}

}  // namespace halvo
