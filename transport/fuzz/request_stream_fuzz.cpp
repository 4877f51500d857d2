// Decodes arbitrary bytes as a STANDARD request stream and as a response stream, the way the
// server reads what a client sends. Any error the format raises is fine; a crash, a sanitizer
// report, a hang or a request that does not survive being written and read again is a finding.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/exception.h"
#include "transport/standard_transport_stream.h"

using namespace halvo;

namespace {

struct TDecodedMessage {
  std::string service, version, function, user, password, token, location;
  int state_id, request_id;
  bool sync;
  uint8_t priority;
  Variant data;
  std::vector<Variant> args;
  std::vector<std::string> attributes;
  std::vector<uint8_t> attached;
};

template <typename T>
std::unique_ptr<T> New(int kind) {
  return std::unique_ptr<T>(static_cast<T*>(StandardTransportStreamController().CreateStream(kind).release()));
}

void Load(TTolvaCustomTransportStream& s, const uint8_t* data, size_t size) {
  s.DataStream().Clear();
  if (size > 0) s.DataStream().WriteBuffer(data, static_cast<int64_t>(size));
  s.DataStream().SetPosition(0);
}

std::vector<TDecodedMessage> DecodeRequests(TTolvaStandardRequestTransportStream& s) {
  std::vector<TDecodedMessage> messages;
  s.FirstMessage();
  do {
    s.EnsureUnstreamState(7);
    TDecodedMessage m{s.ServiceName, s.ServiceVersion, s.Function, s.UserName, s.Password, s.Token,
                      s.ClientLocation, s.StateID, s.RequestID, s.Sync, s.Priority, s.Data,
                      s.Args.ToArray(), {}, {}};
    for (int i = 0; i < s.Attributes.Count(); ++i) m.attributes.push_back(s.Attributes[i]);
    if (auto* attached = dynamic_cast<TMemoryStream*>(s.AttachedStream())) m.attached = attached->Bytes();
    messages.push_back(std::move(m));
  } while (s.NextMessage());
  return messages;
}

bool Same(const TDecodedMessage& a, const TDecodedMessage& b, int version) {
  bool same = a.service == b.service && a.version == b.version && a.function == b.function &&
              a.user == b.user && a.password == b.password && a.token == b.token &&
              a.location == b.location && a.args == b.args && a.attached == b.attached;
  if (version > 100) same = same && a.state_id == b.state_id && a.data == b.data && a.attributes == b.attributes;
  if (version >= 200) same = same && a.request_id == b.request_id;
  if (version >= 203) same = same && a.sync == b.sync;
  if (version >= 250) same = same && a.priority == b.priority;
  return same;
}

void CheckRoundTrip(const TTolvaStandardRequestTransportStream& read, const std::vector<TDecodedMessage>& messages) {
  auto out = New<TTolvaStandardRequestTransportStream>(mwmtRequest);
  // Below 290 the header has the old form, which holds one message; a new-form stream that claims
  // an old version with several messages is written back in the oldest new form instead.
  out->Version = read.Version < 290 && messages.size() > 1 ? 290 : read.Version;
  out->Identifier = read.Identifier;
  out->MessageCount = static_cast<int>(messages.size());
  for (size_t i = 0; i < messages.size(); ++i) {
    const TDecodedMessage& m = messages[i];
    out->ServiceName = m.service, out->ServiceVersion = m.version, out->Function = m.function;
    out->UserName = m.user, out->Password = m.password, out->Token = m.token, out->ClientLocation = m.location;
    out->StateID = m.state_id, out->RequestID = m.request_id, out->Sync = m.sync, out->Priority = m.priority;
    out->Data = m.data;
    out->Args = TTolvaVariantList(m.args);
    out->Attributes.Clear();
    for (const std::string& a : m.attributes) out->Attributes.Add(a);
    TMemoryStream attached(m.attached);
    out->AssignAttachedStream(&attached);
    out->EnsureStreamState(4);
    out->AssignAttachedStream(nullptr);
    out->SetStreamState(2);
  }
  out->EnsureStreamState(8);

  auto again = New<TTolvaStandardRequestTransportStream>(mwmtRequest);
  const auto& bytes = out->DataStream().Bytes();
  Load(*again, bytes.data(), bytes.size());
  const std::vector<TDecodedMessage> second = DecodeRequests(*again);
  if (second.size() != messages.size()) std::abort();
  for (size_t i = 0; i < messages.size(); ++i) {
    if (!Same(messages[i], second[i], read.Version)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto request = New<TTolvaStandardRequestTransportStream>(mwmtRequest);
  Load(*request, data, size);
  std::vector<TDecodedMessage> messages;
  try {
    messages = DecodeRequests(*request);
  } catch (const Exception&) {
    messages.clear();
  }
  // A stream of a single old-format message may declare any count of zero or more; an empty
  // list means the read failed somewhere, which is an answer too.
  if (!messages.empty()) CheckRoundTrip(*request, messages);

  auto response = New<TTolvaStandardResponseTransportStream>(mwmtResponse);
  Load(*response, data, size);
  try {
    response->FirstMessage();
    do {
      response->EnsureUnstreamState(7);
    } while (response->NextMessage());
  } catch (const Exception&) {
    // Refusing bad bytes is the expected answer.
  }
  return 0;
}
