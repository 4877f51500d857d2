#include "server/service_definition.h"

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>

#include "platform/text.h"
#include "server/server.h"
#include "transport/tolva_exception.h"

namespace halvo {

double PoolClockNow() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

int32_t NextStateID() {
  static std::mutex lock;
  static int32_t next = 1;
  std::lock_guard<std::mutex> guard(lock);
  const int32_t id = next;
  // State ids stay positive: -1 means "no state" on the wire.
  next = next == std::numeric_limits<int32_t>::max() ? 1 : next + 1;
  return id;
}

TTolvaCustomServiceDefinition::TTolvaCustomServiceDefinition(const std::string& name,
                                                             const std::string& version, bool isDefault,
                                                             const TTolvaServiceClass& serviceClass)
    : name_(UpperCase(name)),
      version_(UpperCase(version)),
      isDefault_(isDefault),
      serviceClass_(serviceClass),
      options_(serviceClass.Options()) {
  SetMaxInstances(serviceClass.MaxInstances());
  SetMinInstances(serviceClass.MinInstances());
}

TTolvaCustomServiceDefinition::~TTolvaCustomServiceDefinition() {
  Retire();
  DestroyAll();
}

void TTolvaCustomServiceDefinition::SetMinInstances(int n) {
  minInstances_ = n;
  if (maxInstances_ >= 0 && maxInstances_ < n) maxInstances_ = n;
}

void TTolvaCustomServiceDefinition::SetMaxInstances(int n) {
  maxInstances_ = (n >= 0 && n < minInstances_) ? minInstances_.load() : n;
}

size_t TTolvaCustomServiceDefinition::InstanceCount() {
  std::lock_guard<std::mutex> guard(listLock_);
  return instances_.size();
}

size_t TTolvaCustomServiceDefinition::BusyCount() {
  std::lock_guard<std::mutex> guard(listLock_);
  size_t n = 0;
  for (auto& inst : instances_) n += inst->LockCount() > 0 ? 1 : 0;
  return n;
}

TTolvaCustomService* TTolvaCustomServiceDefinition::CreateReserved(bool newState) {
  bool first = false;
  int id = 0;
  {
    std::lock_guard<std::mutex> guard(listLock_);
    if (state_ > 1) return nullptr;
    const int max = maxInstances_;
    if (max >= 0 && static_cast<int64_t>(instances_.size()) + creating_ >= max) return nullptr;
    first = instances_.empty() && creating_ == 0;
    ++creating_;
    id = nextID_++;
  }
  // Construction and set-up may be slow (a service loads its components), so they run unlocked.
  std::unique_ptr<TTolvaCustomService> inst;
  try {
    inst = serviceClass_.CreateInstance();
    inst->definition_ = this;
    inst->id_ = id;
    inst->lastTakenAt_ = PoolClockNow();
    if (first) inst->DoFirstInstance();
    inst->DoSetUp();
  } catch (...) {
    // A service that cannot be made yields no instance; the request is answered "not available".
    std::lock_guard<std::mutex> guard(listLock_);
    --creating_;
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(listLock_);
  --creating_;
  TTolvaCustomService* raw = inst.get();
  instances_.push_back(std::move(inst));
  // A definition retired meanwhile keeps the instance for its tear-down but hands it out no more.
  if (state_ > 1) return nullptr;
  raw->Reserve();
  if (newState) raw->stateID_ = NextStateID();
  return raw;
}

TTolvaCustomService* TTolvaCustomServiceDefinition::Take(int32_t stateID) {
  if (state_ > 1) return nullptr;
  if (Stateful()) {
    std::unique_lock<std::mutex> list(listLock_);
    if (stateID == -1) {
      const size_t n = instances_.size();
      const size_t start = std::min(scanPosition_, n);
      TTolvaCustomService* found = nullptr;
      for (size_t i = start; i < n && found == nullptr; ++i)
        if (instances_[i]->StateID() == -1) found = instances_[i].get();
      for (size_t i = 0; i < start && found == nullptr; ++i)
        if (instances_[i]->StateID() == -1) found = instances_[i].get();
      if (found != nullptr) {
        // Locked under the list lock: a request that has just given this state back may still be
        // answering, and its response must not carry the state handed out here.
        found->Reserve();
        found->Lock();
        found->gatherStatistics_ = GatherStatistics;
        found->stateID_ = NextStateID();
        return found;
      }
      scanPosition_ = n;
      list.unlock();
      TTolvaCustomService* created = CreateReserved(true);
      if (created == nullptr) return nullptr;
      created->Lock();
      created->gatherStatistics_ = GatherStatistics;
      return created;
    }
    for (auto& inst : instances_) {
      if (inst->StateID() != stateID) continue;
      inst->Reserve();
      inst->Lock();
      inst->gatherStatistics_ = GatherStatistics;
      return inst.get();
    }
    throw ETolvaException(0x2000020, "State lost.");
  }

  TTolvaCustomService* picked = nullptr;
  bool pickedBusy = false;
  {
    std::lock_guard<std::mutex> guard(listLock_);
    if (!instances_.empty()) {
      const size_t slot = std::hash<std::thread::id>{}(std::this_thread::get_id()) % instances_.size();
      picked = instances_[slot].get();
      pickedBusy = picked->LockCount() > 0;
      picked->Reserve();
    }
  }
  TTolvaCustomService* chosen = picked;
  if (picked == nullptr || pickedBusy) {
    // Rather than wait behind a busy instance, make another one while the limits allow it.
    if (TTolvaCustomService* created = CreateReserved(false)) {
      if (picked != nullptr) picked->Unreserve();
      chosen = created;
    } else if (picked == nullptr) {
      return nullptr;
    } else if (FailWhenBusy) {
      picked->Unreserve();
      return nullptr;
    }
  }
  chosen->Lock();
  chosen->gatherStatistics_ = GatherStatistics;
  chosen->stateID_ = -1;
  return chosen;
}

void TTolvaCustomServiceDefinition::Release(TTolvaCustomService* instance) {
  instance->Unlock();
  EndUse();
}

void TTolvaCustomServiceDefinition::BeginUse() { users_.fetch_add(1); }

void TTolvaCustomServiceDefinition::EndUse() {
  if (state_ < 3) {
    // In service: nobody waits, and this thread does not touch the definition afterwards.
    users_.fetch_sub(1);
    return;
  }
  // Retiring: once the count reaches 0 the retiring thread may free the definition, so the last
  // touch is the unlock.
  std::lock_guard<std::mutex> guard(usersLock_);
  users_.fetch_sub(1);
  usersChanged_.notify_all();
}

void TTolvaCustomServiceDefinition::CreateMinimum() {
  while (MinInstances() >= 1 && static_cast<int>(InstanceCount()) < MinInstances()) {
    TTolvaCustomService* inst = CreateReserved(false);
    if (inst == nullptr) break;
    inst->Unreserve();
  }
}

namespace {

// Hooks run while an instance is destroyed have no caller to report to; their errors are dropped.
template <class F>
void Trapped(F&& f) {
  try {
    f();
  } catch (...) {
  }
}

void Destroy(std::unique_ptr<TTolvaCustomService> inst, bool last) {
  Trapped([&] { inst->DoReleaseState(); });
  Trapped([&] { inst->DoDeactivate(); });
  Trapped([&] { inst->DoTearDown(); });
  if (last) Trapped([&] { inst->DoLastInstance(); });
}

}  // namespace

void TTolvaCustomServiceDefinition::Collect(TTolvaServer* server, bool all, double now) {
  if (!all && IdleTimeout <= 0 && StatefulIdleTimeout <= 0 && RequestTimeout <= 0) return;
  std::vector<std::unique_ptr<TTolvaCustomService>> removed;
  bool lastGone = false;
  {
    std::lock_guard<std::mutex> guard(listLock_);
    for (size_t i = instances_.size(); i-- > 0;) {
      TTolvaCustomService* inst = instances_[i].get();
      const double age = std::floor(now - inst->LastTakenAt());
      // The lock count rises only under this lock, so an idle instance stays idle until it is released.
      const bool busy = inst->LockCount() > 0;
      bool collect = false;
      if (!busy) {
        if (all || inst->expired_) {
          collect = true;
        } else if (!NeverCollect()) {
          const int timeout = Stateful() ? StatefulIdleTimeout.load() : IdleTimeout.load();
          const int min = MinInstances();
          // Instances are kept down to the minimum, not below it.
          collect = age > timeout && !(min >= 1 && static_cast<int>(instances_.size()) <= min);
        }
      } else if (RequestTimeout > 0 && age > RequestTimeout) {
        bool terminate = true;
        if (!inst->dontRetrigger_) {
          bool dontRetrigger = false;
          if (inst->OnRequestTimeout) inst->OnRequestTimeout(inst, terminate, dontRetrigger);
          if (server != nullptr && server->OnRequestTimeout)
            server->OnRequestTimeout(inst, terminate, dontRetrigger);
          inst->dontRetrigger_ = dontRetrigger;
        }
        // The request keeps its instance; it is collected once the request has let it go.
        if (terminate) inst->expired_ = true;
      }
      if (server != nullptr && server->OnGarbageCollectQuery)
        server->OnGarbageCollectQuery(server, this, inst, all, collect);
      if (collect && !busy) {
        removed.push_back(std::move(instances_[i]));
        instances_.erase(instances_.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
    lastGone = instances_.empty() && creating_ == 0 && !removed.empty();
  }
  for (size_t i = 0; i < removed.size(); ++i)
    Destroy(std::move(removed[i]), lastGone && i + 1 == removed.size());
}

void TTolvaCustomServiceDefinition::Retire() {
  if (state_ < 3) state_ = 3;
  std::unique_lock<std::mutex> guard(usersLock_);
  // A user that ended just as the state changed may not notify; the slices catch it.
  while (!usersChanged_.wait_for(guard, std::chrono::milliseconds(50), [this] { return users_ == 0; })) {
  }
}

void TTolvaCustomServiceDefinition::DestroyAll() {
  std::vector<std::unique_ptr<TTolvaCustomService>> all;
  {
    std::lock_guard<std::mutex> guard(listLock_);
    all.swap(instances_);
  }
  for (size_t i = all.size(); i-- > 0;) Destroy(std::move(all[i]), i == 0);
}

}  // namespace halvo
