/*
 * Runs the server until a termination signal arrives, using the wait for that signal as the
 * restart timer too. A wait that ends without a signal leads to Restart; leaving the loop destroys
 * host, which stops listening.
 */
#include "host/headless_host.h"

#include "host/host_server.h"
#include "host/main_window.h"
#include "platform/date_time.h"
#include "platform/log.h"

namespace halvo {

namespace {

class TLogView : public THostView {
 public:
  void ShowCounter(const std::string& text) override { LogLine("Accesses: " + text); }
  void ShowLastClient(const std::string& text) override { LogLine("Last client data: " + text); }
};

}  // namespace

int RunHeadless(const THostOptions& options, const TAccountFile& accounts, TTerminationSignals& signals,
                const std::vector<std::string>& arguments) {
  int64_t interval = 0;
  try {
    interval = RestartInterval(options.restartHours, options.restartMinutes);
  } catch (const Exception& e) {
    LogLine("no restart timer: " + e.Message());
  }
  TLogView view;
  // Declared after view, which it refers to, so that it is destroyed first.
  THostServer host(options, accounts, view);
  const TDateTime started = Now();
  LogLine("Last Restarted: " + DateToStr(started) + " - " + TimeToStr(started));
  if (host.Listen() == 0) LogLine("no transport is listening");
  TSocketStop never;
  for (;;) {
    const int signal = signals.Wait(never, interval);
    if (signal > 0) {
      LogLine("signal " + std::to_string(signal) + " received: stopping");
      break;
    }
    // Returns only if the restart failed; the loop then waits a full interval before trying again.
    host.Restart(arguments);
  }
  return 0;
}

}  // namespace halvo
