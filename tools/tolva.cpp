// tolva: a command-line client of the server.
#include <cstdio>

#include "platform/string_list.h"
#include "platform/terminal.h"
#include "tools/client/tolva_client.h"
#include "tools/tolva_options.h"

// Exit status is 0 for help or a printed list, 1 for a failed call or an error answer, and 2 for a
// bad command line.
int main(int argc, char** argv) {
  using namespace halvo;
  TTolvaOptions options;
  try {
    options = ParseTolvaOptions(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const ETolvaOptionError& e) {
    std::fprintf(stderr, "tolva: %s\n", e.what());
    return 2;
  }
  if (options.help) {
    std::printf("%s", TolvaUsage().c_str());
    return 0;
  }
  try {
    TTolvaCall call;
    call.ServiceName = "TOLVA_INVENTORY";
    call.Function = "LIST";
    if (options.user) {
      call.UserName = *options.user;
      // The prompt appears only when a user was named; otherwise the call keeps the default name
      // and password of TTolvaCall.
      call.Password = ReadSecretLine("Password for " + *options.user + ": ");
    }
    // The parser caps the timeout at 86400 seconds, so the product is at most 86400000 and fits in
    // an int.
    TTolvaClient client(options.host, options.port, options.timeoutSeconds * 1000);
    client.Connection().SetHttp(options.http);
    client.Connection().SetZipped(options.zipped);
    const TTolvaAnswer answer = client.Call(call);
    if (answer.StatusCode != 0) {
      // The status is printed with its sign reversed, so -5 shows as 5.
      std::fprintf(stderr, "tolva: error %d: %s\n", -answer.StatusCode, answer.StatusText.c_str());
      return 1;
    }
    TStringList services;
    services.SetCommaText(answer.Result.AsString());
    for (int i = 0; i < services.Count(); ++i) std::printf("%s\n", services[i].c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tolva: %s\n", e.what());
    return 1;
  }
}
