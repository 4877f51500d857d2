// The process log: one line per event, to standard error unless a sink is installed (the host's
// window shows its own lines). Safe to call from any thread; never logs secrets.
#pragma once

#include <functional>
#include <string>

namespace halvo {

using TLogSink = std::function<void(const std::string& line)>;

// Writes "YYYY-MM-DD hh:mm:ss.zzz text" to the sink.
void LogLine(const std::string& text);
// Replaces the sink; an empty sink restores standard error. Returns the previous one.
TLogSink SetLogSink(TLogSink sink);

}  // namespace halvo
