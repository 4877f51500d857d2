// A server transport over byte buffers: the test sets the bytes of one request stream, the server
// serves it, and the transmitted response stream is kept. Helpers write request streams and read
// response streams with the STANDARD format.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "server/server.h"
#include "transport/message_streams.h"
#include "transport/standard_transport_stream.h"
#include "transport/transport_stream_controller.h"

namespace halvo::testing {

// The server pulls the request out of input and pushes its answer into output, so a test inspects
// both sides of an exchange without a socket. The public flags let it see or steer the listening
// calls.
class TMemoryTransport : public TTolvaCustomServerTransport {
 public:
  std::vector<uint8_t> input;
  std::vector<uint8_t> output;
  // Stays -1 until the server announces a size. Exchange does not reset it, so the last
  // announcement survives into the next exchange.
  int64_t announcedSize = -1;
  bool listening = false;
  bool failStop = false;

  int64_t ReceiveSize(TTolvaCustomTransportInfo&) override { return static_cast<int64_t>(input.size()); }
  void ReceiveStream(TTolvaCustomTransportInfo&, TStream& dest, int64_t count) override {
    // A negative or too large count means the whole buffer: with 10 bytes in input, counts of -1
    // and 50 both become 10, while 4 copies only the first 4.
    if (count < 0 || count > static_cast<int64_t>(input.size())) count = static_cast<int64_t>(input.size());
    dest.WriteBuffer(input.data(), count);
  }
  std::string RemoteLocation(TTolvaCustomTransportInfo&) override { return "127.0.0.1:4242"; }
  void TransmitSize(TTolvaCustomTransportInfo&, int64_t size) override { announcedSize = size; }
  void TransmitStream(TTolvaCustomTransportInfo&, TStream& source) override {
    output.clear();
    // The copy must start at the first byte wherever the server left the position, because Size()
    // bytes are read below.
    source.SetPosition(0);
    output.resize(static_cast<size_t>(source.Size()));
    if (!output.empty()) source.ReadBuffer(output.data(), static_cast<int64_t>(output.size()));
  }
  void StartListening() override { listening = true; }
  void StopListening() override {
    // Cleared before the throw, so IsListening() answers false even when stopping fails.
    listening = false;
    if (failStop) throw std::runtime_error("cannot stop");
  }
  bool IsListening() const override { return listening; }

  // One exchange through the server; returns the transmitted bytes.
  std::vector<uint8_t> Exchange(TTolvaServer& server, std::vector<uint8_t> request) {
    input = std::move(request);
    // Without this, a request that the server answers with no transmission would return the
    // previous response.
    output.clear();
    TTolvaServerTransportInfo info;
    server.ServeStream(*this, info);
    return output;
  }
};

// One request message as a client would write it.
struct RequestMessage {
  std::string service{}, version{}, function{}, user{};
  int32_t stateID = -1;
  Variant data{};
  std::vector<Variant> args{};
};

// Walks one stream object through its numbered states, filling the fields before each step that
// writes them. Version and count are set before the first message.
inline std::vector<uint8_t> WriteRequests(const std::vector<RequestMessage>& messages, int version = 300) {
  auto stream = StandardTransportStreamController().NewStream(mwmtRequest, nullptr, nullptr);
  auto& request = dynamic_cast<TTolvaCustomRequestTransportStream&>(*stream);
  request.Version = version;
  request.MessageCount = static_cast<int>(messages.size());
  for (size_t i = 0; i < messages.size(); ++i) {
    const RequestMessage& m = messages[i];
    request.ServiceName = m.service;
    request.ServiceVersion = m.version;
    request.Function = m.function;
    request.UserName = m.user;
    request.StateID = m.stateID;
    request.Data = m.data;
    // The same request object carries every message, so arguments of the previous one must not
    // remain.
    request.Args.Clear();
    for (const Variant& a : m.args) request.Args.Add(a);
    // The previous message left the stream at 4. Setting it back to 2 makes the next step to 4
    // write another message.
    if (i > 0) request.SetStreamState(2);
    request.EnsureStreamState(4);
  }
  // With no messages the loop never moved the stream, so it is brought to 2 and then set straight
  // to 4 without a message being written.
  if (messages.empty()) {
    request.EnsureStreamState(2);
    request.SetStreamState(4);
  }
  request.EnsureStreamState(8);
  return request.DataStream().Bytes();
}

struct ResponseMessage {
  int statusCode = 0;
  std::string statusText;
  int32_t stateID = 0;
  Variant data;
  Variant result;
  // Empty both when the response has no attached stream and when that stream has no bytes.
  std::string attached;
};

struct ResponseStream {
  int version = 0;
  int messageCount = 0;
  std::vector<ResponseMessage> messages;
};

// Reads in the order the stream dictates: the header fields are taken after FirstMessage, and a
// message's fields only after it has been read up to state 6.
inline ResponseStream ReadResponses(const std::vector<uint8_t>& bytes) {
  auto stream = StandardTransportStreamController().NewStream(mwmtResponse, nullptr, nullptr);
  auto& response = dynamic_cast<TTolvaCustomResponseTransportStream&>(*stream);
  response.DataStream().WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  response.FirstMessage();
  ResponseStream out;
  out.version = response.Version;
  out.messageCount = response.MessageCount;
  for (int i = 0; i < response.MessageCount; ++i) {
    if (i > 0) {
      // The rest of the previous message has to be consumed before the next can begin. A stream
      // that holds fewer messages than its count announces ends in the throw.
      response.EnsureUnstreamState(7);
      if (!response.NextMessage()) throw std::runtime_error("missing response message");
    }
    response.EnsureUnstreamState(6);
    std::string attached;
    if (TStream* a = response.AttachedStream()) {
      attached.resize(static_cast<size_t>(a->Size()));
      a->SetPosition(0);
      if (!attached.empty()) a->ReadBuffer(attached.data(), static_cast<int64_t>(attached.size()));
    }
    out.messages.push_back(
        {response.StatusCode, response.StatusText, response.StateID, response.Data, response.Result, attached});
  }
  return out;
}

}  // namespace halvo::testing
