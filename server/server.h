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
#include "server/statistics.h"
#include "transport/hash_string_list.h"

namespace halvo {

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

  // Registration. Names and versions are stored upper-cased.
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
  std::atomic<int> GarbageInterval{60};  // seconds
  std::atomic<int> ShutdownWait{60};     // seconds
  std::string UniqueIdentifier;

  TTolvaServerAuthenticateEvent OnAuthenticate;
  TTolvaGarbageCollectionEvent OnGarbageCollection;
  TTolvaGarbageCollectQueryEvent OnGarbageCollectQuery;
  TTolvaRequestTimeoutEvent OnRequestTimeout;

 protected:
  // Adds one exchange to the counters and reports it to the statistics component.
  virtual void CountExchange(int messages, double duration);
  void Notification(TComponent* component, TOperation operation) override;

 private:
  friend class TTolvaCustomStat;
  Variant CallInstance(TTolvaCustomService* inst, const std::string& function, const std::vector<Variant>& args,
                       TTolvaClientIdentity& ident, TStream* inStream, TStream* outStream, int32_t& stateID);
  void GarbageLoop(TThread& thread);

  TTolvaDefinedServiceList defined_;
  TTolvaServicePool pool_;

  TCriticalSection lock_;  // the server lock
  int64_t requestCount_ = 0;
  double totalRequestTime_ = 0;
  TDateTime lastRequestAt_ = 0;
  const TDateTime createdAt_;

  std::atomic<bool> shuttingDown_{false};
  TTolvaThreadHashStringList globalObjects_{100, false, false, true};
  TTolvaCustomStat* statistics_ = nullptr;

  // Last member: started when everything it uses exists.
  std::unique_ptr<TThread> garbageThread_;
};

}  // namespace halvo
