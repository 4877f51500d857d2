/*
 * Turns the command line into a THostOptions that starts from the defaults and changes just the
 * fields whose options appear. The scanner yields one option at a time, and the chain of names
 * picks the field and the limits for its value. An unknown name or a wrong port list raises, so
 * the caller gets no half-filled options.
 */
#include "host/host_options.h"

namespace halvo {

namespace {

// Cuts the text at its commas: in "3000,off,8080,587" the items start at 0, 5, 9 and 14, and the
// second port stays empty. Position matters because THostServer picks name and stream format by
// index.
std::array<std::optional<uint16_t>, 4> Ports(const std::string& text) {
  std::array<std::optional<uint16_t>, 4> ports;
  size_t start = 0;
  for (size_t i = 0; i < 4; ++i) {
    const size_t comma = text.find(',', start);
    // The first three items need a comma after them and the fourth must have none: "80,81" fails
    // at i = 1, a fifth item at i = 3.
    if ((i < 3) != (comma != std::string::npos)) {
      throw EHostOptionError("--ports wants four ports separated by commas, not \"" + text + "\"");
    }
    const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (item != "off") ports[i] = static_cast<uint16_t>(OptionNumber("--ports", item, 1, 65535));
    // After the last item comma is npos and this wraps to 0, which is no longer read.
    start = comma + 1;
  }
  return ports;
}

}  // namespace

THostOptions ParseHostOptions(const std::vector<std::string>& arguments) {
  THostOptions options;
  TOptionScanner scan(arguments);
  while (scan.Next()) {
    const std::string& name = scan.Name();
    if (name == "--help" || name == "-h") {
      options.help = true;
    } else if (name == "--headless") {
      options.headless = true;
    } else if (name == "--bind") {
      options.bind = scan.Value();
    } else if (name == "--ports") {
      options.ports = Ports(scan.Value());
    } else if (name == "--add-user") {
      // The name is not tested here but in SetPassword, after the password has been typed.
      options.addUser = scan.Value();
    } else if (name == "--accounts") {
      options.accountFile = scan.Value();
    } else if (name == "--read-timeout") {
      options.readTimeoutSeconds = static_cast<int>(scan.Number(1, 86400));
    } else if (name == "--max-connections") {
      options.maxConnections = static_cast<int>(scan.Number(1, 100000));
    } else if (name == "--max-stream-size") {
      options.maxStreamSize = scan.Number(1, int64_t{0xFFFFFFFF});
    } else if (name == "--restart-hours") {
      // Each of the two options is bounded alone; RunHeadless goes on without a timer if
      // RestartInterval raises for the pair.
      options.restartHours = std::to_string(scan.Number(0, 596));
    } else if (name == "--restart-minutes") {
      options.restartMinutes = std::to_string(scan.Number(0, 35791));
    } else {
      throw EHostOptionError("unknown option \"" + scan.Argument() + "\" (see --help)");
    }
  }
  return options;
}

// The defaults are repeated by hand from THostOptions and must change with it; 67108864 is its 64
// * 1024 * 1024.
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
