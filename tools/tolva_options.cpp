#include "tools/tolva_options.h"

#include <charconv>

namespace halvo {

namespace {

int64_t Number(const std::string& option, const std::string& text, int64_t low, int64_t high) {
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    throw ETolvaOptionError(option + " wants a whole number from " + std::to_string(low) + " to " +
                            std::to_string(high) + ", not \"" + text + "\"");
  }
  return value;
}

}  // namespace

TTolvaOptions ParseTolvaOptions(const std::vector<std::string>& arguments) {
  TTolvaOptions options;
  bool portGiven = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    std::string name = arguments[i];
    std::optional<std::string> inlineValue;
    if (const size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      inlineValue = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    auto value = [&]() -> std::string {
      if (inlineValue) return *inlineValue;
      if (i + 1 >= arguments.size()) throw ETolvaOptionError(name + " wants a value");
      return arguments[++i];
    };
    if (name == "--help" || name == "-h") {
      options.help = true;
    } else if (name == "--host") {
      options.host = value();
    } else if (name == "--port") {
      options.port = static_cast<uint16_t>(Number(name, value(), 1, 65535));
      portGiven = true;
    } else if (name == "--user") {
      options.user = value();
    } else if (name == "--http" && !inlineValue) {
      options.http = true;
    } else if (name == "--zipped" && !inlineValue) {
      options.zipped = true;
    } else if (name == "--timeout") {
      options.timeoutSeconds = static_cast<int>(Number(name, value(), 1, 86400));
    } else if (name.rfind("-", 0) != 0 && options.command.empty()) {
      if (name != "inventory") throw ETolvaOptionError("unknown command \"" + name + "\" (see --help)");
      options.command = name;
    } else {
      throw ETolvaOptionError("unknown option \"" + arguments[i] + "\" (see --help)");
    }
  }
  if (options.http && !portGiven) options.port = 8080;
  if (!options.help && options.command.empty()) throw ETolvaOptionError("no command given (see --help)");
  return options;
}

std::string TolvaUsage() {
  return "usage: tolva COMMAND [options]\n"
         "\n"
         "Commands:\n"
         "  inventory          list the services the server offers\n"
         "\n"
         "Options:\n"
         "  --host H           the server's address (default 127.0.0.1)\n"
         "  --port P           the server's port (default 3000, with --http 8080)\n"
         "  --http             speak HTTP: each request a POST, each answer the body of the reply\n"
         "  --zipped           send and expect the streams compressed (for ZIPPED and ZIPPED_HTTP\n"
         "                     transports)\n"
         "  --user U           call as user U; the password is asked for without echo\n"
         "  --timeout SEC      how long to wait for the server (default 60)\n"
         "  --help             show this text and exit\n";
}

}  // namespace halvo
