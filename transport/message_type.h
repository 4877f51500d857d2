// Message kinds carried by transport streams. The numbering is fixed: it picks stream classes and
// gives name prefixes.
#pragma once

#include <string>

namespace halvo {

enum TTolvaMessageType {
  mwmtNone = 0,
  mwmtRequest = 1,
  mwmtResponse = 2,
  mwmtServiceCall = 3,
  mwmtMessage = 4,
  mwmtSubscribe = 5,
  mwmtUnsubscribe = 6,
  mwmtCache = 7,
  mwmtThrottle = 8,
  mwmtNamedQueue = 9,
};

// "mwmtRequest" ...; "mwmtUnknown (" code ")" outside 0..9.
std::string MessageTypeName(int kind);
// "REQ." ... ("" for kind 0); ETolvaException 0x4000003 "Unknown messagetype." outside 0..9.
std::string MessageTypePrefix(int kind);

}  // namespace halvo
