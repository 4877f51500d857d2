// Services: the classes whose instances answer client requests.
//
// A service class gives class-level answers (its name, version, texts, options, instance limits) through
// static member functions that a derived class may hide with its own; ServiceClassOf<T>() turns them
// into a TTolvaServiceClass object, which is what the server registers. Each instance is used by one
// request at a time, through its instance lock; the pool (service_definition.h) hands instances out.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/date_time.h"
#include "platform/stream.h"
#include "platform/sync.h"
#include "platform/variant.h"
#include "server/client_identity.h"
#include "transport/variant_list.h"

namespace halvo {

class TTolvaServer;
class TTolvaCustomService;
class TTolvaCustomServiceDefinition;
class TTolvaCustomTransport;
class TTolvaCustomRequestTransportStream;
class TTolvaCustomResponseTransportStream;

// Bits of a service class's option set; the definition copies them at registration.
using TTolvaServiceOptions = uint32_t;
constexpr TTolvaServiceOptions kServiceOptionListed = 1u << 0;        // per-call: may be listed although hidden
constexpr TTolvaServiceOptions kServiceOptionAuthenticate = 1u << 1;  // requests need authentication
constexpr TTolvaServiceOptions kServiceOptionHidden = 1u << 2;        // hidden from the inventory listing
constexpr TTolvaServiceOptions kServiceOptionStateful = 1u << 3;
constexpr TTolvaServiceOptions kServiceOptionNeverCollect = 1u << 4;  // never collected for idleness

// The class-level answers of one service class, and the means to make its instances and definitions.
class TTolvaServiceClass {
 public:
  virtual ~TTolvaServiceClass() = default;

  virtual std::string ClassName() const = 0;
  virtual std::string ServiceName() const = 0;
  virtual std::string DescriptionAbstract() const = 0;
  virtual std::string DescriptionDetails() const = 0;
  virtual std::string SyntaxAbstract() const = 0;
  virtual std::string SyntaxDetails() const = 0;
  virtual std::string Assistance() const = 0;
  virtual std::string Author() const = 0;
  virtual std::string Version() const = 0;
  virtual TTolvaServiceOptions Options() const = 0;
  virtual TTolvaServiceOptions CallOptions(const TTolvaClientIdentity& ident) const = 0;
  virtual std::string ArgumentName(const std::string& function) const = 0;
  virtual int MinInstances() const = 0;
  virtual int MaxInstances() const = 0;

  virtual std::unique_ptr<TTolvaCustomServiceDefinition> CreateDefinition(const std::string& name,
                                                                          const std::string& version,
                                                                          bool isDefault) const = 0;
  virtual std::unique_ptr<TTolvaCustomService> CreateInstance() const = 0;
};

using TTolvaServiceAuthenticateEvent =
    std::function<void(TTolvaCustomService* sender, TTolvaClientIdentity& ident, TTolvaAccessPermissions& perm)>;
using TTolvaServiceRequestEvent =
    std::function<void(const std::string& func, const TTolvaClientIdentity& ident, TTolvaVariantList& args)>;
using TTolvaRequestTimeoutEvent =
    std::function<void(const TTolvaCustomService* service, bool& terminate, bool& dontRetrigger)>;

class TTolvaCustomService {
 public:
  TTolvaCustomService();
  TTolvaCustomService(const TTolvaCustomService&) = delete;
  TTolvaCustomService& operator=(const TTolvaCustomService&) = delete;
  virtual ~TTolvaCustomService();

  // Class-level answers. A derived class hides the ones it changes; ClassName must be given by every
  // class that is registered, since the service name defaults to it.
  static std::string ClassName() { return "TTolvaCustomService"; }
  static std::string ServiceName() { return ClassName(); }
  static std::string DescriptionAbstract() { return "Custom service"; }
  static std::string DescriptionDetails();
  static std::string SyntaxAbstract() { return ""; }
  static std::string SyntaxDetails() { return ""; }
  static std::string Assistance() { return ""; }
  static std::string Author() { return ""; }
  static std::string Version() { return ""; }
  static TTolvaServiceOptions Options() { return kServiceOptionListed; }
  static TTolvaServiceOptions CallOptions(const TTolvaClientIdentity&) {
    return kServiceOptionListed | kServiceOptionStateful;
  }
  [[noreturn]] static std::string ArgumentName(const std::string& function);
  static int MinInstances() { return -1; }
  static int MaxInstances() { return -1; }
  static std::unique_ptr<TTolvaCustomServiceDefinition> CreateDefinition(const std::string& name,
                                                                         const std::string& version,
                                                                         bool isDefault,
                                                                         const TTolvaServiceClass& cls);

  // Runs one function. The base knows none: the result becomes null and ETolvaUnknownFuncException
  // "Function '<name>' not available" is raised.
  virtual void Dispatch(const std::string& function, TTolvaClientIdentity& ident, Variant& result,
                        const std::vector<Variant>& args);
  // Fires the service's OnAuthenticate, then the server's unless the server authenticates early.
  virtual void Authenticate(TTolvaClientIdentity& ident, TTolvaAccessPermissions& perm);
  virtual void BeforeRequest(const std::string& function, const TTolvaClientIdentity& ident,
                             TTolvaVariantList& args);
  virtual void AfterRequest(const std::string& function, const TTolvaClientIdentity& ident,
                            TTolvaVariantList& args);

  // Wrappers around the lifecycle hooks. Activate and deactivate run their hooks only in turn; so do
  // state allocation and release.
  void DoFirstInstance() { FirstInstanceCreated(); }
  void DoSetUp() { SetUp(); }
  void DoTearDown() { TearDown(); }
  void DoLastInstance() { LastInstanceDestroyed(); }
  void DoActivate();
  void DoDeactivate();
  void DoAllocateState();
  void DoReleaseState();

  // The instance lock. Reserve counts a thread that is going to lock the instance; it is called
  // while the definition's instance list is locked, so the collector, which looks under that lock,
  // never frees an instance that a request has chosen. Lock then waits; Unlock releases the lock and
  // drops the count, the last touch of the instance by the releasing thread.
  void Reserve() { lockCount_.fetch_add(1); }
  void Unreserve() { lockCount_.fetch_sub(1); }
  void Lock() { lock_.Enter(); }
  void Unlock() {
    lock_.Leave();
    lockCount_.fetch_sub(1);
  }
  int LockCount() const { return lockCount_.load(); }

  TTolvaServer* Server() const { return server_; }
  TTolvaCustomServiceDefinition* Definition() const { return definition_; }
  int Id() const { return id_; }
  int32_t StateID() const { return stateID_.load(); }
  void SetStateID(int32_t id) { stateID_.store(id); }
  bool Active() const { return active_; }
  bool HoldsState() const { return stateFlag_; }
  int64_t UseCount() const { return useCount_; }
  TDateTime CreatedAt() const { return createdAt_; }
  // Seconds on the pool's monotonic clock.
  double LastTakenAt() const { return lastTakenAt_.load(); }
  std::thread::id ServingThread() const { return servingThread_; }
  TTolvaClientIdentity* ClientIdentity() const { return clientIdent_; }

  bool GatherStatistics() const { return gatherStatistics_; }
  void SetGatherStatistics(bool on) { gatherStatistics_ = on; }
  TTolvaCustomTransport* BoundTransport() const { return boundTransport_; }
  void SetBoundTransport(TTolvaCustomTransport* t) { boundTransport_ = t; }

  TStream* InputStream() const { return inputStream_; }
  TStream* OutputStream() const { return outputStream_; }
  TTolvaCustomRequestTransportStream* RequestStream() const { return requestStream_; }
  TTolvaCustomResponseTransportStream* ResponseStream() const { return responseStream_; }
  void SetStreams(TStream* input, TStream* output) {
    inputStream_ = input;
    outputStream_ = output;
  }
  void SetTransportStreams(TTolvaCustomRequestTransportStream* request,
                           TTolvaCustomResponseTransportStream* response) {
    requestStream_ = request;
    responseStream_ = response;
  }

 protected:
  // Lifecycle hooks, empty here.
  virtual void FirstInstanceCreated() {}
  virtual void SetUp() {}
  virtual void TearDown() {}
  virtual void LastInstanceDestroyed() {}
  virtual void Activate() {}
  virtual void Deactivate() {}
  virtual void StateAllocated() {}
  virtual void StateReleased() {}

  TTolvaServiceAuthenticateEvent OnAuthenticate;
  TTolvaServiceRequestEvent OnBeforeRequest;
  TTolvaServiceRequestEvent OnAfterRequest;

 public:
  TTolvaRequestTimeoutEvent OnRequestTimeout;

 private:
  friend class TTolvaCustomServiceDefinition;
  friend class TTolvaServer;

  TTolvaServer* server_ = nullptr;
  std::atomic<int> lockCount_{0};
  TCriticalSection lock_;
  TStream* inputStream_ = nullptr;
  TStream* outputStream_ = nullptr;
  bool gatherStatistics_ = true;
  TDateTime createdAt_ = Now();
  std::atomic<double> lastTakenAt_{0};
  int64_t useCount_ = 0;
  TTolvaCustomRequestTransportStream* requestStream_ = nullptr;
  TTolvaCustomResponseTransportStream* responseStream_ = nullptr;
  std::thread::id servingThread_;
  // Changed to a new state only under the definition's list lock; a holder may clear it.
  std::atomic<int32_t> stateID_{-1};
  bool active_ = false;
  bool stateFlag_ = false;
  TTolvaCustomTransport* boundTransport_ = nullptr;
  TTolvaCustomServiceDefinition* definition_ = nullptr;
  TTolvaClientIdentity* clientIdent_ = nullptr;
  int id_ = 0;
  // Set by the collector's time-out handlers, cleared on activation.
  std::atomic<bool> dontRetrigger_{false};
  // Set when a request ran past its time-out and the handlers asked to end it; the instance is then
  // collected as soon as it is idle.
  std::atomic<bool> expired_{false};
};

// The same service, with the three events published.
class TTolvaSimpleService : public TTolvaCustomService {
 public:
  static std::string ClassName() { return "TTolvaSimpleService"; }
  static std::string DescriptionAbstract() { return "Simple service"; }
  static std::string DescriptionDetails() {
    return "Same as TTolvaCustomService except it publishes several protected events.";
  }

  using TTolvaCustomService::OnAfterRequest;
  using TTolvaCustomService::OnAuthenticate;
  using TTolvaCustomService::OnBeforeRequest;
};

// The TTolvaServiceClass of service class T: its answers are T's static functions.
template <class T>
class TTolvaServiceClassOf final : public TTolvaServiceClass {
 public:
  std::string ClassName() const override { return T::ClassName(); }
  std::string ServiceName() const override {
    // A class that does not name itself is named after its class.
    if (&T::ServiceName == &TTolvaCustomService::ServiceName) return T::ClassName();
    return T::ServiceName();
  }
  std::string DescriptionAbstract() const override { return T::DescriptionAbstract(); }
  std::string DescriptionDetails() const override { return T::DescriptionDetails(); }
  std::string SyntaxAbstract() const override { return T::SyntaxAbstract(); }
  std::string SyntaxDetails() const override { return T::SyntaxDetails(); }
  std::string Assistance() const override { return T::Assistance(); }
  std::string Author() const override { return T::Author(); }
  std::string Version() const override { return T::Version(); }
  TTolvaServiceOptions Options() const override { return T::Options(); }
  TTolvaServiceOptions CallOptions(const TTolvaClientIdentity& ident) const override {
    return T::CallOptions(ident);
  }
  std::string ArgumentName(const std::string& function) const override { return T::ArgumentName(function); }
  int MinInstances() const override { return T::MinInstances(); }
  int MaxInstances() const override { return T::MaxInstances(); }
  std::unique_ptr<TTolvaCustomServiceDefinition> CreateDefinition(const std::string& name,
                                                                  const std::string& version,
                                                                  bool isDefault) const override {
    return T::CreateDefinition(name, version, isDefault, *this);
  }
  std::unique_ptr<TTolvaCustomService> CreateInstance() const override { return std::make_unique<T>(); }
};

template <class T>
const TTolvaServiceClass& ServiceClassOf() {
  static const TTolvaServiceClassOf<T> cls;
  return cls;
}

}  // namespace halvo
