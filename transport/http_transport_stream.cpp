/*
 * Carries STANDARD streams over HTTP, with request, response and message classes built on the
 * standard ones. Receiving runs ReadHttpMessage over a byte source made from the transport, which
 * fills the stream's data and its HTTP helper. Sending asks the helper for a header and writes it
 * ahead of the data. On a server the transport info links the two directions: Receive records the
 * client's HTTP version there, and the response's TransmitData reads it back.
 */
#include "transport/http_transport_stream.h"

#include <chrono>
#include <thread>

#include "transport/custom_transport.h"
#include "transport/http_message_reader.h"
#include "transport/message_type.h"
#include "transport/tolva_exception.h"

namespace halvo {

namespace {

constexpr int kNotConnected = 0x4000007;
constexpr const char* kInnerIdentifier = "STANDARD";

// The connection as the HTTP reader sees it, through the transport's primitives.
class TTransportByteSource : public IHttpByteSource {
 public:
  TTransportByteSource(TTolvaCustomTransport& transport, TTolvaCustomTransportInfo& info, int maxHeaderSize)
      : transport_(transport), info_(info), maxHeaderSize_(maxHeaderSize) {}

  // Polls every 10 ms while the count is exactly 0; a negative count ends the loop at once and is
  // replaced below. Once the transport stops listening, even bytes that have arrived are refused.
  size_t WaitForBytes() override {
    int64_t available = transport_.BytesAvailable(info_);
    while (available == 0 && transport_.IsListening()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      available = transport_.BytesAvailable(info_);
    }
    if (!transport_.IsListening()) throw ETolvaException(kNotConnected, "Not connected");
    // A transport that cannot tell how much is there: ask for a whole header.
    if (available < 0) available = maxHeaderSize_;
    return static_cast<size_t>(available);
  }
  std::vector<uint8_t> Peek(size_t count) override {
    return transport_.PeekBuffer(info_, static_cast<int64_t>(count));
  }
  void Take(TStream& dest, int64_t count) override { transport_.ReceiveStream(info_, dest, count); }

 private:
  TTolvaCustomTransport& transport_;
  TTolvaCustomTransportInfo& info_;
  int maxHeaderSize_;
};

// A stream without a helper and one whose helper is of another type end in the same error, since a
// dynamic_cast of a null pointer yields null.
TTolvaHTTPTransportStreamHelper& HttpHelper(TTolvaCustomTransportStream& stream) {
  auto* helper = dynamic_cast<TTolvaHTTPTransportStreamHelper*>(stream.Helper());
  if (helper == nullptr) throw ETolvaException(0x4000005, "Transport stream controller not defined");
  return *helper;
}

TTolvaCustomTransport& TransportOf(TTolvaCustomTransportStream& stream) {
  if (stream.Transport == nullptr) throw ETolvaException(kNotConnected, "Not connected");
  return *stream.Transport;
}

void Receive(TTolvaCustomTransportStream& stream, TTolvaCustomTransportInfo& info, bool requestOnly) {
  TTolvaCustomTransport& transport = TransportOf(stream);
  TTolvaHTTPTransportStreamHelper& helper = HttpHelper(stream);
  TTransportByteSource source(transport, info, helper.MaxHeaderSize);
  ReadHttpMessage(source, helper, stream.DataStream(), transport.MaxTransportStreamSize(), requestOnly);
  // An info that is not a server's fails this cast, and then neither the version nor a close flag
  // is recorded.
  if (auto* server = dynamic_cast<TTolvaServerTransportInfo*>(&info)) {
    if (requestOnly) {
      server->Attributes.SetValues(kHttpVersionAttribute, helper.HTTPVersion);
      // The answer to this request still has to go out on the same connection, so the close waits
      // for the transmit. A response read in the other branch has nothing left to send, so there
      // the close follows the receive.
      if (helper.ClosesConnection()) server->CloseConnectionAfterTransmit = true;
    } else if (helper.ClosesConnection()) {
      server->CloseConnectionAfterReceive = true;
    }
  }
}

// The header must already state the size of the data stream, which callers read just before; an
// empty stream sends the header alone.
void Transmit(TTolvaCustomTransportStream& stream, TTolvaCustomTransportInfo& info, const std::string& header) {
  TTolvaCustomTransport& transport = TransportOf(stream);
  transport.TransmitBuffer(info, std::vector<uint8_t>(header.begin(), header.end()));
  if (stream.DataStream().Size() > 0) transport.TransmitStream(info, stream.DataStream());
}

void TransmitRequest(TTolvaCustomTransportStream& stream, TTolvaCustomTransportInfo& info) {
  Transmit(stream, info, HttpHelper(stream).RequestHeader(stream.DataStream().Size(), stream.MimeType));
}

}  // namespace

std::unique_ptr<TTolvaCustomTransportStream> TTolvaHTTPStandardTransportStreamController::CreateStream(
    int kind) const {
  switch (kind) {
    case mwmtRequest:
    // A service call shares the request class, which is not told the kind; the message class below
    // is, because it serves several kinds.
    case mwmtServiceCall:
      return std::make_unique<TTolvaHTTPStandardRequestTransportStream>(*this);
    case mwmtResponse:
      return std::make_unique<TTolvaHTTPStandardResponseTransportStream>(*this);
    case mwmtNone:
    case mwmtMessage:
    case mwmtSubscribe:
    case mwmtUnsubscribe:
    case mwmtCache:
    case mwmtThrottle:
      return std::make_unique<TTolvaHTTPStandardMessageTransportStream>(*this, kind);
    default:
      RaiseUnsupportedKind(kind);
  }
}

// HttpHelper accepts only this type or one derived from it, so another helper here would make
// receiving and sending raise.
std::unique_ptr<TTolvaCustomTransportStreamHelper> TTolvaHTTPStandardTransportStreamController::CreateHelper() const {
  return std::make_unique<TTolvaHTTPTransportStreamHelper>();
}

const TTolvaHTTPStandardTransportStreamController& HTTPStandardTransportStreamController() {
  // Built on the first call and shared by later ones; the language makes that first construction
  // thread-safe.
  static const TTolvaHTTPStandardTransportStreamController controller;
  return controller;
}

TTolvaHTTPStandardRequestTransportStream::TTolvaHTTPStandardRequestTransportStream(
    const TTolvaCustomTransportStreamController& controller)
    : TTolvaStandardRequestTransportStream(controller) {
  // Assigned after the base constructor has run, so it replaces any value set there.
  Identifier = kInnerIdentifier;
}

void TTolvaHTTPStandardRequestTransportStream::ReceiveData(TTolvaCustomTransportInfo& info) {
  Receive(*this, info, /*requestOnly=*/true);
}

void TTolvaHTTPStandardRequestTransportStream::TransmitData(TTolvaCustomTransportInfo& info) {
  TransmitRequest(*this, info);
}

TTolvaHTTPStandardResponseTransportStream::TTolvaHTTPStandardResponseTransportStream(
    const TTolvaCustomTransportStreamController& controller)
    : TTolvaStandardResponseTransportStream(controller) {
  Identifier = kInnerIdentifier;
}

void TTolvaHTTPStandardResponseTransportStream::ReceiveData(TTolvaCustomTransportInfo& info) {
  Receive(*this, info, /*requestOnly=*/false);
}

void TTolvaHTTPStandardResponseTransportStream::TransmitData(TTolvaCustomTransportInfo& info) {
  TTolvaHTTPTransportStreamHelper& helper = HttpHelper(*this);
  if (auto* server = dynamic_cast<TTolvaServerTransportInfo*>(&info)) {
    // The version has to reach the helper before ResponseHeader is called below; when none was
    // recorded, the helper keeps its own.
    const std::string version = server->Attributes.Values(kHttpVersionAttribute);
    if (!version.empty()) helper.HTTPVersion = version;
  }
  Transmit(*this, info, helper.ResponseHeader(DataStream().Size(), MimeType));
}

TTolvaHTTPStandardMessageTransportStream::TTolvaHTTPStandardMessageTransportStream(
    const TTolvaCustomTransportStreamController& controller, int kind)
    : TTolvaStandardMessageTransportStream(controller, kind) {
  Identifier = kInnerIdentifier;
}

// Messages are framed as HTTP requests when sent and when received, so a status line arriving here
// is raised as an error.
void TTolvaHTTPStandardMessageTransportStream::ReceiveData(TTolvaCustomTransportInfo& info) {
  Receive(*this, info, /*requestOnly=*/true);
}

void TTolvaHTTPStandardMessageTransportStream::TransmitData(TTolvaCustomTransportInfo& info) {
  TransmitRequest(*this, info);
}

}  // namespace halvo
