// The host's server: one TTolvaServer with the inventory service, the four TCP transports the
// options ask for, the server-level authentication against the account file, and the restart.
// The window and the headless host both run one of these and differ only in how they show what
// happens (THostView).
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/accounts.h"
#include "host/host_options.h"
#include "platform/self_exec.h"
#include "server/server.h"
#include "transport/tcp_server_transport.h"

namespace halvo {

// What the window's labels show. Called from connection threads as well as the window's own; an
// implementation hands the update to its own thread and does not wait for it.
class THostView {
 public:
  virtual ~THostView() = default;
  virtual void ShowCounter(const std::string& text) = 0;     // "Accesses"
  virtual void ShowLastClient(const std::string& text) = 0;  // the last database or client data seen
};

class THostServer {
 public:
  // Component names of the four transports, in the order of the options' ports.
  static constexpr const char* kTransportNames[4] = {
      "TolvaTCPIPIndyServerTransport1", "TolvaTCPIPIndyServerTransport2", "TolvaTCPIPIndyServerTransport3",
      "TolvaTCPIPIndyServerTransport4"};

  // accounts and view must outlive the host server.
  THostServer(const THostOptions& options, const TAccountFile& accounts, THostView& view);
  // Stops listening (busy exchanges finish), then the server goes with its shutdown wait.
  ~THostServer();

  TTolvaServer& Server() { return *server_; }
  // nullptr for a transport the options leave out, or whose stream format is not registered.
  TTolvaTCPIPIndyServerTransport* Transport(int index) { return transports_[index].get(); }

  // Starts every transport; one that cannot bind is logged with its port and the others go on.
  // Returns how many listen.
  int Listen();
  // Closes the listeners and idle connections; busy exchanges finish first.
  void DontListen();
  bool Listening();

  // The restart: an orderly stop, then this program's executable in place of this process with
  // the same arguments. Returns only when that failed; then the failure is logged and the server
  // listens again.
  void Restart(const std::vector<std::string>& arguments);
  // What Restart starts the program with; returns only on failure, with the reason.
  std::function<std::string(const std::vector<std::string>&)> Exec = ExecSelf;

  // What OnServeRequest shows: the count of earlier requests plus one, and the client's data with
  // the date and time.
  void ServeRequest(const TTolvaClientIdentity& ident);
  // The text a client's Data value shows as: its text, or "(none)" for empty and null, or
  // "(array)" for a value without a text form.
  static std::string DataText(const Variant& data);

 private:
  const THostOptions options_;
  const TAccountFile& accounts_;
  THostView& view_;
  std::unique_ptr<TTolvaServer> server_;
  std::array<std::unique_ptr<TTolvaTCPIPIndyServerTransport>, 4> transports_;
};

}  // namespace halvo
