#include "host/host_options.h"

#include <charconv>

namespace halvo {

namespace {

int64_t Number(const std::string& option, const std::string& text, int64_t low, int64_t high) {
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    throw EHostOptionError(option + " wants a whole number from " + std::to_string(low) + " to " +
                           std::to_string(high) + ", not \"" + text + "\"");
  }
  return value;
}

std::array<std::optional<uint16_t>, 4> Ports(const std::string& text) {
  std::array<std::optional<uint16_t>, 4> ports;
  size_t start = 0;
  for (size_t i = 0; i < 4; ++i) {
    const size_t comma = text.find(',', start);
    if ((i < 3) != (comma != std::string::npos)) {
      throw EHostOptionError("--ports wants four ports separated by commas, not \"" + text + "\"");
    }
    const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (item != "off") ports[i] = static_cast<uint16_t>(Number("--ports", item, 1, 65535));
    start = comma + 1;
  }
  return ports;
}

}  // namespace

THostOptions ParseHostOptions(const std::vector<std::string>& arguments) {
  THostOptions options;
  for (size_t i = 0; i < arguments.size(); ++i) {
    std::string name = arguments[i];
    std::optional<std::string> inlineValue;
    if (const size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      inlineValue = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    auto value = [&]() -> std::string {
      if (inlineValue) return *inlineValue;
      if (i + 1 >= arguments.size()) throw EHostOptionError(name + " wants a value");
      return arguments[++i];
    };
    if (name == "--help" || name == "-h") {
      options.help = true;
    } else if (name == "--headless") {
      options.headless = true;
    } else if (name == "--bind") {
      options.bind = value();
    } else if (name == "--ports") {
      options.ports = Ports(value());
    } else if (name == "--add-user") {
      options.addUser = value();
    } else if (name == "--accounts") {
      options.accountFile = value();
    } else if (name == "--read-timeout") {
      options.readTimeoutSeconds = static_cast<int>(Number(name, value(), 1, 86400));
    } else if (name == "--max-connections") {
      options.maxConnections = static_cast<int>(Number(name, value(), 1, 100000));
    } else if (name == "--max-stream-size") {
      options.maxStreamSize = Number(name, value(), 1, int64_t{0xFFFFFFFF});
    } else if (name == "--restart-hours") {
      options.restartHours = std::to_string(Number(name, value(), 0, 596));
    } else if (name == "--restart-minutes") {
      options.restartMinutes = std::to_string(Number(name, value(), 0, 35791));
    } else {
      throw EHostOptionError("unknown option \"" + arguments[i] + "\" (see --help)");
    }
  }
  return options;
}

std::string HostUsage() {
  return "usage: halvodb-server [options]\n"
         "\n"
         "Runs the application server: a window, or with --headless (or without a display) a\n"
         "process that logs what the window would show and ends on SIGINT or SIGTERM.\n"
         "\n"
         "  --help                 show this text and exit\n"
         "  --headless             run without a window\n"
         "  --bind ADDR            the IPv4 address to listen on (default 0.0.0.0)\n"
         "  --ports A,B,C,D        ports of the four transports: standard, standard, HTTP, standard\n"
         "                         (default 3000,80,8080,587); \"off\" leaves one out\n"
         "  --accounts FILE        the account file (default halvodb.accounts)\n"
         "  --add-user NAME        ask for NAME's password (without echo), store its hash in the\n"
         "                         account file and exit\n"
         "  --read-timeout SEC     how long one read of a request may wait for the client (default 60)\n"
         "  --max-connections N    open connections each transport accepts (default 512)\n"
         "  --max-stream-size B    largest request in bytes (default 67108864)\n"
         "  --restart-hours H      restart interval, hours (default 4)\n"
         "  --restart-minutes M    restart interval, minutes (default 0)\n"
         "\n"
         "Services that need authentication accept the accounts of the account file; while it holds\n"
         "none they serve clients on the loopback interface only.\n";
}

}  // namespace halvo
