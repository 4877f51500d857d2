// halvodb-server: the host program. With a display it shows the window; with --headless, or
// without a display, it runs the same host and logs what the window would show.
#include <QApplication>
#include <QMetaObject>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "host/accounts.h"
#include "host/headless_host.h"
#include "host/host_options.h"
#include "host/main_window.h"
#include "host/version.h"
#include "platform/log.h"
#include "platform/terminal.h"
#include "platform/termination_signal.h"

// The start of the program image, placed by the linker.
extern "C" char __executable_start;

namespace {

// Initialised data whose region the memory report sizes.
int dataAnchor = 1;

int AddUser(const halvo::THostOptions& options) {
  halvo::TAccountFile accounts(options.accountFile);
  accounts.Load();
  const std::string password = halvo::ReadSecretLine("Password for " + *options.addUser + ": ");
  if (password.empty()) {
    std::fprintf(stderr, "halvodb-server: an empty password is refused\n");
    return 1;
  }
  if (halvo::ReadSecretLine("The same password again: ") != password) {
    std::fprintf(stderr, "halvodb-server: the passwords differ; nothing stored\n");
    return 1;
  }
  accounts.SetPassword(*options.addUser, password);
  std::printf("account %s stored in %s\n", options.addUser->c_str(), options.accountFile.c_str());
  return 0;
}

bool HaveDisplay() {
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  return (x && *x) || (wayland && *wayland) || (platform && *platform);
}

}  // namespace

int main(int argc, char** argv) {
  int stackAnchor = 0;
  const std::vector<std::string> arguments(argv, argv + argc);
  halvo::THostOptions options;
  try {
    options = halvo::ParseHostOptions(std::vector<std::string>(arguments.begin() + 1, arguments.end()));
  } catch (const halvo::EHostOptionError& e) {
    std::fprintf(stderr, "halvodb-server: %s\n", e.what());
    return 2;
  }
  if (options.help) {
    std::printf("%s %s\n\n%s", HALVO_PROGRAM_NAME, HALVO_VERSION, halvo::HostUsage().c_str());
    return 0;
  }
  try {
    if (options.addUser) return AddUser(options);
    halvo::TAccountFile accounts(options.accountFile);
    accounts.Load();
    if (accounts.Empty()) {
      halvo::LogLine("no accounts in " + options.accountFile +
                     ": services that need authentication serve loopback clients only");
    } else {
      halvo::LogLine(std::to_string(accounts.Count()) + " accounts read from " + options.accountFile);
    }
    // Before any other thread exists, so that every thread leaves the two signals to the wait.
    halvo::TTerminationSignals signals;
    const halvo::TMemoryAnchors anchors{&__executable_start, &stackAnchor, &dataAnchor};
    if (options.headless || !HaveDisplay()) return halvo::RunHeadless(options, accounts, signals, arguments);

    QApplication app(argc, argv);
    halvo::TForm1 form(options, accounts, [&arguments](halvo::THostServer& host) { host.Restart(arguments); },
                       anchors);
    halvo::TSocketStop stopWatching;
    std::thread watcher([&] {
      if (signals.Wait(stopWatching) > 0) QMetaObject::invokeMethod(&form, [&form] { form.close(); }, Qt::QueuedConnection);
    });
    form.show();
    const int code = app.exec();
    stopWatching.Signal();
    watcher.join();
    return code;
  } catch (const std::exception& e) {
    halvo::LogLine(std::string("halvodb-server: ") + e.what());
    return 1;
  }
}
