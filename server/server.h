// The middleware server: the registry of service definitions, the pool of live instances, request
// dispatch for the transports, in-process service calls, counters and the garbage thread.
//
// Locks: the defined service list and the pool each have their own (see service_pool.h); the server
// lock guards the counters and the server-level OnAuthenticate call, and is innermost.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/component.h"
#include "platform/date_time.h"
#include "platform/stream.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "platform/variant.h"
#include "server/client_identity.h"
#include "server/defined_service_list.h"
#include "server/service.h"
#include "server/service_definition.h"
#include "server/service_pool.h"
#include "server/load_balancer.h"
#include "server/statistics.h"
#include "transport/custom_transport.h"
#include "transport/hash_string_list.h"
#include "transport/message_streams.h"

namespace halvo {

// The status code of a failure that carries no code of its own.
constexpr int kUnspecifiedErrorCode = 100000;

// Stores minus the code and the message. A code outside 1..0x0FFFFFFF is answered as 100000 with its
// message, so that the client still gets a response.
void SetErrorStatus(TTolvaCustomResponseTransportStream& response, int code, const std::string& message);
void SetOkStatus(TTolvaCustomResponseTransportStream& response);

using TTolvaServeRequestEvent =
    std::function<void(TTolvaServer* sender, TTolvaCustomRequestTransportStream& in, TTolvaCustomService* service,
                       TTolvaClientIdentity& ident, TTolvaVariantList& args)>;
using TTolvaServeResponseEvent =
    std::function<void(TTolvaServer* sender, TTolvaCustomResponseTransportStream& out,
                       TTolvaCustomService* service, TTolvaClientIdentity& ident, TTolvaVariantList& args)>;
using TTolvaServerAuthenticateEvent =
    std::function<void(TTolvaCustomService* sender, TTolvaClientIdentity& ident, TTolvaAccessPermissions& perm)>;
using TTolvaGarbageCollectionEvent = std::function<void(TTolvaServer* server)>;
using TTolvaGarbageCollectQueryEvent =
    std::function<void(TTolvaServer* server, TTolvaCustomServiceDefinition* definition,
                       TTolvaCustomService* service, bool all, bool& collect)>;

class TTolvaServer : public TComponent {
 public:
  explicit TTolvaServer(TComponent* owner = nullptr);
  // Runs the shutdown wait with ShutdownWait, stops the garbage thread, then frees the definitions
  // with their instances.
  ~TTolvaServer() override;

  static constexpr const char* kVersion = "3.00.04 Enterprise";
  std::string Version() const { return kVersion; }

  // Transports. Adding one makes this server answer the streams it receives; the server does not own
  // it. Remove a transport (or free the server) before the transport goes.
  void AddTransport(TTolvaCustomServerTransport* transport);
  // Requires: the transport is not listening.
  void RemoveTransport(TTolvaCustomServerTransport* transport);
  std::vector<TTolvaCustomServerTransport*> Transports();

  // True when at least one transport listens. Setting it activates or deactivates the server.
  bool Active();
  void SetActive(bool active);
  // Defines the server statistics, applies CPUAffinityMask, makes the pools' minimum instances and
  // starts every transport.
  virtual void Activate();
  // Stops every transport; an error of one does not keep the others listening.
  virtual void Deactivate();

  // UniqueIdentifier; else the first transport's group name "." node identifier; else the process
  // identifier.
  virtual std::string GetUniqueIdentifier();

  // Serving, on a transport's connection thread.
  // One whole exchange: receive a request stream, answer every message, send the response stream.
  virtual void ServeStream(TTolvaCustomServerTransport& transport, TTolvaServerTransportInfo& info);
  // For a transport without connection threads: exchanges while it listens.
  virtual void ServeWhileListening(TTolvaCustomServerTransport& transport, TTolvaServerTransportInfo& info);
  // Answers a request stream handed over whole; the response is at its final state (position 0).
  virtual std::unique_ptr<TTolvaCustomResponseTransportStream> ServeRequestStream(
      TTolvaCustomTransport* transport, TTolvaCustomRequestTransportStream& request);
  // Every message of a request stream, one response message each, in order.
  virtual void ServeMessages(TTolvaCustomTransport* transport, TTolvaCustomRequestTransportStream& request,
                             TTolvaCustomResponseTransportStream& response);
  // One message; errors of the call become the response's status, errors reading its header raise.
  virtual void ServeMessage(TTolvaCustomTransport* transport, TTolvaCustomRequestTransportStream& request,
                            TTolvaCustomResponseTransportStream& response);

  // Registration. Names and versions are stored upper-cased. The class object must outlive the
  // registration (ServiceClassOf gives one that lives as long as the program).
  virtual TTolvaCustomServiceDefinition* RegisterService(const TTolvaServiceClass& serviceClass,
                                                         bool isDefault = false);
  virtual TTolvaCustomServiceDefinition* RegisterServiceByName(const std::string& name,
                                                               const TTolvaServiceClass& serviceClass,
                                                               bool isDefault = false);
  // Removes every definition with that name. Waits until no request holds one of its instances.
  virtual void UnregisterService(const std::string& name);
  virtual void UnregisterAllServices();
  TTolvaDefinedServiceList& DefinedServices() { return defined_; }
  TTolvaServicePool& Pool() { return pool_; }

  // Takes an instance for a request: locked, stamped and activated. nullptr when there is none (or
  // while shutting down). found tells whether a usable definition exists. Raises when the state id is
  // unknown or the activate hook fails; then no instance stays locked.
  virtual TTolvaCustomService* GetServiceInstance(const std::string& name, const std::string& version,
                                                  TTolvaClientIdentity& ident, bool& found, int32_t stateID);
  // Deactivates and unlocks; the unlock happens even when deactivation raises.
  // Requires: called on the thread that took the instance.
  virtual void ReleaseServiceInstance(TTolvaCustomService* instance);

  // Calls a service function in-process, without a transport; needs mwapInternalExecute where the
  // service wants authentication.
  virtual Variant ServiceCall(const std::string& serviceName, const std::string& serviceVersion,
                              const std::string& function, const std::vector<Variant>& args,
                              TTolvaClientIdentity& ident, TStream* inStream, TStream* outStream,
                              int32_t& stateID);

  // Fires OnAuthenticate under the server lock. sender is the service, or nullptr when the server
  // authenticates early.
  virtual void Authenticate(TTolvaCustomService* sender, TTolvaClientIdentity& ident,
                            TTolvaAccessPermissions& perm);

  // One garbage collection round, as the garbage thread runs it.
  virtual void CollectGarbage();
  // The shutdown wait: no instance is handed out from now on; waits up to seconds for busy instances.
  virtual void Shutdown(int seconds);
  virtual void ClearShutdown() { shuttingDown_ = false; }
  bool ShuttingDown() const { return shuttingDown_; }

  // Counters.
  int64_t RequestCount();
  double TotalRequestTime();
  TDateTime LastRequestAt();
  TDateTime CreatedAt() const { return createdAt_; }
  TDateTime StartedAt();
  TDateTime StoppedAt();

  // Named objects that services share (100 buckets, names without regard to case, a later entry
  // replaces one with the same hash, objects not owned). It takes no lock: fill it before serving.
  TTolvaThreadHashStringList& GlobalObjects() { return globalObjects_; }

  TTolvaCustomStat* Statistics() const { return statistics_; }
  // Sets the component's back reference; nullptr detaches.
  void SetStatistics(TTolvaCustomStat* stat);

  // Settings, with the component defaults. Set them before the server serves requests.
  std::atomic<bool> EarlyAuthentication{false};
  std::atomic<bool> EnableDefaultService{false};
  std::atomic<bool> GarbageCollection{true};
  // Seconds between the garbage thread's rounds; the thread reads it while it waits, so a change
  // applies to the round under way.
  std::atomic<int> GarbageInterval{60};
  std::atomic<int> ShutdownWait{60};     // seconds
  std::string UniqueIdentifier;
  // Processors the whole process may run on, applied at activation. Defaults to the mask the process
  // had when the server was made.
  uint64_t CPUAffinityMask;

  TTolvaCustomLoadBalancer* LoadBalancer() const { return loadBalancer_; }
  void SetLoadBalancer(TTolvaCustomLoadBalancer* balancer);

  TTolvaServeRequestEvent OnServeRequest;
  TTolvaServeResponseEvent OnServeResponse;

  TTolvaServerAuthenticateEvent OnAuthenticate;
  TTolvaGarbageCollectionEvent OnGarbageCollection;
  TTolvaGarbageCollectQueryEvent OnGarbageCollectQuery;
  TTolvaRequestTimeoutEvent OnRequestTimeout;

 protected:
  // Adds one exchange to the counters and reports it to the statistics component. Sizes in bytes,
  // the duration in days.
  virtual void CountExchange(const TTolvaCustomRequestTransportStream& request, int64_t received, int64_t sent,
                             double duration);
  virtual void CountServiceMessage(const std::string& service, const TTolvaClientIdentity& ident,
                                   int64_t received, int64_t sent, double duration);
  void Notification(TComponent* component, TOperation operation) override;

 private:
  friend class TTolvaCustomStat;
  Variant CallInstance(TTolvaCustomService* inst, const std::string& function, const std::vector<Variant>& args,
                       TTolvaClientIdentity& ident, TStream* inStream, TStream* outStream, int32_t& stateID);
  void GarbageLoop(TThread& thread);
  bool ServeOneMessage(TTolvaCustomTransport* transport, TTolvaCustomRequestTransportStream& request,
                       TTolvaCustomResponseTransportStream& response);
  void ServeCall(TTolvaCustomTransport* transport, TTolvaCustomRequestTransportStream& request,
                 TTolvaCustomResponseTransportStream& response, TTolvaClientIdentity& ident,
                 TTolvaCustomService*& inst, Variant& result, bool& bodyFailed);
  static std::string ResponseSubject(TTolvaCustomTransport* transport,
                                     const TTolvaCustomRequestTransportStream& request);

  TTolvaDefinedServiceList defined_;
  TTolvaServicePool pool_;

  TCriticalSection lock_;  // the server lock
  int64_t requestCount_ = 0;
  double totalRequestTime_ = 0;
  TDateTime lastRequestAt_ = 0;
  TDateTime startedAt_ = 0;
  TDateTime stoppedAt_ = 0;
  const TDateTime createdAt_;

  TThreadList<TTolvaCustomServerTransport*> transports_;
  TTolvaCustomLoadBalancer* loadBalancer_ = nullptr;

  std::atomic<bool> shuttingDown_{false};
  TTolvaThreadHashStringList globalObjects_{100, false, false, true};
  TTolvaCustomStat* statistics_ = nullptr;

  // Last member: started when everything it uses exists.
  std::unique_ptr<TThread> garbageThread_;
};

}  // namespace halvo
