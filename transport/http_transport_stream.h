// The "HTTP" stream format: the STANDARD stream bytes as the body of an HTTP/1.x message. Only the
// framing differs from STANDARD: a start line and header lines (transport/http_transport_stream_helper.h)
// instead of the size header, the length in Content-Length.
//
// The stream inside names its format "STANDARD", as the bytes are exactly those of a STANDARD
// stream; a STANDARD reader and an HTTP reader see the same message header.
//
// Receiving on a server: the response that follows takes over the request's HTTP version, and a
// request of version 1.0 or with "Connection: close" makes the server close the connection after
// the response. Both travel in the connection's info, as the server makes the response stream
// apart from the request stream.
#pragma once

#include <memory>
#include <string>

#include "transport/standard_transport_stream.h"

namespace halvo {

class TTolvaHTTPStandardTransportStreamController : public TTolvaStandardTransportStreamController {
 public:
  std::string Identifier() const override { return "HTTP"; }
  // Kinds 1 and 3: request; 2: response; 0 and 4 to 8: message streams; 9 and above: none.
  std::unique_ptr<TTolvaCustomTransportStream> CreateStream(int kind) const override;
  std::unique_ptr<TTolvaCustomTransportStreamHelper> CreateHelper() const override;
};

const TTolvaHTTPStandardTransportStreamController& HTTPStandardTransportStreamController();

// The name of the connection info's attribute that carries a received request's HTTP version to
// the response.
constexpr const char* kHttpVersionAttribute = "TOLVAHTTPVERSION";

class TTolvaHTTPStandardRequestTransportStream : public TTolvaStandardRequestTransportStream {
 public:
  explicit TTolvaHTTPStandardRequestTransportStream(const TTolvaCustomTransportStreamController& controller);

 protected:
  void ReceiveData(TTolvaCustomTransportInfo& info) override;
  void TransmitData(TTolvaCustomTransportInfo& info) override;
};

class TTolvaHTTPStandardResponseTransportStream : public TTolvaStandardResponseTransportStream {
 public:
  explicit TTolvaHTTPStandardResponseTransportStream(const TTolvaCustomTransportStreamController& controller);

 protected:
  void ReceiveData(TTolvaCustomTransportInfo& info) override;
  void TransmitData(TTolvaCustomTransportInfo& info) override;
};

// Messages travel like requests.
class TTolvaHTTPStandardMessageTransportStream : public TTolvaStandardMessageTransportStream {
 public:
  TTolvaHTTPStandardMessageTransportStream(const TTolvaCustomTransportStreamController& controller, int kind);

 protected:
  void ReceiveData(TTolvaCustomTransportInfo& info) override;
  void TransmitData(TTolvaCustomTransportInfo& info) override;
};

}  // namespace halvo
