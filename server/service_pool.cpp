/*
 * Hands out service instances in two steps: under the pool lock a definition is picked and its use
 * count raised, then the instance is taken with that lock released, so a slow take does not hold
 * up other lookups. Definitions join the list when a lookup first finds them among the registered
 * ones. Collection and the creation of minimum instances work on a counted snapshot of the list in
 * the same way. Releases advance a counter that tells the shutdown wait when another round is
 * worthwhile.
 */
#include "server/service_pool.h"

#include <algorithm>
#include <chrono>

#include "platform/text.h"
#include "transport/tolva_exception.h"

namespace halvo {

TTolvaCustomService* TTolvaServicePool::TakeFrom(TTolvaCustomServiceDefinition* def, int32_t stateID) {
  // Requires: def->BeginUse() was called under lock_.
  try {
    TTolvaCustomService* inst = def->Take(stateID);
    // Without an instance the caller has nothing to release, so the use begun under the lock is
    // ended here.
    if (inst == nullptr) def->EndUse();
    return inst;
  } catch (...) {
    def->EndUse();
    throw;
  }
}

TTolvaCustomService* TTolvaServicePool::GetInstance(TTolvaDefinedServiceList& defined, const std::string& name,
                                                    const std::string& version, int32_t stateID, bool& found) {
  found = false;
  TTolvaCustomServiceDefinition* def = nullptr;
  {
    std::lock_guard<std::mutex> guard(lock_);
    const std::string n = UpperCase(name);
    const std::string v = UpperCase(version);
    for (auto* d : definitions_)
      if (d->Name() == n && (v.empty() || d->Version() == v)) {
        def = d;
        break;
      }
    if (def == nullptr) {
      def = defined.Find(n, v);
      if (def != nullptr) definitions_.push_back(def);
    }
    // A definition in a state above 1 is refused with found still false, even if it was added to
    // the pool just now.
    if (def == nullptr || def->State() > 1) return nullptr;
    found = true;
    // Counted before the lock is let go, so Remove cannot slip in between the lookup and the
    // count.
    def->BeginUse();
  }
  return TakeFrom(def, stateID);
}

TTolvaCustomService* TTolvaServicePool::GetDefaultInstance(TTolvaDefinedServiceList& defined, int32_t stateID) {
  TTolvaCustomServiceDefinition* def = nullptr;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto* d : definitions_)
      if (d->IsDefault()) {
        def = d;
        break;
      }
    if (def == nullptr) {
      if (stateID != -1) throw ETolvaException(0x2000020, "State lost.");
      def = defined.FindDefault();
      if (def == nullptr) return nullptr;
      definitions_.push_back(def);
    }
    if (def->State() > 1) return nullptr;
    def->BeginUse();
  }
  return TakeFrom(def, stateID);
}

void TTolvaServicePool::Release(TTolvaCustomService* instance) {
  instance->Definition()->Release(instance);
  // Counted after the instance has gone back, so a waiter that sees the new count can collect it.
  // A release that finds no listener was counted before the waiter registered, so the waiter's
  // first reading includes it.
  releases_.fetch_add(1);
  if (listeners_ > 0) {
    std::lock_guard<std::mutex> guard(releaseLock_);
    released_.notify_all();
  }
}

std::vector<TTolvaCustomServiceDefinition*> TTolvaServicePool::Definitions() {
  std::lock_guard<std::mutex> guard(lock_);
  return definitions_;
}

void TTolvaServicePool::CreateMinimum() {
  std::vector<TTolvaCustomServiceDefinition*> defs;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto* d : definitions_) {
      d->BeginUse();
      defs.push_back(d);
    }
  }
  for (auto* d : defs) {
    d->CreateMinimum();
    d->EndUse();
  }
}

void TTolvaServicePool::CollectGarbage(TTolvaServer* server, bool all, double now) {
  // Each definition is visited once; its use count keeps it alive while the pool lock is not held.
  std::vector<TTolvaCustomServiceDefinition*> defs;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto* d : definitions_) {
      d->BeginUse();
      defs.push_back(d);
    }
  }
  for (size_t i = 0; i < defs.size(); ++i) {
    try {
      defs[i]->Collect(server, all, now);
    } catch (...) {
      // Earlier definitions have already ended their use: if the second of three throws, this ends
      // the second and the third.
      for (size_t j = i; j < defs.size(); ++j) defs[j]->EndUse();
      throw;
    }
    defs[i]->EndUse();
  }
}

bool TTolvaServicePool::HasInstances() {
  std::lock_guard<std::mutex> guard(lock_);
  return std::any_of(definitions_.begin(), definitions_.end(),
                     [](TTolvaCustomServiceDefinition* d) { return d->InstanceCount() > 0; });
}

void TTolvaServicePool::ShutdownWait(TTolvaServer* server, int seconds) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::seconds(std::max(seconds, 0));
  listeners_.fetch_add(1);
  struct Unlisten {
    std::atomic<int>& n;
    ~Unlisten() { n.fetch_sub(1); }
  } unlisten{listeners_};
  for (;;) {
    // Read before collecting, so a release during the collection ends the wait below at once.
    const uint64_t seen = releases_;
    CollectGarbage(server, true, PoolClockNow());
    // Tested after a collection, so even zero or negative seconds give one full round.
    if (!HasInstances() || Clock::now() >= deadline) return;
    // Instances left are busy; the next chance is when a request lets one go. The slice bounds the
    // wait for instances made by a take that is still under way.
    std::unique_lock<std::mutex> guard(releaseLock_);
    released_.wait_until(guard, std::min(deadline, Clock::now() + std::chrono::milliseconds(50)),
                         [&] { return releases_ != seen; });
  }
}

void TTolvaServicePool::Remove(TTolvaCustomServiceDefinition* definition) {
  std::lock_guard<std::mutex> guard(lock_);
  definitions_.erase(std::remove(definitions_.begin(), definitions_.end(), definition), definitions_.end());
}

}  // namespace halvo
