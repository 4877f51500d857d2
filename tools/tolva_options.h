// The command line of the tolva tool: `tolva COMMAND [--host H] [--port P] [--user U]`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/option_scanner.h"

namespace halvo {

using ETolvaOptionError = EOptionError;

struct TTolvaOptions {
  bool help = false;
  std::string command;  // "inventory"
  std::string host = "127.0.0.1";
  uint16_t port = 3000;
  std::optional<std::string> user;  // the password is asked for, never taken from the command line
  int timeoutSeconds = 60;
  bool http = false;    // HTTP framing; the port defaults to 8080
  bool zipped = false;  // streams compressed, for servers with a ZIPPED or ZIPPED_HTTP transport
};

// arguments excludes the program name. Raises ETolvaOptionError.
TTolvaOptions ParseTolvaOptions(const std::vector<std::string>& arguments);
std::string TolvaUsage();

}  // namespace halvo
