// The host without a window: what the labels would show goes to the log, the restart timer runs as
// in the window, and SIGINT or SIGTERM ends it as closing the window would.
#pragma once

#include <string>
#include <vector>

#include "host/accounts.h"
#include "host/host_options.h"
#include "platform/termination_signal.h"

namespace halvo {

// Returns the program's exit code.
int RunHeadless(const THostOptions& options, const TAccountFile& accounts, TTerminationSignals& signals,
                const std::vector<std::string>& arguments);

}  // namespace halvo
