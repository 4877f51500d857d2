/*
 * Wires one server to its service, its authentication and up to four TCP transports, and moves it
 * between listening and stopped. The constructor only prepares; Listen opens the ports, DontListen
 * closes them, and Restart closes them before replacing the process. Requests reach
 * AuthenticateClient and ServeRequest through callbacks that hold this object, so it must stay in
 * place while the server runs. It owns the transports and hands the server plain pointers to them.
 */
#include "host/host_server.h"

#include "host/authentication.h"
#include "platform/date_time.h"
#include "platform/log.h"
#include "platform/self_exec.h"
#include "server/inventory_service.h"

namespace halvo {

namespace {

// Transport 3 speaks the HTTP format; the others the standard one.
constexpr const char* kFormats[4] = {"STANDARD", "STANDARD", "HTTP", "STANDARD"};

}  // namespace

THostServer::THostServer(const THostOptions& options, const TAccountFile& accounts, THostView& view)
    : options_(options), accounts_(accounts), view_(view), server_(std::make_unique<TTolvaServer>()) {
  TTolvaServer& server = *server_;
  server.CPUAffinityMask = 1;
  server.GarbageCollection = true;
  server.GarbageInterval = 60;
  server.EnableDefaultService = false;
  server.ShutdownWait = 60;
  server.EarlyAuthentication = false;
  server.OnAuthenticate = [this](TTolvaCustomService*, TTolvaClientIdentity& ident, TTolvaAccessPermissions& perm) {
    AuthenticateClient(accounts_, ident, perm);
  };
  server.OnServeRequest = [this](TTolvaServer*, TTolvaCustomRequestTransportStream&, TTolvaCustomService*,
                                 TTolvaClientIdentity& ident, TTolvaVariantList&) { ServeRequest(ident); };
  server.RegisterService(ServiceClassOf<TTolvaInventoryService>(), false);

  for (int i = 0; i < 4; ++i) {
    // A port left out leaves its slot null without shifting the rest, so 8080 in
    // "3000,off,8080,587" still gets the HTTP format.
    if (!options_.ports[i]) continue;
    auto transport = std::make_unique<TTolvaTCPIPIndyServerTransport>();
    transport->Name = kTransportNames[i];
    try {
      transport->SetStreamFormat(kFormats[i]);
    } catch (const Exception& e) {
      LogLine(transport->Name + " left out: " + e.Message());
      // The transport is destroyed here and its slot stays null, which Listen and the destructor
      // check for.
      continue;
    }
    transport->Bindings = {TTolvaBinding{options_.bind, *options_.ports[i]}};
    transport->VerifyTransfer = true;
    transport->StringConversion = mwscFixed;
    // Seconds to milliseconds; the option's limit of 86400 gives 86400000, well inside an int.
    transport->ReadTimeout = options_.readTimeoutSeconds * 1000;
    transport->MaxConnections = options_.maxConnections;
    transport->MaxStreamSize = options_.maxStreamSize;
    server.AddTransport(transport.get());
    transports_[i] = std::move(transport);
  }
}

THostServer::~THostServer() {
  DontListen();
  for (auto& transport : transports_) {
    // transports_ is declared after server_ and so destroyed first; the server must let go of the
    // pointers before that.
    if (transport) server_->RemoveTransport(transport.get());
  }
}

int THostServer::Listen() {
  try {
    server_->SetActive(true);
  } catch (const std::exception&) {
    // The activation stops at the first transport that cannot bind; each one is tried and
    // reported below, so that the others serve.
  }
  int listening = 0;
  for (auto& transport : transports_) {
    if (!transport) continue;
    try {
      // A transport that SetActive already started is just counted; the others get their own
      // attempt, whose error is logged under their name.
      if (!transport->IsListening()) transport->StartListening();
      ++listening;
      LogLine(transport->Name + ": listening on " + options_.bind + ":" +
              std::to_string(transport->ListeningPorts().at(0)) + " (" + transport->StreamFormat() + ")");
    } catch (const std::exception& e) {
      LogLine(transport->Name + ": " + e.what());
    }
  }
  return listening;
}

void THostServer::DontListen() { server_->SetActive(false); }

bool THostServer::Listening() { return server_->Active(); }

void THostServer::Restart(const std::vector<std::string>& arguments) {
  LogLine("restarting: closing the listeners and finishing the requests in progress");
  // The ports must be free before the new program image tries to bind them.
  DontListen();
  const std::string failure = Exec(arguments);
  LogLine("restart failed, " + failure + "; listening again");
  Listen();
}

std::string THostServer::DataText(const Variant& data) {
  if (data.IsEmpty() || data.IsNull()) return "(none)";
  if (data.IsArray()) return "(array)";
  try {
    // May raise for a value without a text form; caught here so that showing the data does not
    // fail the request.
    return data.AsString();
  } catch (const std::exception&) {
    return "(no text form)";
  }
}

void THostServer::ServeRequest(const TTolvaClientIdentity& ident) {
  // The request being served is not yet in the count, hence the + 1: after 41 requests this shows
  // 42.
  view_.ShowCounter(std::to_string(server_->RequestCount() + 1));
  view_.ShowLastClient(DataText(ident.Data) + " - " + DateTimeToStr(Now()));
}

}  // namespace halvo
