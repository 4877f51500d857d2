// The root of every exception the system raises. Subsystems derive their own kinds from it
// (the middleware's, the memory table's, the engine's), so a boundary can catch them all at once.
#pragma once

#include <stdexcept>
#include <string>

namespace halvo {

class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  std::string Message() const { return what(); }
};

// Reading or writing a stream failed: a short read or write where an exact count was required,
// or an operation the stream does not support.
class EStreamError : public Exception {
 public:
  using Exception::Exception;
};

class EReadError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

class EWriteError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

// Text that does not hold a value of the requested kind (a number, a date), or arguments that do
// not form one (month 13).
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace halvo
