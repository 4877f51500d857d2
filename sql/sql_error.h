// Errors of the SQL front end: invalid tokens, syntax errors and errors met while building the
// statement tree. They carry the message the statement reports to its caller.
#pragma once

#include "platform/exception.h"

namespace halvo {

class EhvSqlError : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace halvo
