// Starting the program's own executable again in place of the running image.
#pragma once

#include <string>
#include <vector>

namespace halvo {

// Replaces the process image with this program's executable and the given arguments (arguments[0]
// is the program name). Returns only when that failed, with the reason.
std::string ExecSelf(const std::vector<std::string>& arguments);

}  // namespace halvo
