/*
 * Looks up a message kind's name and prefix in one table, after a range check.
 */
#include "transport/message_type.h"

#include "transport/tolva_exception.h"

namespace halvo {

namespace {

struct TKindNames {
  const char* name;
  const char* prefix;
};

// Indexed by the kind itself, so the rows must keep the enum's order. A new kind needs a row here
// and a higher bound in both functions.
constexpr TKindNames kKinds[] = {
    {"mwmtNone", ""},          {"mwmtRequest", "REQ."},     {"mwmtResponse", "RES."},
    {"mwmtServiceCall", "SRV."}, {"mwmtMessage", "MSG."},    {"mwmtSubscribe", "SUB."},
    {"mwmtUnsubscribe", "USB."}, {"mwmtCache", "CAC."},       {"mwmtThrottle", "THR."},
    {"mwmtNamedQueue", "QUE."}};

}  // namespace

std::string MessageTypeName(int kind) {
  if (kind < 0 || kind > 9) return "mwmtUnknown (" + std::to_string(kind) + ")";
  return kKinds[kind].name;
}

std::string MessageTypePrefix(int kind) {
  if (kind < 0 || kind > 9) throw ETolvaException(0x4000003, "Unknown messagetype.");
  return kKinds[kind].prefix;
}

}  // namespace halvo
