/*
 * Turns the argument list into an options struct in one pass, then settles what depends on the
 * whole list: the port and the presence of a command. Bad input leaves as ETolvaOptionError, so
 * the caller gets no half-filled struct. The usage text is a separate literal that repeats the
 * defaults and has to be changed together with them.
 */
#include "tools/tolva_options.h"

namespace halvo {

TTolvaOptions ParseTolvaOptions(const std::vector<std::string>& arguments) {
  TTolvaOptions options;
  bool portGiven = false;
  TOptionScanner scan(arguments);
  while (scan.Next()) {
    const std::string& name = scan.Name();
    if (name == "--help" || name == "-h") {
      options.help = true;
    } else if (name == "--host") {
      options.host = scan.Value();
    } else if (name == "--port") {
      // The range given to Number keeps the cast to 16 bits from wrapping.
      options.port = static_cast<uint16_t>(scan.Number(1, 65535));
      portGiven = true;
    } else if (name == "--user") {
      options.user = scan.Value();
    } else if (name == "--http" && !scan.HasInlineValue()) {
      // Reached only without an inline value; "--http=yes" falls through to the last branch and is
      // refused as unknown.
      options.http = true;
    } else if (name == "--zipped" && !scan.HasInlineValue()) {
      options.zipped = true;
    } else if (name == "--timeout") {
      options.timeoutSeconds = static_cast<int>(scan.Number(1, 86400));
    } else if (name.rfind("-", 0) != 0 && options.command.empty()) {
      if (name != "inventory") throw ETolvaOptionError("unknown command \"" + name + "\" (see --help)");
      options.command = name;
    } else {
      throw ETolvaOptionError("unknown option \"" + scan.Argument() + "\" (see --help)");
    }
  }
  // Decided after the loop because "--port" may follow "--http". The flag, unlike a comparison
  // with 3000, also respects an explicit "--port 3000".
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
