// The client side of a request: calls written into one STANDARD request stream, the answers read
// back from the response stream, over a TTolvaClientConnection.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/variant.h"
#include "tools/client/client_connection.h"

namespace halvo {

struct TTolvaCall {
  std::string ServiceName;
  std::string ServiceVersion;
  std::string Function;
  std::string UserName;
  std::string Password;
  std::string Token;
  std::string ClientLocation;
  int StateID = -1;
  Variant Data;
  int RequestID = 0;
  std::vector<Variant> Args;
};

struct TTolvaAnswer {
  int StatusCode = 0;  // 0 on success, else minus the error code
  std::string StatusText;
  int InternalCode = 0;
  std::string Token;
  int StateID = -1;
  Variant Data;
  int RequestID = 0;
  Variant Result;
  std::vector<uint8_t> Attached;
};

// One request stream holding the calls as its messages, in order.
std::vector<uint8_t> EncodeRequest(const std::vector<TTolvaCall>& calls);
// Every answer of a response stream, in order. Raises ETolvaException for a stream that does not
// read.
std::vector<TTolvaAnswer> DecodeResponse(const std::vector<uint8_t>& stream);

class TTolvaClient {
 public:
  TTolvaClient(const std::string& host, uint16_t port, int timeoutMs = 60000)
      : connection_(host, port, true, timeoutMs) {}

  TTolvaAnswer Call(const TTolvaCall& call);
  // All calls in one stream: one exchange, one answer per call.
  std::vector<TTolvaAnswer> CallAll(const std::vector<TTolvaCall>& calls);
  TTolvaClientConnection& Connection() { return connection_; }

 private:
  TTolvaClientConnection connection_;
};

}  // namespace halvo
