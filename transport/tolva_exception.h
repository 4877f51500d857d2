// The middleware's exceptions: a message and an integer code. Inside a service call the code and
// message become the response's status; while a stream is read they end the exchange.
#pragma once

#include <string>

#include "platform/exception.h"

namespace halvo {

class ETolvaException : public Exception {
 public:
  ETolvaException(int code, const std::string& message) : Exception(message), code_(code) {}
  int Code() const { return code_; }

 private:
  int code_;
};

class ETolvaServerException : public ETolvaException {
 public:
  using ETolvaException::ETolvaException;
};

class ETolvaAuthException : public ETolvaServerException {
 public:
  static constexpr int kCode = 100200;
  explicit ETolvaAuthException(const std::string& message) : ETolvaServerException(kCode, message) {}
};

class ETolvaNoServiceException : public ETolvaServerException {
 public:
  static constexpr int kCode = 100100;
  explicit ETolvaNoServiceException(const std::string& message) : ETolvaServerException(kCode, message) {}
};

class ETolvaUnknownFuncException : public ETolvaServerException {
 public:
  static constexpr int kCode = 100101;
  explicit ETolvaUnknownFuncException(const std::string& message)
      : ETolvaServerException(kCode, message) {}
};

class ETolvaAbortException : public ETolvaServerException {
 public:
  static constexpr int kCode = 100001;
  explicit ETolvaAbortException(const std::string& message) : ETolvaServerException(kCode, message) {}
};

class ETolvaRedirectException : public ETolvaException {
 public:
  static constexpr int kCode = 110000;
  explicit ETolvaRedirectException(const std::string& location) : ETolvaException(kCode, location) {}
};

// A transport stream that cannot be read: unknown format, unicode strings, truncated data.
class ETolvaTransportException : public ETolvaException {
 public:
  using ETolvaException::ETolvaException;
};

}  // namespace halvo
