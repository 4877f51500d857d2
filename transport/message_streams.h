// The properties of the three families of transport streams: requests (kinds 1 and 3), responses
// (kind 2) and messages (kind 4, also the base of kinds 5 to 9). A format derives its own classes
// from these and adds the byte layout.
#pragma once

#include <string>

#include "platform/variant.h"
#include "transport/message_type.h"
#include "transport/transport_stream.h"
#include "transport/variant_list.h"

namespace halvo {

class TTolvaCustomRequestTransportStream : public TTolvaCustomTransportStream {
 public:
  using TTolvaCustomTransportStream::TTolvaCustomTransportStream;
  int MessageType() const override { return mwmtRequest; }

  std::string ServiceName, ServiceVersion, Function, UserName, Password, Token, ClientLocation;
  int StateID = -1;
  Variant Data;
  int RequestID = 0;
  bool Sync = true;
  TTolvaVariantList Args;
  // Filled by services; the server appends them to the response's attributes.
  TStringList ResponseAttributes;
};

class TTolvaCustomResponseTransportStream : public TTolvaCustomTransportStream {
 public:
  using TTolvaCustomTransportStream::TTolvaCustomTransportStream;
  int MessageType() const override { return mwmtResponse; }

  int StatusCode = 0;  // 0 success, otherwise minus the error code
  std::string StatusText;
  int InternalCode = 0;
  std::string Token;
  int StateID = -1;
  Variant Data;
  int RequestID = 0;
  bool Sync = true;
  Variant Result = Variant::Null();
};

class TTolvaCustomMessageTransportStream : public TTolvaCustomTransportStream {
 public:
  TTolvaCustomMessageTransportStream(const TTolvaCustomTransportStreamController& controller, int kind)
      : TTolvaCustomTransportStream(controller), kind_(kind) {}
  int MessageType() const override { return kind_; }

  std::string UserName, Password, Token, Location;
  Variant Data;
  TTolvaVariantList Args;

 private:
  int kind_;
};

}  // namespace halvo
