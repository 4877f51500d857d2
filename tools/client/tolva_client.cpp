/*
 * Converts between plain call and answer structs and the STANDARD transport streams, where one
 * stream can carry several messages. CallAll encodes, exchanges and decodes; Call is the same with
 * a list of one. Both converters step a single stream object through numbered states and reuse its
 * fields for each message, so values are set or copied before the stream moves on.
 */
#include "tools/client/tolva_client.h"

#include "transport/standard_transport_stream.h"
#include "transport/tolva_exception.h"

namespace halvo {

namespace {

template <typename T>
std::unique_ptr<T> NewStream(int kind) {
  // The cast below is unchecked, so kind must name the stream class given as T.
  auto stream = StandardTransportStreamController().NewStream(kind, nullptr, nullptr);
  return std::unique_ptr<T>(static_cast<T*>(stream.release()));
}

}  // namespace

std::vector<uint8_t> EncodeRequest(const std::vector<TTolvaCall>& calls) {
  auto request = NewStream<TTolvaCustomRequestTransportStream>(mwmtRequest);
  request->MessageCount = static_cast<int>(calls.size());
  for (size_t i = 0; i < calls.size(); ++i) {
    const TTolvaCall& call = calls[i];
    if (i > 0) request->SetStreamState(2);  // append the next header and body
    request->ServiceName = call.ServiceName;
    request->ServiceVersion = call.ServiceVersion;
    request->Function = call.Function;
    request->UserName = call.UserName;
    request->Password = call.Password;
    request->Token = call.Token;
    request->ClientLocation = call.ClientLocation;
    request->StateID = call.StateID;
    request->Data = call.Data;
    request->RequestID = call.RequestID;
    // The stream object is shared by all calls, so the arguments of the previous one would
    // otherwise be sent again.
    request->Args.Clear();
    for (const Variant& arg : call.Args) request->Args.Add(arg);
    request->EnsureStreamState(4);
  }
  // Finishes the stream once, after the last call: two calls go through state 4, back to 2, to 4
  // again and then to 8.
  request->EnsureStreamState(8);
  return request->DataStream().Bytes();
}

std::vector<TTolvaAnswer> DecodeResponse(const std::vector<uint8_t>& stream) {
  auto response = NewStream<TTolvaCustomResponseTransportStream>(mwmtResponse);
  response->DataStream().WriteBuffer(stream.data(), static_cast<int64_t>(stream.size()));
  response->FirstMessage();
  std::vector<TTolvaAnswer> answers;
  do {
    response->EnsureUnstreamState(7);
    TTolvaAnswer answer;
    answer.StatusCode = response->StatusCode;
    answer.StatusText = response->StatusText;
    answer.InternalCode = response->InternalCode;
    answer.Token = response->Token;
    answer.StateID = response->StateID;
    answer.Data = response->Data;
    answer.RequestID = response->RequestID;
    answer.Result = response->Result;
    if (TStream* attached = response->AttachedStream(); attached && attached->Size() > 0) {
      answer.Attached.resize(static_cast<size_t>(attached->Size()));
      // Copies from the start, wherever unstreaming left the position.
      attached->SetPosition(0);
      attached->ReadBuffer(answer.Attached.data(), attached->Size());
    }
    answers.push_back(std::move(answer));
  } while (response->NextMessage());
  return answers;
}

TTolvaAnswer TTolvaClient::Call(const TTolvaCall& call) { return CallAll({call}).at(0); }

std::vector<TTolvaAnswer> TTolvaClient::CallAll(const std::vector<TTolvaCall>& calls) {
  return DecodeResponse(connection_.Exchange(EncodeRequest(calls)));
}

}  // namespace halvo
