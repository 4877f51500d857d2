// The error of the dataset contract. The memory table's errors and the engine client layer's derive
// from it, so callers of any dataset can catch one class.
#pragma once

#include "platform/exception.h"

namespace halvo {

class EDatabaseError : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace halvo
