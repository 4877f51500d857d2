/*
 * Runs services for clients: defined_ holds the definitions, pool_ hands out instances, and each
 * call takes one, runs it and gives it back. ServiceCall shows that path: GetServiceInstance takes
 * and activates, CallInstance authenticates and dispatches, ReleaseServiceInstance deactivates and
 * returns the instance, also after an error. Activate and Deactivate start and stop the
 * transports, whose ServeStream handler leads back into the server. lock_ guards the request
 * totals and the start and stop times; the definitions and transports have locks of their own. A
 * background thread runs the garbage collection until the destructor ends it.
 */
#include "server/server.h"

#include <chrono>

#include "platform/process.h"
#include "platform/text.h"
#include "transport/transport_stream_controller.h"
#include "transport/tolva_exception.h"

namespace halvo {

// If the process mask cannot be read, 1 (the first processor) is used; Activate applies it. The
// thread is made in the body, once the members its loop reads exist.
TTolvaServer::TTolvaServer(TComponent* owner)
    : TComponent(owner), CPUAffinityMask(ProcessAffinityMask().value_or(1)), createdAt_(Now()) {
  garbageThread_ = std::make_unique<TThread>([this](TThread& thread) { GarbageLoop(thread); });
}

// The order matters: Shutdown first makes GetServiceInstance refuse new requests, and the garbage
// thread goes before the definitions are freed. The last step clears the back pointer in the
// statistics component, which may outlive the server.
TTolvaServer::~TTolvaServer() {
  Shutdown(ShutdownWait);
  garbageThread_.reset();
  // No connection thread may call into the server while its definitions go.
  Deactivate();
  // Transports() returns a copy, so RemoveTransport can change the list during the loop.
  for (auto* transport : Transports()) RemoveTransport(transport);
  UnregisterAllServices();
  SetStatistics(nullptr);
}

void TTolvaServer::GarbageLoop(TThread& thread) {
  using Clock = std::chrono::steady_clock;
  auto roundStart = Clock::now();
  for (;;) {
    // Slices of 50 ms: the thread ends promptly, and a changed interval applies to this round.
    if (thread.Wait(50) == TThreadWaitResult::twTerminated) return;
    // An interval below 1 counts as one second, so with 0 a round is due after about 20 waits.
    const auto interval = std::chrono::seconds(std::max(GarbageInterval.load(), 1));
    if (Clock::now() - roundStart < interval) continue;
    // Set before collecting, so the time a collection takes counts towards the next interval. It
    // is also set while GarbageCollection is off, so switching that on takes effect at the next
    // due round.
    roundStart = Clock::now();
    if (!GarbageCollection) continue;
    try {
      CollectGarbage();
    } catch (...) {
      // An event handler's error must not end the thread; the next round tries again.
    }
  }
}

// The event comes first, so a handler that raises skips the pool's collection for this round.
void TTolvaServer::CollectGarbage() {
  if (OnGarbageCollection) OnGarbageCollection(this);
  pool_.CollectGarbage(this, false, PoolClockNow());
}

void TTolvaServer::Shutdown(int seconds) {
  // Set before the wait, so GetServiceInstance already returns nullptr while the pool waits.
  shuttingDown_ = true;
  pool_.ShutdownWait(this, seconds);
}

TTolvaCustomServiceDefinition* TTolvaServer::RegisterService(const TTolvaServiceClass& serviceClass,
                                                             bool isDefault) {
  return RegisterServiceByName(serviceClass.ServiceName(), serviceClass, isDefault);
}

// The name may differ from the class's own, so one class can be registered under several names.
// The definition returned stays owned by defined_, and a clash raises from Add.
TTolvaCustomServiceDefinition* TTolvaServer::RegisterServiceByName(const std::string& name,
                                                                   const TTolvaServiceClass& serviceClass,
                                                                   bool isDefault) {
  return defined_.Add(serviceClass.CreateDefinition(name, serviceClass.Version(), isDefault));
}

// Removes all versions under this name. They leave defined_ first, so no new lookup finds them,
// and the pool must let go of each before it is freed, since it is handed plain pointers.
void TTolvaServer::UnregisterService(const std::string& name) {
  auto removed = defined_.RemoveByName(name);
  for (auto& def : removed) pool_.Remove(def.get());
  // Freeing each definition waits for the requests that still use it.
  removed.clear();
}

void TTolvaServer::UnregisterAllServices() {
  auto removed = defined_.RemoveAll();
  for (auto& def : removed) pool_.Remove(def.get());
  removed.clear();
}

// Takes an instance for one request and ties it to the caller until ReleaseServiceInstance. When
// the result is nullptr, found tells why: true means a definition exists but gave no instance,
// false means no definition or a shutdown.
TTolvaCustomService* TTolvaServer::GetServiceInstance(const std::string& name, const std::string& version,
                                                      TTolvaClientIdentity& ident, bool& found,
                                                      int32_t stateID) {
  found = false;
  if (shuttingDown_) return nullptr;
  TTolvaCustomService* inst = pool_.GetInstance(defined_, name, version, stateID, found);
  // The default service stands in only for an unknown service, not for a known one without a spare
  // instance. found becomes true even if the default has no instance to give.
  if (inst == nullptr && !found && EnableDefaultService) {
    inst = pool_.GetDefaultInstance(defined_, stateID);
    found = true;
  }
  if (inst == nullptr) return nullptr;

  inst->lastTakenAt_ = PoolClockNow();
  ++inst->useCount_;
  inst->server_ = this;
  // Only a pointer is kept, so ident must live until the instance is released.
  inst->clientIdent_ = &ident;
  inst->servingThread_ = std::this_thread::get_id();
  // Noted before activation, so the handler below knows whether the state ID was new and has to be
  // taken back.
  const bool newState = stateID == -1 && inst->Definition()->Stateful();
  try {
    inst->DoActivate();
    // Runs after the activate hook, and only for a caller that came without a state: stateID -1
    // with an instance now holding state 7 allocates, while a caller returning with 7 does not.
    if (stateID == -1 && inst->StateID() >= 0) inst->DoAllocateState();
  } catch (...) {
    // The take failed: the instance goes back unlocked, without the state it was about to get, and
    // its deactivate hook runs only when the activate hook had completed.
    try {
      inst->DoDeactivate();
    } catch (...) {
      // The activation error is the one the caller hears about.
    }
    if (newState) inst->SetStateID(-1);
    inst->clientIdent_ = nullptr;
    inst->servingThread_ = std::thread::id();
    pool_.Release(inst);
    throw;
  }
  return inst;
}

void TTolvaServer::ReleaseServiceInstance(TTolvaCustomService* instance) {
  // A guard object, so the instance goes back even when DoDeactivate raises. The pool's Release
  // must stay last: after it another thread may take the instance and set these same fields.
  struct Unlock {
    TTolvaServer* server;
    TTolvaCustomService* inst;
    ~Unlock() {
      inst->SetStreams(nullptr, nullptr);
      inst->SetTransportStreams(nullptr, nullptr);
      inst->clientIdent_ = nullptr;
      inst->servingThread_ = std::thread::id();
      server->pool_.Release(inst);
    }
  } unlock{this, instance};
  instance->DoDeactivate();
}

// The handler runs with lock_ held, so handlers run one at a time and readers of the totals wait
// for them. Without a handler perm stays as it was passed in.
void TTolvaServer::Authenticate(TTolvaCustomService* sender, TTolvaClientIdentity& ident,
                                TTolvaAccessPermissions& perm) {
  TCriticalSectionGuard guard(lock_);
  if (OnAuthenticate) OnAuthenticate(sender, ident, perm);
}

// Runs one call without a transport. stateID comes in as the state to continue, or -1 for none,
// and goes out as the state after the call. When the call succeeds but the deactivate hook raises,
// the caller gets that error instead of the result.
Variant TTolvaServer::ServiceCall(const std::string& serviceName, const std::string& serviceVersion,
                                  const std::string& function, const std::vector<Variant>& args,
                                  TTolvaClientIdentity& ident, TStream* inStream, TStream* outStream,
                                  int32_t& stateID) {
  bool found = false;
  TTolvaCustomService* inst = GetServiceInstance(serviceName, serviceVersion, ident, found, stateID);
  // An unknown service, a lack of instances and a shutdown all end in this exception; found is not
  // consulted.
  if (inst == nullptr) throw ETolvaNoServiceException("Service '" + serviceName + "' not available");
  Variant result;
  try {
    result = CallInstance(inst, function, args, ident, inStream, outStream, stateID);
  } catch (...) {
    try {
      ReleaseServiceInstance(inst);
    } catch (...) {
      // The call's own error is the one the caller hears about.
    }
    throw;
  }
  ReleaseServiceInstance(inst);
  return result;
}

Variant TTolvaServer::CallInstance(TTolvaCustomService* inst, const std::string& function,
                                   const std::vector<Variant>& args, TTolvaClientIdentity& ident,
                                   TStream* inStream, TStream* outStream, int32_t& stateID) {
  if (inst->Definition()->NeedsAuthentication()) {
    // Starts empty for each call, so rights from an earlier call do not carry over. mwapExecute
    // alone is not enough here.
    TTolvaAccessPermissions perm;
    inst->Authenticate(ident, perm);
    if (!perm.Contains(TTolvaAccessPermission::mwapInternalExecute))
      throw ETolvaAuthException("Not authenticated");
  }
  // Handled here in upper or lower case and not passed to Dispatch. The release hook runs while
  // the instance still has its state ID, which is cleared afterwards.
  if (UpperCase(function) == "__RELEASESTATE") {
    inst->DoReleaseState();
    inst->SetStateID(-1);
    stateID = -1;
    return Variant(true);
  }

  // The service works on memory streams; others are copied in, and the output copied back.
  TMemoryStream ownInput;
  TMemoryStream ownOutput;
  // The cast gives nullptr both for a missing stream and for one of another kind: the first leaves
  // ownInput empty, the second is copied into it and rewound. A memory stream is passed on as it
  // is, at its current position.
  TStream* input = dynamic_cast<TMemoryStream*>(inStream);
  if (input == nullptr) {
    if (inStream != nullptr) ownInput.CopyFrom(*inStream, 0);
    ownInput.SetPosition(0);
    input = &ownInput;
  }
  TMemoryStream* output = dynamic_cast<TMemoryStream*>(outStream);
  if (output == nullptr) output = &ownOutput;
  inst->SetStreams(input, output);
  Variant result = Variant::Null();
  inst->Dispatch(function, ident, result, args);
  inst->SetStreams(nullptr, nullptr);
  // A memory stream was written directly and needs no copy; without an outStream the output is
  // dropped.
  if (outStream != nullptr && output == &ownOutput) outStream->CopyFrom(ownOutput, 0);
  // Read after Dispatch, so the caller learns the ID of a state that began with this call.
  stateID = inst->StateID();
  return result;
}

int64_t TTolvaServer::RequestCount() {
  TCriticalSectionGuard guard(lock_);
  return requestCount_;
}

double TTolvaServer::TotalRequestTime() {
  TCriticalSectionGuard guard(lock_);
  return totalRequestTime_;
}

TDateTime TTolvaServer::LastRequestAt() {
  TCriticalSectionGuard guard(lock_);
  return lastRequestAt_;
}

namespace {

constexpr double kSecondsPerDay = 86400.0;

// Bytes per second of a size moved in a duration given in days.
double Rate(int64_t bytes, double days) {
  // For example, 500 bytes in 0.25 seconds arrive as about 0.0000029 days and give 2000. A zero
  // duration would divide by zero, so the byte count itself is returned.
  const double seconds = days * kSecondsPerDay;
  return seconds > 0 ? static_cast<double>(bytes) / seconds : static_cast<double>(bytes);
}

}  // namespace

// duration is in days, as Rate expects. The totals grow even when statistics are missing or
// disabled.
void TTolvaServer::CountExchange(const TTolvaCustomRequestTransportStream& request, int64_t received,
                                 int64_t sent, double duration) {
  TCriticalSectionGuard guard(lock_);
  if (statistics_ != nullptr && statistics_->Enabled()) {
    const std::string description = "Location:" + request.ClientLocation + "/" + request.RemoteLocation +
                                    " User:" + request.UserName + " Service:" + request.ServiceName + "." +
                                    request.ServiceVersion + " Function:" + request.Function;
    const auto group = TTolvaStatGroupType::mwsgServer;
    auto sample = [&](const char* name, double value) {
      statistics_->AddSample(group, name, request.UserName, description, value, 1.0);
    };
    sample("Server Response", duration);
    sample("Server Sendsize", static_cast<double>(sent));
    sample("Server Recvsize", static_cast<double>(received));
    sample("Server Requests per sec", static_cast<double>(std::max(request.MessageCount, 0)));
    sample("Server Sendsize bytes per sec", Rate(sent, duration));
    sample("Server Recvsize bytes per sec", Rate(received, duration));
  }
  // An exchange can carry several messages: a MessageCount of 3 adds 3 here, but the duration is
  // added once. A negative count adds nothing.
  requestCount_ += std::max(request.MessageCount, 0);
  totalRequestTime_ += duration;
  lastRequestAt_ = Now();
}

void TTolvaServer::CountServiceMessage(const std::string& service, const TTolvaClientIdentity& ident,
                                       int64_t received, int64_t sent, double duration) {
  TCriticalSectionGuard guard(lock_);
  if (statistics_ == nullptr || !statistics_->Enabled()) return;
  const std::string description = "Location:" + ident.ClientLocation + "/" + ident.RemoteLocation +
                                  " User:" + ident.UserName + " Service:" + service + " Function:" +
                                  ident.Function;
  const auto group = TTolvaStatGroupType::mwsgServices;
  // The names depend on the service, such as ECHO Response, so each statistic is defined right
  // before its sample instead of in Activate.
  auto sample = [&](const char* suffix, int kind, int history, double value) {
    const std::string name = service + suffix;
    statistics_->DefineStatistic(group, name, kind, history);
    statistics_->AddSample(group, name, ident.UserName, description, value, 1.0);
  };
  sample(" Response", kStatKindResponseTime, kStatResponseHistory, duration);
  sample(" Sendsize", kStatKindSize, 0, static_cast<double>(sent));
  sample(" Recvsize", kStatKindSize, 0, static_cast<double>(received));
  sample(" Requests per sec", kStatKindPerSecond, 0, duration);
  sample(" Sendsize bytes per sec", kStatKindBytesPerSecond, 0, Rate(sent, duration));
  sample(" Recvsize bytes per sec", kStatKindBytesPerSecond, 0, Rate(received, duration));
}

TDateTime TTolvaServer::StartedAt() {
  TCriticalSectionGuard guard(lock_);
  return startedAt_;
}

TDateTime TTolvaServer::StoppedAt() {
  TCriticalSectionGuard guard(lock_);
  return stoppedAt_;
}

// The handler is set before the transport joins the list, so Activate does not start one from the
// list that has no handler. It captures this, which is why RemoveTransport clears it.
void TTolvaServer::AddTransport(TTolvaCustomServerTransport* transport) {
  transport->ServeStream = [this](TTolvaCustomServerTransport& t, TTolvaServerTransportInfo& info) {
    ServeStream(t, info);
  };
  transports_.Add(transport);
}

void TTolvaServer::RemoveTransport(TTolvaCustomServerTransport* transport) {
  // A transport that is not in this list keeps its handler, which may belong to another server.
  if (transports_.Remove(transport)) transport->ServeStream = nullptr;
}

// Copies the list under its lock, so callers can start, stop or remove transports without holding
// that lock.
std::vector<TTolvaCustomServerTransport*> TTolvaServer::Transports() {
  auto locked = transports_.LockList();
  return *locked;
}

bool TTolvaServer::Active() {
  for (auto* transport : Transports())
    if (transport->IsListening()) return true;
  return false;
}

void TTolvaServer::SetActive(bool active) {
  if (active)
    Activate();
  else
    Deactivate();
}

// The statistics and the minimum instances are set up before any transport listens, so the first
// request finds them ready. If a transport raises on starting, those before it keep listening and
// startedAt_ keeps its old value.
void TTolvaServer::Activate() {
  if (statistics_ != nullptr) {
    const auto group = TTolvaStatGroupType::mwsgServer;
    statistics_->DefineStatistic(group, "Server Response", kStatKindResponseTime, kStatResponseHistory);
    statistics_->DefineStatistic(group, "Server Sendsize", kStatKindSize, 0);
    statistics_->DefineStatistic(group, "Server Recvsize", kStatKindSize, 0);
    statistics_->DefineStatistic(group, "Server Requests per sec", kStatKindSize, 0);
  }
  // A mask the system refuses leaves the process as it was.
  SetProcessAffinityMask(CPUAffinityMask);
  pool_.CreateMinimum();
  for (auto* transport : Transports()) transport->StartListening();
  TCriticalSectionGuard guard(lock_);
  startedAt_ = Now();
}

void TTolvaServer::Deactivate() {
  for (auto* transport : Transports()) {
    try {
      transport->StopListening();
    } catch (...) {
      // One transport that cannot stop must not keep the others listening.
    }
  }
  TCriticalSectionGuard guard(lock_);
  // Set even when a transport failed to stop or none was listening.
  stoppedAt_ = Now();
}

// A configured identifier wins, then the first transport's, then the process's. Group G with node
// N1 gives G.N1.
std::string TTolvaServer::GetUniqueIdentifier() {
  if (!UniqueIdentifier.empty()) return UniqueIdentifier;
  const auto transports = Transports();
  if (!transports.empty()) return transports.front()->GroupName + "." + transports.front()->NodeIdentifier;
  return ProcessIdentifier();
}

// The free notification lets Notification clear the pointer if the balancer is freed first.
void TTolvaServer::SetLoadBalancer(TTolvaCustomLoadBalancer* balancer) {
  if (loadBalancer_ == balancer) return;
  if (loadBalancer_ != nullptr) RemoveFreeNotification(loadBalancer_);
  loadBalancer_ = balancer;
  if (loadBalancer_ != nullptr) FreeNotification(loadBalancer_);
}

void TTolvaServer::SetStatistics(TTolvaCustomStat* stat) {
  if (statistics_ == stat) return;
  if (statistics_ != nullptr) {
    statistics_->server_ = nullptr;
    RemoveFreeNotification(statistics_);
  }
  statistics_ = stat;
  if (statistics_ != nullptr) {
    // A statistics component serves one server at a time. Moving it from server A to B makes A
    // drop it first, which also clears server_, so this must come before server_ is set.
    if (statistics_->server_ != nullptr) statistics_->server_->SetStatistics(nullptr);
    statistics_->server_ = this;
    FreeNotification(statistics_);
  }
}

// Only the pointers are dropped; going through SetStatistics would write to a component that is
// being removed.
void TTolvaServer::Notification(TComponent* component, TOperation operation) {
  if (operation == TOperation::opRemove && component == statistics_) statistics_ = nullptr;
  if (operation == TOperation::opRemove && component == loadBalancer_) loadBalancer_ = nullptr;
  TComponent::Notification(component, operation);
}

// The same for the opposite direction: the statistics component forgets a server that is removed.
void TTolvaCustomStat::Notification(TComponent* component, TOperation operation) {
  if (operation == TOperation::opRemove && component == server_) server_ = nullptr;
  TComponent::Notification(component, operation);
}

}  // namespace halvo
