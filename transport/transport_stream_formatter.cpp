/*
 * Reads a formatter's four size limits from a parameter list, replacing all of them on each call.
 */
#include "transport/transport_stream_formatter.h"

#include "platform/number_text.h"

namespace halvo {

namespace {

int64_t LimitOf(const TStringList& params, std::string_view name) {
  int64_t value = 0;
  // Falling back to 0 means a mistyped limit lifts the restriction instead of raising an error.
  if (!TryStrToInt64(params.Values(name), value) || value < 0) return 0;
  return value;
}

}  // namespace

void TTolvaCustomTransportStreamFormatter::ApplyLimits(const TStringList& params) {
  Limits.MaxStringSize = LimitOf(params, "MAXSTRINGSIZE");
  Limits.MaxStreamSize = LimitOf(params, "MAXSTREAMSIZE");
  Limits.MaxArraySize = LimitOf(params, "MAXARRAYSIZE");
  Limits.MaxBinaryArraySize = LimitOf(params, "MAXBINARYARRAYSIZE");
}

}  // namespace halvo
