// Reading from the terminal.
#pragma once

#include <string>

namespace halvo {

// Shows prompt on standard error and reads one line from standard input without echoing it (when
// standard input is a terminal). Raises Exception at the end of input.
std::string ReadSecretLine(const std::string& prompt);

}  // namespace halvo
