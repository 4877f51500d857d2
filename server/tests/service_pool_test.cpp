/*
 * Checks how the pool hands out, reuses, waits for and frees service instances. Tests take an
 * instance from the server, look at the counters of its definition and release it again;
 * collection is started by hand with a clock value chosen by the test, so timeouts pass without
 * sleeping. The hook log shows which life-cycle steps ran and in what order, and a hook can be
 * told to fail by name. The two stress tests at the end let eight threads compete with a collector
 * or a shutdown. An instance has to be released by the thread that took it, and a shutdown waits
 * for those still held.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "server/server.h"
#include "server/tests/test_services.h"
#include "transport/tolva_exception.h"

namespace halvo {
namespace {

using testing::Hooks;
using testing::TLoggingService;
using testing::TNeverCollectService;
using testing::TStatefulService;

class ServicePool : public ::testing::Test {
 protected:
  void SetUp() override {
    Hooks().Reset();
    server_ = std::make_unique<TTolvaServer>();
    // With the automatic collection off, instance counts change only through what the test does
    // itself.
    server_->GarbageCollection = false;
    server_->ShutdownWait = 0;
  }
  // Members are destroyed in reverse order, which would end ident_ before the server. Freeing the
  // server here keeps the identity alive while instances may still refer to it.
  void TearDown() override { server_.reset(); }

  // Drops the found flag, so a null result alone does not tell an unknown service from a refused
  // request. The caller must release what it gets.
  TTolvaCustomService* Take(const std::string& name, int32_t stateID = -1) {
    bool found = false;
    return server_->GetServiceInstance(name, "", ident_, found, stateID);
  }

  std::unique_ptr<TTolvaServer> server_;
  TTolvaClientIdentity ident_;
};

TEST_F(ServicePool, BusyStatelessInstanceMakesAnotherInsteadOfWaiting) {
  auto* def = server_->RegisterService(ServiceClassOf<TLoggingService>());
  TTolvaCustomService* first = Take("TLoggingService");
  ASSERT_NE(first, nullptr);
  TTolvaCustomService* second = Take("tloggingservice");
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_EQ(def->InstanceCount(), 2u);
  // Until here both instances were held, which is why the second request had to make its own.
  server_->ReleaseServiceInstance(first);
  server_->ReleaseServiceInstance(second);
  // Both are idle now; a third request reuses one of them.
  TTolvaCustomService* third = Take("TLoggingService");
  EXPECT_TRUE(third == first || third == second);
  EXPECT_EQ(def->InstanceCount(), 2u);
  server_->ReleaseServiceInstance(third);
}

TEST_F(ServicePool, WithOneInstanceAtMostASecondRequestWaitsForTheFirst) {
  auto* def = server_->RegisterService(ServiceClassOf<TLoggingService>());
  def->SetMaxInstances(1);
  TTolvaCustomService* first = Take("TLoggingService");
  ASSERT_NE(first, nullptr);

  // Atomic because the waiter writes it while this thread checks that it is still null.
  std::atomic<TTolvaCustomService*> second{nullptr};
  std::thread waiter([&] {
    TTolvaClientIdentity ident;
    bool found = false;
    second = server_->GetServiceInstance("TLoggingService", "", ident, found, -1);
    // An instance is released by the thread that took it.
    if (second != nullptr) server_->ReleaseServiceInstance(second);
  });
  // Once the waiter has chosen the instance it can only be blocked on its lock, which we hold.
  while (first->LockCount() < 2) std::this_thread::yield();
  // The waiter is counted but has no instance yet: the lock count of 2 is one holder and one
  // waiter.
  EXPECT_EQ(second.load(), nullptr);
  server_->ReleaseServiceInstance(first);
  waiter.join();
  EXPECT_EQ(second.load(), first);
  EXPECT_EQ(def->InstanceCount(), 1u);
}

TEST_F(ServicePool, FailWhenBusyAnswersNoInstance) {
  auto* def = server_->RegisterService(ServiceClassOf<TLoggingService>());
  def->SetMaxInstances(1);
  def->FailWhenBusy = true;
  TTolvaCustomService* first = Take("TLoggingService");
  ASSERT_NE(first, nullptr);
  // With the only instance held and no second one allowed, the request gets null at once instead
  // of blocking as in the test above.
  EXPECT_EQ(Take("TLoggingService"), nullptr);
  // The refused request left no reservation behind.
  EXPECT_EQ(first->LockCount(), 1);
  server_->ReleaseServiceInstance(first);
  TTolvaCustomService* again = Take("TLoggingService");
  EXPECT_EQ(again, first);
  server_->ReleaseServiceInstance(again);
}

TEST_F(ServicePool, MinimumAndMaximumKeepEachOtherConsistent) {
  auto* def = server_->RegisterService(ServiceClassOf<TLoggingService>());
  def->SetMaxInstances(2);
  // A minimum of 5 above the maximum of 2 lifts the maximum to 5.
  def->SetMinInstances(5);
  EXPECT_EQ(def->MaxInstances(), 5);
  // The other way round the minimum wins: 3 is below 5, so the maximum stays at 5.
  def->SetMaxInstances(3);
  EXPECT_EQ(def->MaxInstances(), 5);
  // The value -1 means no limit, so it is taken as it is and not raised to the minimum.
  def->SetMaxInstances(-1);
  EXPECT_EQ(def->MaxInstances(), -1);
}

TEST_F(ServicePool, NewStateIsKeptByItsInstance) {
  server_->RegisterService(ServiceClassOf<TStatefulService>());
  TTolvaCustomService* a = Take("TStatefulService", -1);
  ASSERT_NE(a, nullptr);
  const int32_t state = a->StateID();
  EXPECT_GE(state, 1);
  server_->ReleaseServiceInstance(a);

  TTolvaCustomService* other = Take("TStatefulService", -1);
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other, a);  // a holds a state, so a new state needs another instance
  // State numbers grow, so a later state cannot be mistaken for an earlier one.
  EXPECT_GT(other->StateID(), state);

  // Asking with the state number leads back to the instance that holds it, although the request
  // itself names only the service.
  TTolvaCustomService* back = Take("TStatefulService", state);
  EXPECT_EQ(back, a);
  server_->ReleaseServiceInstance(back);
  server_->ReleaseServiceInstance(other);
  auto log = Hooks().Take();
  // Instance 0 was taken twice but allocated a state only once; coming back with a known state
  // allocates nothing.
  EXPECT_EQ(std::count(log.begin(), log.end(), "allocated:0"), 1);
  EXPECT_EQ(std::count(log.begin(), log.end(), "allocated:1"), 1);
}

TEST_F(ServicePool, UnknownStateIsLost) {
  server_->RegisterService(ServiceClassOf<TStatefulService>());
  try {
    Take("TStatefulService", 987654);
    FAIL() << "expected State lost.";
  } catch (const ETolvaException& e) {
    EXPECT_EQ(e.Code(), 0x2000020);
    EXPECT_STREQ(e.what(), "State lost.");
  }
}

TEST_F(ServicePool, FailedActivateLeavesTheInstanceUnlocked) {
  auto* def = server_->RegisterService(ServiceClassOf<TStatefulService>());
  Hooks().failIn = "activate";
  EXPECT_THROW(Take("TStatefulService"), ETolvaException);
  // The instance was made before its activation failed, and it stays in the pool, idle and
  // unlocked.
  ASSERT_EQ(def->InstanceCount(), 1u);
  EXPECT_EQ(def->BusyCount(), 0u);
  auto log = Hooks().Take();
  // An activation that did not succeed is not answered with a deactivation.
  EXPECT_EQ(std::count(log.begin(), log.end(), "deactivate:0"), 0);

  // The state that was about to be given is not kept, so the instance serves the next new state.
  Hooks().failIn.clear();
  TTolvaCustomService* inst = Take("TStatefulService");
  ASSERT_NE(inst, nullptr);
  EXPECT_EQ(inst->Id(), 0);
  server_->ReleaseServiceInstance(inst);
  EXPECT_EQ(def->InstanceCount(), 1u);
}

TEST_F(ServicePool, ServiceThatCannotBeMadeYieldsNoInstance) {
  // An instance can fail while its object is constructed or in its setup hook. Either way the
  // caller sees null, not an exception, and nothing stays in the pool.
  for (const char* hook : {"construct", "setup"}) {
    SCOPED_TRACE(hook);
    server_->RegisterService(ServiceClassOf<TLoggingService>());
    Hooks().failIn = hook;
    bool found = false;
    EXPECT_EQ(server_->GetServiceInstance("TLoggingService", "", ident_, found, -1), nullptr);
    // Still true, because the service is known; it just has no instance to offer.
    EXPECT_TRUE(found);
    EXPECT_EQ(server_->DefinedServices().Find("TLoggingService", "")->InstanceCount(), 0u);
    Hooks().failIn.clear();
    // The next round registers the same name and version again, which would be refused while this
    // one exists.
    server_->UnregisterAllServices();
  }
}

TEST_F(ServicePool, ReleaseUnlocksEvenWhenDeactivateRaises) {
  auto* def = server_->RegisterService(ServiceClassOf<TLoggingService>());
  TTolvaCustomService* inst = Take("TLoggingService");
  Hooks().failIn = "deactivate";
  // The exception reaches the caller, but only after the lock and the client identity have been
  // cleared, as the two checks below show.
  EXPECT_THROW(server_->ReleaseServiceInstance(inst), std::runtime_error);
  EXPECT_EQ(def->BusyCount(), 0u);
  EXPECT_EQ(inst->ClientIdentity(), nullptr);
}

// One collection round: how many idle instances there are, under which limits, how far the clock
// is moved on, and how many must be left. A minimum of -1 sets none, and a timeout of 0 is
// switched off.
struct CollectCase {
  const char* name;
  int instances;
  int minInstances;
  int idleTimeout;
  int requestTimeout;
  double secondsLater;
  bool all;
  int remaining;
};

// GoogleTest finds this by argument lookup and prints the case name instead of the raw bytes of
// the struct.
void PrintTo(const CollectCase& c, std::ostream* os) { *os << c.name; }

class Collection : public ServicePool, public ::testing::WithParamInterface<CollectCase> {};

TEST_P(Collection, KeepsWhatTheTimeoutsAndMinimumAsk) {
  const CollectCase& c = GetParam();
  auto* def = server_->RegisterService(ServiceClassOf<TLoggingService>());
  def->SetMinInstances(c.minInstances);
  def->IdleTimeout = c.idleTimeout;
  def->RequestTimeout = c.requestTimeout;
  std::vector<TTolvaCustomService*> held;
  // All are taken before one is released; releasing in the same loop would reuse a single
  // instance, and the count below would be 1.
  for (int i = 0; i < c.instances; ++i) held.push_back(Take("TLoggingService"));
  for (auto* inst : held) server_->ReleaseServiceInstance(inst);
  ASSERT_EQ(def->InstanceCount(), static_cast<size_t>(c.instances));
  // The round believes it runs secondsLater from now, so a case of five hours takes no time.
  server_->Pool().CollectGarbage(server_.get(), c.all, PoolClockNow() + c.secondsLater);
  EXPECT_EQ(def->InstanceCount(), static_cast<size_t>(c.remaining));
}

// Idle time counts in whole seconds and must exceed the limit. With a timeout of 10, an instance
// idle for 10.5 seconds counts as 10 and stays, while at 11.5 it counts as 11 and goes, down to
// the minimum: 5 instances with a minimum of 3 leave 3. Collecting all ignores the minimum, so 3
// with a minimum of 2 leave 0.
INSTANTIATE_TEST_SUITE_P(
    Timeouts, Collection,
    ::testing::Values(
        CollectCase{"NoTimeoutsKeepIdleInstancesForHours", 3, -1, 0, 0, 5 * 3600.0, false, 3},
        CollectCase{"AllCollectsEveryIdleInstance", 3, 2, 0, 0, 0, true, 0},
        CollectCase{"RequestTimeoutAloneCollectsInstancesIdleASecond", 3, -1, 0, 30, 1.5, false, 0},
        CollectCase{"RequestTimeoutAloneKeepsInstancesJustTaken", 3, -1, 0, 30, 0, false, 3},
        CollectCase{"RequestTimeoutCollectsDownToTheMinimum", 4, 2, 0, 30, 1.5, false, 2},
        CollectCase{"IdleTimeoutCollectsDownToTheMinimum", 5, 3, 10, 0, 11.5, false, 3},
        CollectCase{"IdleTimeoutMustBeExceeded", 5, 3, 10, 0, 10.5, false, 5}),
    [](const ::testing::TestParamInfo<CollectCase>& info) { return std::string(info.param.name); });

TEST_F(ServicePool, NeverCollectKeepsIdleInstances) {
  auto* def = server_->RegisterService(ServiceClassOf<TNeverCollectService>());
  def->IdleTimeout = 1;
  server_->ReleaseServiceInstance(Take("TNeverCollectService"));
  // 100 seconds against a timeout of 1 would free an ordinary instance, so only the service's own
  // setting can keep this one.
  server_->Pool().CollectGarbage(server_.get(), false, PoolClockNow() + 100);
  EXPECT_EQ(def->InstanceCount(), 1u);
}

TEST_F(ServicePool, CollectorLeavesHeldInstancesAlone) {
  auto* def = server_->RegisterService(ServiceClassOf<TLoggingService>());
  def->RequestTimeout = 1;
  TTolvaCustomService* held = Take("TLoggingService");
  // Held is busy, so this makes a second instance and leaves it idle for the collector.
  server_->ReleaseServiceInstance(Take("TLoggingService"));
  int timeouts = 0;
  // Terminate arrives as true and is left so. Setting dontRetrigger keeps later rounds from
  // reporting the same request again.
  held->OnRequestTimeout = [&](const TTolvaCustomService*, bool& terminate, bool& dontRetrigger) {
    ++timeouts;
    EXPECT_TRUE(terminate);
    dontRetrigger = true;
  };
  // Even a round that collects everything frees only the idle instance. The held one is 100
  // seconds into a limit of 1, so its timeout is reported instead.
  server_->Pool().CollectGarbage(server_.get(), true, PoolClockNow() + 100);
  EXPECT_EQ(def->InstanceCount(), 1u);
  EXPECT_EQ(timeouts, 1);
  // The don't-retrigger answer holds until the next activation.
  server_->Pool().CollectGarbage(server_.get(), false, PoolClockNow() + 100);
  EXPECT_EQ(timeouts, 1);
  // The timed-out request asked to end: its instance goes once it is let go.
  server_->ReleaseServiceInstance(held);
  // The clock is not moved on here, so idle time cannot be what frees the instance.
  server_->Pool().CollectGarbage(server_.get(), false, PoolClockNow());
  EXPECT_EQ(def->InstanceCount(), 0u);
}

TEST_F(ServicePool, CollectionRunsTheTearDownHooksInOrder) {
  server_->RegisterService(ServiceClassOf<TStatefulService>());
  // The second Take cannot reuse a, which is busy and holds a state, so instances 0 and 1 both
  // exist.
  TTolvaCustomService* a = Take("TStatefulService");
  TTolvaCustomService* b = Take("TStatefulService");
  server_->ReleaseServiceInstance(a);
  server_->ReleaseServiceInstance(b);
  // Empties the log of the entries from taking and releasing, leaving only the collector's below.
  Hooks().Take();
  server_->Pool().CollectGarbage(server_.get(), true, PoolClockNow());
  // From the last instance to the first; the last one destroyed runs the last-instance hook.
  EXPECT_EQ(Hooks().Take(), (std::vector<std::string>{"released:1", "teardown:1", "released:0", "teardown:0",
                                                      "last:0"}));
}

TEST_F(ServicePool, GarbageCollectQueryMayKeepAnInstance) {
  auto* def = server_->RegisterService(ServiceClassOf<TLoggingService>());
  server_->ReleaseServiceInstance(Take("TLoggingService"));
  // The handler sees the collector's decision, already true, and can overrule it by clearing the
  // flag.
  server_->OnGarbageCollectQuery = [](TTolvaServer*, TTolvaCustomServiceDefinition*, TTolvaCustomService*,
                                      bool all, bool& collect) {
    EXPECT_TRUE(all);
    EXPECT_TRUE(collect);
    collect = false;
  };
  server_->Pool().CollectGarbage(server_.get(), true, PoolClockNow());
  EXPECT_EQ(def->InstanceCount(), 1u);
}

TEST_F(ServicePool, ShutdownWaitsForABusyRequestAndHandsOutNothingMeanwhile) {
  auto* def = server_->RegisterService(ServiceClassOf<TLoggingService>());
  server_->ReleaseServiceInstance(Take("TLoggingService"));
  TTolvaCustomService* busy = Take("TLoggingService");
  ASSERT_NE(busy, nullptr);

  std::atomic<bool> done{false};
  // Shutdown blocks until the busy request ends, so it needs its own thread while this one plays
  // the request.
  std::thread shutdown([&] {
    server_->Shutdown(3600);
    done = true;
  });
  while (!server_->ShuttingDown()) std::this_thread::yield();
  // From the moment ShuttingDown() is true a request gets null; it does not wait for the shutdown
  // to end.
  EXPECT_EQ(Take("TLoggingService"), nullptr);
  // The idle instance goes in the first round; the busy one stays with its request.
  while (def->InstanceCount() > 1) std::this_thread::yield();
  EXPECT_FALSE(done);
  // This release is what lets the shutdown finish, and the join below returns only after that.
  server_->ReleaseServiceInstance(busy);
  shutdown.join();
  EXPECT_EQ(def->InstanceCount(), 0u);

  // The server goes on refusing requests after a completed shutdown until this call.
  server_->ClearShutdown();
  TTolvaCustomService* again = Take("TLoggingService");
  EXPECT_NE(again, nullptr);
  server_->ReleaseServiceInstance(again);
}

TEST_F(ServicePool, ShutdownThatTimesOutLeavesTheBusyInstanceToItsRequest) {
  auto* def = server_->RegisterService(ServiceClassOf<TLoggingService>());
  TTolvaCustomService* busy = Take("TLoggingService");
  // A wait of 0 gives up at once. The instance is still held, so it must be neither freed nor
  // deactivated.
  server_->Shutdown(0);
  EXPECT_EQ(def->InstanceCount(), 1u);
  EXPECT_TRUE(busy->Active());
  server_->ReleaseServiceInstance(busy);
  // Destroying the server now tears the instance down.
}

// Many threads take and release instances of a stateless and a stateful service while a collector
// runs rounds that would free every idle instance. Under ASan a freed instance in use shows; the
// services count requests that overlap inside one instance.
TEST(ServicePoolStress, TakesAndReleasesRaceTheCollector) {
  Hooks().Reset();
  // The counter is static and would carry a count over from an earlier test.
  TLoggingService::overlapped = 0;
  TTolvaServer server;
  server.GarbageCollection = false;
  server.ShutdownWait = 0;
  auto* stateless = server.RegisterService(ServiceClassOf<TLoggingService>());
  auto* stateful = server.RegisterService(ServiceClassOf<TStatefulService>());
  // The collector's clock runs 60 seconds ahead, so against limits of 1 second every idle instance
  // is due in each round.
  stateless->IdleTimeout = 1;
  stateful->StatefulIdleTimeout = 1;

  std::atomic<bool> stop{false};
  std::thread collector([&] {
    while (!stop) server.Pool().CollectGarbage(&server, false, PoolClockNow() + 60);
  });
  std::vector<std::thread> workers;
  std::atomic<int> served{0};
  for (int t = 0; t < 8; ++t) {
    workers.emplace_back([&, t] {
      TTolvaClientIdentity ident;
      int32_t state = -1;
      for (int i = 0; i < 300; ++i) {
        bool found = false;
        // Every third call of a thread is stateful, shifted by its number: thread 0 at i = 0, 3, 6
        // and thread 1 at i = 2, 5, 8. Both services are therefore in use at the same time.
        const bool useStateful = (i + t) % 3 == 0;
        TTolvaCustomService* inst = nullptr;
        try {
          inst = server.GetServiceInstance(useStateful ? "TStatefulService" : "TLoggingService", "", ident,
                                           found, useStateful ? state : -1);
        } catch (const ETolvaException& e) {
          // The collector may take a stateful instance whose state this thread kept.
          EXPECT_EQ(e.Code(), 0x2000020);
          // Back to -1, so the next stateful call asks for a new state instead of failing on the
          // lost one again.
          state = -1;
          continue;
        }
        ASSERT_NE(inst, nullptr);
        Variant result;
        inst->Dispatch("ECHO", ident, result, {Variant(i)});
        // Read before the release, because afterwards the collector may free the instance.
        if (useStateful) state = inst->StateID();
        server.ReleaseServiceInstance(inst);
        ++served;
      }
    });
  }
  for (auto& w : workers) w.join();
  // Stopped only after the workers are done, so the collector runs against them to the end.
  stop = true;
  collector.join();
  // No exact number can be expected, since calls that lost their state are skipped without being
  // counted.
  EXPECT_GT(served.load(), 0);
  EXPECT_EQ(TLoggingService::overlapped.load(), 0);
  EXPECT_EQ(stateless->BusyCount(), 0u);
  EXPECT_EQ(stateful->BusyCount(), 0u);
}

// A shutdown that starts while requests are busy waits for them and refuses what comes after;
// nothing is freed under a request (ASan would show it).
TEST(ServicePoolStress, ShutdownWhileRequestsAreBusy) {
  Hooks().Reset();
  TLoggingService::overlapped = 0;
  auto server = std::make_unique<TTolvaServer>();
  server->GarbageCollection = false;
  server->ShutdownWait = 0;
  server->RegisterService(ServiceClassOf<TLoggingService>());
  server->RegisterService(ServiceClassOf<TStatefulService>());

  std::atomic<int> served{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 8; ++t) {
    workers.emplace_back([&, t] {
      TTolvaClientIdentity ident;
      for (int i = 0; i < 200; ++i) {
        bool found = false;
        // Each request passes -1, so it never asks for a state that could be lost; a shutdown
        // shows as null, which is counted as refused.
        TTolvaCustomService* inst =
            server->GetServiceInstance(t % 2 ? "TStatefulService" : "TLoggingService", "", ident, found, -1);
        if (inst == nullptr) {
          ++refused;
          continue;
        }
        Variant result;
        inst->Dispatch("ECHO", ident, result, {Variant(i)});
        ++served;
        server->ReleaseServiceInstance(inst);
      }
    });
  }
  while (served < 50) std::this_thread::yield();
  // At least 50 of the 1600 requests have been served by now, and the workers go on asking while
  // the shutdown runs.
  server->Shutdown(3600);
  TTolvaClientIdentity ident;
  bool found = false;
  EXPECT_EQ(server->GetServiceInstance("TLoggingService", "", ident, found, -1), nullptr);
  for (auto& w : workers) w.join();
  // Each round of a worker counts once, as served or as refused, so 8 threads of 200 rounds must
  // add up to 1600.
  EXPECT_EQ(served + refused, 8 * 200);
  EXPECT_EQ(TLoggingService::overlapped.load(), 0);
  // The workers use the server through its pointer, so it may be freed only after all of them have
  // been joined.
  server.reset();
}

}  // namespace
}  // namespace halvo
