// Walks a program's command line: "--name value", "--name=value" and bare words, one at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/exception.h"

namespace halvo {

// A command line that cannot be understood; the message names the option and what is wrong.
class EOptionError : public Exception {
 public:
  using Exception::Exception;
};

class TOptionScanner {
 public:
  // arguments excludes the program name.
  explicit TOptionScanner(const std::vector<std::string>& arguments) : arguments_(arguments) {}

  // Moves to the next argument; false when none is left.
  bool Next();
  // The option's name without an inline "=value", or the bare word.
  const std::string& Name() const { return name_; }
  // The argument as it was given.
  const std::string& Argument() const { return arguments_[index_]; }
  bool HasInlineValue() const { return inline_value_.has_value(); }
  // The inline value, or else the next argument (which is then consumed).
  std::string Value();
  // Value() as a whole number from low to high.
  int64_t Number(int64_t low, int64_t high);

 private:
  const std::vector<std::string>& arguments_;
  size_t index_ = 0;
  size_t next_ = 0;
  std::string name_;
  std::optional<std::string> inline_value_;
};

// text as a whole number from low to high; raises EOptionError naming option otherwise.
int64_t OptionNumber(const std::string& option, const std::string& text, int64_t low, int64_t high);

}  // namespace halvo
