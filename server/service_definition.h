// A service definition: one registration of a service class, with the pool of its live instances.
//
// Locks, outer to inner: the definition's instance list lock, then an instance's own lock. An instance's
// lock count is raised only under the list lock, so the collector, which looks under the same lock,
// sees every instance that a request has chosen as busy.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/service.h"

namespace halvo {

class TTolvaCustomServiceDefinition {
 public:
  TTolvaCustomServiceDefinition(const std::string& name, const std::string& version, bool isDefault,
                                const TTolvaServiceClass& serviceClass);
  TTolvaCustomServiceDefinition(const TTolvaCustomServiceDefinition&) = delete;
  TTolvaCustomServiceDefinition& operator=(const TTolvaCustomServiceDefinition&) = delete;
  // Retires the definition and destroys its instances (see Retire).
  virtual ~TTolvaCustomServiceDefinition();

  const std::string& Name() const { return name_; }
  const std::string& Version() const { return version_; }
  bool IsDefault() const { return isDefault_; }
  const TTolvaServiceClass& ServiceClass() const { return serviceClass_; }
  TTolvaServiceOptions Options() const { return options_; }
  bool Stateful() const { return (options_ & kServiceOptionStateful) != 0; }
  bool NeverCollect() const { return (options_ & kServiceOptionNeverCollect) != 0; }
  bool NeedsAuthentication() const { return (options_ & kServiceOptionAuthenticate) != 0; }
  // 1 in service; above 1 no instance is handed out (3 while being destroyed).
  int State() const { return state_.load(); }

  int MinInstances() const { return minInstances_.load(); }
  int MaxInstances() const { return maxInstances_.load(); }
  // Raises MaxInstances to at least the new minimum.
  void SetMinInstances(int n);
  // Never lowers the maximum below MinInstances; a negative maximum means no limit.
  void SetMaxInstances(int n);

  // Seconds; 0 disables the check. The collector looks at a definition only when one is above 0.
  std::atomic<int> IdleTimeout{0};
  std::atomic<int> StatefulIdleTimeout{0};
  std::atomic<int> RequestTimeout{0};
  // A stateless request gets no instance rather than waiting when none is free and none may be made.
  std::atomic<bool> FailWhenBusy{false};
  std::atomic<bool> GatherStatistics{true};

  size_t InstanceCount();
  // Counts instances that are held by a request or chosen by one.
  size_t BusyCount();

  // Takes an instance for a request with the given state id (-1: none, or a new state for stateful
  // services) and returns it locked, or nullptr when none can be had. Raises "State lost." for a state
  // id that no instance holds. On success the caller must end with Release.
  TTolvaCustomService* Take(int32_t stateID);
  // Unlocks an instance taken from this definition. The definition may be destroyed by another thread
  // right after this returns.
  void Release(TTolvaCustomService* instance);

  // Creates instances until there are MinInstances of them; stops at the first failure.
  void CreateMinimum();

  // One collection round over this definition at time now (seconds on the pool's clock). With all, every
  // idle instance goes; without, idle instances past their timeout. Busy instances are never collected.
  void Collect(TTolvaServer* server, bool all, double now);

  // Stops handing out instances and waits until no request holds or is about to take one. After this
  // the definition may be freed.
  void Retire();

  // A thread that is about to take an instance (or to look at the definition without holding a pool
  // lock) counts itself as a user first, under the pool's lock; Retire waits until every user has
  // ended. Release ends the use of a successful take.
  void BeginUse();
  void EndUse();

 private:
  // Makes a new instance and adds it to the list with its lock count already raised, so it is the
  // caller's. With newState, the instance is given a fresh state id as it enters the list.
  TTolvaCustomService* CreateReserved(bool newState);
  void DestroyAll();

  const std::string name_;
  const std::string version_;
  const bool isDefault_;
  const TTolvaServiceClass& serviceClass_;
  const TTolvaServiceOptions options_;
  std::atomic<int> state_{1};
  std::atomic<int> minInstances_{-1};
  std::atomic<int> maxInstances_{-1};

  std::mutex listLock_;
  std::vector<std::unique_ptr<TTolvaCustomService>> instances_;
  int creating_ = 0;  // instances being constructed outside the list lock; they count toward the maximum
  int nextID_ = 0;
  size_t scanPosition_ = 0;

  // Counted without the lock while the definition is in service; a retiring definition is waited for
  // under it (see EndUse).
  std::mutex usersLock_;
  std::condition_variable usersChanged_;
  std::atomic<int> users_{0};
};

// The default definition class.
class TTolvaServiceDefinition : public TTolvaCustomServiceDefinition {
 public:
  using TTolvaCustomServiceDefinition::TTolvaCustomServiceDefinition;
};

// Seconds on a monotonic clock: instance ages are measured with it, so that a change of the wall clock
// neither collects nor keeps instances by mistake.
double PoolClockNow();

// The next process-wide state id; the first is 1.
int32_t NextStateID();

}  // namespace halvo
