// The command line of halvodb-server.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/option_scanner.h"

namespace halvo {

using EHostOptionError = EOptionError;

struct THostOptions {
  bool help = false;
  bool headless = false;
  std::string bind = "0.0.0.0";
  // The four transports in order (standard, standard, HTTP, standard); empty: left out.
  std::array<std::optional<uint16_t>, 4> ports = {uint16_t{3000}, uint16_t{80}, uint16_t{8080}, uint16_t{587}};
  std::optional<std::string> addUser;
  std::string accountFile = "halvodb.accounts";
  int readTimeoutSeconds = 60;
  int maxConnections = 512;
  int64_t maxStreamSize = 64 * 1024 * 1024;
  // The restart interval the window's boxes start with (and the headless host uses).
  std::string restartHours = "4";
  std::string restartMinutes = "0";
};

// arguments excludes the program name. Raises EHostOptionError naming what is wrong.
THostOptions ParseHostOptions(const std::vector<std::string>& arguments);
std::string HostUsage();

}  // namespace halvo
