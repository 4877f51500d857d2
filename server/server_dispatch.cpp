// Request dispatch: one exchange on a connection (ServeStream), the messages of one request stream
// (ServeMessages) and one message (ServeMessage). Failures inside a service call become the response's
// status; failures while reading the framing or a request header end the exchange.
#include <chrono>

#include "platform/text.h"
#include "server/server.h"
#include "transport/custom_transport.h"
#include "transport/message_streams.h"
#include "transport/tolva_exception.h"
#include "transport/transport_stream_controller.h"

namespace halvo {

namespace {

constexpr double kSecondsPerDay = 86400.0;

// Durations travel in days, the unit CountExchange and CountServiceMessage expect: 43.2 seconds
// come back as 0.0005. The steady clock keeps a change of the system time out of the measurement.
double DaysSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kSecondsPerDay;
}

// Names inside a subject keep its separators unambiguous.
std::string SubjectPart(std::string s) {
  // Version "1.0" becomes "1_0", so a dot inside a name can't add an extra part to the subject.
  for (char& c : s)
    if (c == '*' || c == '.' || c == '>') c = '_';
  return s;
}

// Narrows the owned stream to its request type. The cast is checked before release(), so on a
// mismatch s still owns the stream and frees it while the exception leaves.
std::unique_ptr<TTolvaCustomRequestTransportStream> AsRequest(std::unique_ptr<TTolvaCustomTransportStream> s) {
  auto* request = dynamic_cast<TTolvaCustomRequestTransportStream*>(s.get());
  if (request == nullptr) throw ETolvaException(0x4000004, "GetMessageType not defined");
  s.release();
  return std::unique_ptr<TTolvaCustomRequestTransportStream>(request);
}

std::unique_ptr<TTolvaCustomResponseTransportStream> AsResponse(std::unique_ptr<TTolvaCustomTransportStream> s) {
  auto* response = dynamic_cast<TTolvaCustomResponseTransportStream*>(s.get());
  if (response == nullptr) throw ETolvaException(0x4000004, "GetMessageType not defined");
  s.release();
  return std::unique_ptr<TTolvaCustomResponseTransportStream>(response);
}

}  // namespace

void SetErrorStatus(TTolvaCustomResponseTransportStream& response, int code, const std::string& message) {
  // A code outside the allowed range still answers the client, as an unspecified failure.
  if (code < 1 || code > 0x0FFFFFFF) code = kUnspecifiedErrorCode;
  // The sign separates failures from the 0 of SetOkStatus. The range check above keeps 0 from
  // being stored as a failure: code 5 is stored as -5, while 0 and -5 both end up as -100000.
  response.StatusCode = -code;
  response.StatusText = message;
}

void SetOkStatus(TTolvaCustomResponseTransportStream& response) {
  response.StatusCode = 0;
  response.StatusText = "OK";
}

// Builds the subject from the request alone, so it is the same whether the call succeeds or fails.
// Node "N1", service "MATH", version "1.0", function "Add", request 7 and Sync give the response
// prefix followed by "N1.MATH.1_0.Add.7.SYNC". Without a transport or a node identifier the node
// part is "INTERNAL".
std::string TTolvaServer::ResponseSubject(TTolvaCustomTransport* transport,
                                          const TTolvaCustomRequestTransportStream& request) {
  const std::string node = transport != nullptr && !transport->NodeIdentifier.empty()
                               ? transport->NodeIdentifier
                               : std::string("INTERNAL");
  return MessageTypePrefix(mwmtResponse) + SubjectPart(node) + "." + SubjectPart(request.ServiceName) + "." +
         SubjectPart(request.ServiceVersion) + "." + SubjectPart(request.Function) + "." +
         std::to_string(request.RequestID) + "." + (request.Sync ? "SYNC" : "ASYNC");
}

void TTolvaServer::ServeStream(TTolvaCustomServerTransport& transport, TTolvaServerTransportInfo& info) {
  const auto start = std::chrono::steady_clock::now();
  const TTolvaCustomTransportStreamController* controller =
      TTolvaRegisteredTransportStreamList::Instance().Find(transport.StreamFormat());
  if (controller == nullptr)
    throw ETolvaException(0x4000005, "Transport stream controller not defined");
  // Both streams are made before BeginReceive, so a controller that yields the wrong kind raises
  // before the transport starts receiving.
  auto response = AsResponse(controller->NewStream(mwmtResponse, &transport, &info));
  auto request = AsRequest(controller->NewStream(mwmtRequest, &transport, &info));

  if (transport.TransportStateOptions.count(mwtsoDisconnectAfterResponse) != 0)
    info.CloseConnectionAfterTransmit = true;
  // When the transport has nothing to receive, the exchange ends here: no response is sent and no
  // counter moves.
  if (!transport.BeginReceive(info)) return;
  request->RemoteLocation = transport.RemoteLocation(info);
  response->RemoteLocation = request->RemoteLocation;

  request->Fetch(info);
  const int64_t received = request->DataStream().Size();
  // An exception from here skips the transmit steps and CountExchange and reaches the caller.
  // Failures inside a service call don't take this way; they are already a status in the response.
  ServeMessages(&transport, *request, *response);

  transport.BeginTransmit(info);
  response->EnsureStreamState(8);
  response->Deliver(info);
  transport.EndTransmit(info);
  transport.EndReceive(info);

  CountExchange(*request, received, response->DataStream().Size(), DaysSince(start));
}

std::unique_ptr<TTolvaCustomResponseTransportStream> TTolvaServer::ServeRequestStream(
    TTolvaCustomTransport* transport, TTolvaCustomRequestTransportStream& request) {
  const auto start = std::chrono::steady_clock::now();
  // Taking the controller from the request keeps the response in the same stream format. No
  // transport lookup is needed, as transport may be null here.
  const TTolvaCustomTransportStreamController* controller = &request.Controller();
  auto response = AsResponse(controller->NewStream(mwmtResponse, transport, request.Info));
  response->RemoteLocation = request.RemoteLocation;
  const int64_t received = request.DataStream().Size();
  ServeMessages(transport, request, *response);
  response->EnsureStreamState(8);
  CountExchange(request, received, response->DataStream().Size(), DaysSince(start));
  return response;
}

// Listening is checked only between exchanges, so one under way is finished first. An exception
// from ServeStream ends the loop.
void TTolvaServer::ServeWhileListening(TTolvaCustomServerTransport& transport, TTolvaServerTransportInfo& info) {
  while (transport.IsListening()) ServeStream(transport, info);
}

void TTolvaServer::ServeMessages(TTolvaCustomTransport* transport, TTolvaCustomRequestTransportStream& request,
                                 TTolvaCustomResponseTransportStream& response) {
  request.FirstMessage();
  response.Version = request.Version;
  if (request.MessageCount <= 0) {
    // The message header of a version below 290 holds no count: it always announces one message.
    if (request.Version < 290)
      throw ETolvaTransportException(0x4001004, "Invalid/unknown transport stream format.");
    // Nothing to answer: the message header alone, then the envelope's end.
    response.MessageCount = 0;
    // Setting state 4 by hand steps over the states in which ServeOneMessage has a message
    // written, so only the header and the end of the envelope come out.
    response.EnsureStreamState(2);
    response.SetStreamState(4);
    response.EnsureStreamState(6);
    return;
  }
  // The count is announced before any message is answered, so each pass of the loop must add
  // exactly one response message, failed calls included.
  response.MessageCount = request.MessageCount;
  // FirstMessage made message 0 the current one; NextMessage moves on.
  for (;;) {
    const bool readable = ServeOneMessage(transport, request, response);
    // This test comes before the one for readable, so a last or only message with an unreadable
    // body still gets its error response. With a count of 3, indexes 0 and 1 go on and index 2
    // leaves the loop.
    if (request.MessageIndex + 1 >= request.MessageCount) break;
    // A body that could not be read leaves no way to find the next message.
    if (!readable) throw ETolvaTransportException(0x4001004, "Invalid/unknown transport stream format.");
    // Going back to state 2 lets the next EnsureStreamState(4) write another message behind the
    // one just finished.
    response.SetStreamState(2);
    // A call refused before its body was read left the request at state 5; the rest of that
    // message must be consumed before NextMessage can move on.
    request.EnsureUnstreamState(7);
    if (!request.NextMessage()) break;
  }
  response.EnsureStreamState(6);
}

void TTolvaServer::ServeMessage(TTolvaCustomTransport* transport, TTolvaCustomRequestTransportStream& request,
                                TTolvaCustomResponseTransportStream& response) {
  ServeOneMessage(transport, request, response);
}

// Reads the header, lets ServeCall do the work, then completes and streams the response whatever
// the outcome. Returns false only when the message body could not be read, which ServeMessages
// needs to know before it looks for a next message.
bool TTolvaServer::ServeOneMessage(TTolvaCustomTransport* transport, TTolvaCustomRequestTransportStream& request,
                                   TTolvaCustomResponseTransportStream& response) {
  const auto start = std::chrono::steady_clock::now();
  Variant result = Variant(int32_t{0});
  // Starting marks for the sizes of this message alone. If the response held 120 bytes here and
  // holds 200 at the end, 80 are counted as sent.
  const int64_t requestStart = request.DataStream().Position();
  const int64_t responseStart = response.DataStream().Size();

  request.EnsureUnstreamState(5);
  if (request.UnstreamState() < 5) throw ETolvaException(0x4001001, "Invalid stream version. Please update client!");

  response.Version = request.Version;
  // Nothing of the previous message's answer may travel with this one.
  response.DropAttachedStream();
  response.Attributes.Clear();
  TTolvaClientIdentity ident;
  ident.UserName = request.UserName;
  ident.Password = request.Password;
  ident.Token = request.Token;
  ident.ClientLocation = request.ClientLocation;
  ident.RemoteLocation = request.RemoteLocation;
  ident.Data = request.Data;
  ident.StateID = request.StateID;
  ident.ServiceName = request.ServiceName;
  ident.ServiceVersion = request.ServiceVersion;
  ident.Function = request.Function;

  // Filled in before the call so that an error response can be matched to its request too. Token
  // and Data are set again afterwards, since hooks may change them in ident.
  response.Token = ident.Token;
  response.Data = ident.Data;
  response.StateID = request.StateID;
  response.Sync = request.Sync;
  response.RequestID = request.RequestID;
  response.SubjectVersion = request.SubjectVersion;
  response.Hops = request.Hops;
  response.Trace = request.Trace;
  response.SubjectData = request.SubjectData;
  response.Priority = request.Priority;
  response.QoS = request.QoS;
  response.HopCount = request.HopCount;
  response.MaxHopCount = request.MaxHopCount;
  response.Subject = ResponseSubject(transport, request);

  // ServeCall sets this by reference, so an instance it took is still known here after it throws.
  // From then on this method has to release it.
  TTolvaCustomService* inst = nullptr;
  bool bodyFailed = false;
  try {
    ServeCall(transport, request, response, ident, inst, result, bodyFailed);
  } catch (const ETolvaException& e) {
    SetErrorStatus(response, e.Code(), e.Message());
  } catch (const std::exception& e) {
    SetErrorStatus(response, kUnspecifiedErrorCode, e.what());
  }

  // Completing the response; its failures end the exchange, but the instance is released first.
  try {
    response.Data = ident.Data;
    response.Token = ident.Token;
    response.Result = result;
    if (inst != nullptr) response.StateID = inst->StateID();
    for (int i = 0; i < request.ResponseAttributes.Count(); ++i)
      response.Attributes.Add(request.ResponseAttributes[i]);
    // Runs for failed calls too, with a null service when no instance was obtained. It comes
    // before the message is streamed, so changes to the response still take effect.
    if (OnServeResponse) OnServeResponse(this, response, inst, ident, request.Args);
    response.EnsureStreamState(4);
  } catch (...) {
    if (inst != nullptr) {
      inst->SetTransportStreams(nullptr, nullptr);
      try {
        ReleaseServiceInstance(inst);
      } catch (...) {
        // The completion error is the one that ends the exchange.
      }
    }
    throw;
  }
  if (inst == nullptr) return !bodyFailed;
  // The streams belong to this exchange while the instance goes back to the pool, so the pointers
  // must be cleared before the release.
  inst->SetTransportStreams(nullptr, nullptr);
  // Everything needed from the instance and its definition is read before the release; afterwards
  // another thread may take the instance or garbage collection may free it.
  const bool sample = statistics_ != nullptr && statistics_->Enabled() && inst->GatherStatistics() &&
                      inst->Definition()->GatherStatistics;
  const std::string service = inst->Definition()->Name() + "." + inst->Definition()->Version();
  ReleaseServiceInstance(inst);
  if (sample)
    CountServiceMessage(service, ident, request.DataStream().Position() - requestStart,
                        response.DataStream().Size() - responseStart, DaysSince(start));
  return !bodyFailed;
}

// Refusals set an error status and return, other failures raise, and OK is set only at the very
// end. The instance is left in inst on each path after it was accepted, for ServeOneMessage to
// release.
void TTolvaServer::ServeCall(TTolvaCustomTransport* transport, TTolvaCustomRequestTransportStream& request,
                             TTolvaCustomResponseTransportStream& response, TTolvaClientIdentity& ident,
                             TTolvaCustomService*& inst, Variant& result, bool& bodyFailed) {
  // Checked before an instance is taken, so a refused caller doesn't occupy one from the pool.
  if (EarlyAuthentication) {
    TTolvaAccessPermissions perm;
    Authenticate(nullptr, ident, perm);
    if (!perm.Contains(TTolvaAccessPermission::mwapExecute)) {
      SetErrorStatus(response, ETolvaAuthException::kCode, "Authorization failed.");
      return;
    }
  }
  if (loadBalancer_ != nullptr && loadBalancer_->Has(TTolvaLoadBalancerWhen::mwlbwAlways))
    loadBalancer_->Redirect(ident, TTolvaLoadBalancerWhen::mwlbwAlways);

  bool found = false;
  inst = GetServiceInstance(request.ServiceName, request.ServiceVersion, ident, found, request.StateID);
  const bool boundElsewhere =
      inst != nullptr && inst->BoundTransport() != nullptr && inst->BoundTransport() != transport;
  if (inst == nullptr || boundElsewhere) {
    if (boundElsewhere) {
      TTolvaCustomService* other = inst;
      // Cleared before the release, so that if the release raises, ServeOneMessage doesn't release
      // the same instance a second time.
      inst = nullptr;
      ReleaseServiceInstance(other);
    }
    if (loadBalancer_ != nullptr) {
      // A usable definition without an instance for this request counts as full; no usable
      // definition counts as no service.
      const auto why = found ? TTolvaLoadBalancerWhen::mwlbwFull : TTolvaLoadBalancerWhen::mwlbwNoService;
      if (loadBalancer_->Has(why)) loadBalancer_->Redirect(ident, why);
    }
    SetErrorStatus(response, ETolvaNoServiceException::kCode,
                   "Service " + request.ServiceName + "." + request.ServiceVersion + " not available.");
    return;
  }
  inst->SetTransportStreams(&request, &response);

  if (inst->Definition()->NeedsAuthentication()) {
    TTolvaAccessPermissions perm;
    inst->Authenticate(ident, perm);
    if (!perm.Contains(TTolvaAccessPermission::mwapExecute)) {
      SetErrorStatus(response, ETolvaAuthException::kCode, "Authorization failed.");
      return;
    }
  }

  try {
    // The body is read only after authentication, so a refused caller's arguments are not decoded
    // here. Only a failure of this step sets bodyFailed.
    request.EnsureUnstreamState(6);
  } catch (...) {
    bodyFailed = true;
    throw;
  }
  TMemoryStream& output = response.EnsureAttachedStream(true);
  inst->SetStreams(request.AttachedStream(), &output);

  if (OnServeRequest) OnServeRequest(this, request, inst, ident, request.Args);

  // Reserved function name, matched without regard to case. It ends the state held by the instance
  // and bypasses BeforeRequest, Dispatch and AfterRequest.
  if (UpperCase(request.Function) == "__RELEASESTATE") {
    inst->DoReleaseState();
    // ServeOneMessage later copies the state id from the instance into the response, so the
    // instance must hold -1 as well.
    inst->SetStateID(-1);
    response.StateID = -1;
    result = Variant(true);
  } else {
    // Outside the try block: when BeforeRequest raises, neither Dispatch nor AfterRequest runs.
    inst->BeforeRequest(request.Function, ident, request.Args);
    try {
      // Copied only now, so changes that OnServeRequest or BeforeRequest made to the arguments
      // reach the service function.
      const std::vector<Variant> args = request.Args.ToArray();
      inst->Dispatch(request.Function, ident, result, args);
    } catch (...) {
      // AfterRequest also follows a failed Dispatch. If it raises here, its own error becomes the
      // response's status instead of the one from Dispatch.
      inst->AfterRequest(request.Function, ident, request.Args);
      throw;
    }
    inst->AfterRequest(request.Function, ident, request.Args);
  }
  SetOkStatus(response);
}

}  // namespace halvo
