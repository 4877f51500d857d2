/*
 * Exercises the server's registry, its in-process calls, its garbage thread and its link to a
 * statistics component. The fixture makes a new server for each test, and most calls go through a
 * helper that forwards to ServiceCall with a shared client identity. What the test services went
 * through is read from the hook log as entries such as "activate:0", a hook name and an instance
 * number. Taking the log also empties it, so a test takes it once beforehand to see only the
 * entries of the step it checks. Instances fetched directly with GetServiceInstance have to be
 * handed back with ReleaseServiceInstance.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "server/server.h"
#include "server/tests/test_services.h"
#include "transport/tolva_exception.h"

namespace halvo {
namespace {

using testing::Hooks;
using testing::TGuardedService;
using testing::TLoggingService;
using testing::TStatefulService;

class Server : public ::testing::Test {
 protected:
  void SetUp() override {
    // The hook log and the failure setting are shared between tests, so leftovers of an earlier
    // test would otherwise show up here.
    Hooks().Reset();
    server_ = std::make_unique<TTolvaServer>();
    server_->ShutdownWait = 0;
  }

  // Only E and classes derived from it are caught. Any other exception leaves the helper and fails
  // the test, so E checks the type as well as the code and message.
  template <class E = ETolvaException>
  void ExpectError(const std::function<void()>& f, int code, const std::string& message) {
    try {
      f();
      ADD_FAILURE() << "no error";
    } catch (const E& e) {
      EXPECT_EQ(e.Code(), code);
      EXPECT_EQ(e.Message(), message);
    }
  }

  // Without a state pointer the call starts from -1 and whatever state it is given is dropped.
  // With one, the caller's variable is updated in place and can be passed to the next call.
  Variant Call(const std::string& service, const std::string& function, std::vector<Variant> args = {},
               int32_t* state = nullptr, TStream* in = nullptr, TStream* out = nullptr) {
    int32_t own = -1;
    return server_->ServiceCall(service, "", function, args, ident_, in, out, state ? *state : own);
  }

  std::unique_ptr<TTolvaServer> server_;
  TTolvaClientIdentity ident_;
};

TEST_F(Server, RegistrationStoresNamesUpperCasedAndRefusesClashes) {
  auto* def = server_->RegisterService(ServiceClassOf<TLoggingService>());
  EXPECT_EQ(def->Name(), "TLOGGINGSERVICE");
  EXPECT_EQ(def->Version(), "TEST_1.0");
  ExpectError([&] { server_->RegisterService(ServiceClassOf<TLoggingService>()); }, 0x1000001,
              "Service TLOGGINGSERVICE v.TEST_1.0 is already registered.");
  // The explicit name differs only in case and the class is another one, yet it clashes, because
  // names are compared after upper-casing and the version is the same.
  ExpectError([&] { server_->RegisterServiceByName("tloggingservice", ServiceClassOf<TStatefulService>()); },
              0x1000001, "Service TLOGGINGSERVICE v.TEST_1.0 is already registered.");
  server_->RegisterServiceByName("FALLBACK", ServiceClassOf<TLoggingService>(), true);
  // The name OTHER is free. The refusal comes from the default flag, which one service at most may
  // hold.
  ExpectError([&] { server_->RegisterServiceByName("OTHER", ServiceClassOf<TLoggingService>(), true); },
              0x1000001, "Default service already registered.");
}

TEST_F(Server, LookupMatchesAnyVersionWhenNoneIsGiven) {
  server_->RegisterService(ServiceClassOf<TLoggingService>());
  struct Case {
    const char* name;
    const char* version;
    bool found;
  };
  // An empty version matches whatever version is registered, whereas "x" has to match TEST_1.0 and
  // does not. Both name spellings find the service.
  for (const Case& c : {Case{"TLoggingService", "", true}, Case{"tloggingservice", "test_1.0", true},
                        Case{"TLoggingService", "x", false}, Case{"Nothing", "", false}}) {
    SCOPED_TRACE(std::string(c.name) + "/" + c.version);
    bool found = true;
    TTolvaCustomService* inst = server_->GetServiceInstance(c.name, c.version, ident_, found, -1);
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(inst != nullptr, c.found);
    if (inst != nullptr) server_->ReleaseServiceInstance(inst);
  }
}

TEST_F(Server, UnregisteringFreesTheDefinitionAndItsInstances) {
  server_->RegisterService(ServiceClassOf<TLoggingService>());
  EXPECT_EQ(Call("TLoggingService", "ECHO", {Variant(7)}).AsInteger(), 7);
  // Throws away the entries of the call above, so the next Take shows only what unregistering did.
  Hooks().Take();
  server_->UnregisterService("tloggingservice");
  // Instance 0 is torn down first, and being the only one it also triggers the last-instance hook.
  EXPECT_EQ(Hooks().Take(), (std::vector<std::string>{"teardown:0", "last:0"}));
  ExpectError<ETolvaNoServiceException>([&] { Call("TLoggingService", "ECHO"); }, 100100,
                                        "Service 'TLoggingService' not available");
  // The name is free again.
  server_->RegisterService(ServiceClassOf<TLoggingService>());
  EXPECT_EQ(Call("TLoggingService", "ECHO", {Variant(8)}).AsInteger(), 8);
}

TEST_F(Server, DefaultServiceAnswersUnknownNamesOnlyWhenEnabled) {
  server_->RegisterServiceByName("FALLBACK", ServiceClassOf<TLoggingService>(), true);
  bool found = true;
  // Registering a default is not enough: with EnableDefaultService off, an unknown name stays
  // unknown.
  EXPECT_EQ(server_->GetServiceInstance("NOSUCH", "", ident_, found, -1), nullptr);
  EXPECT_FALSE(found);

  server_->EnableDefaultService = true;
  // A request for state 5 expects an instance that already holds it, so it raises instead of
  // starting afresh on the default service. Only -1 falls through to the default.
  ExpectError([&] { server_->GetServiceInstance("NOSUCH", "", ident_, found, 5); }, 0x2000020, "State lost.");
  TTolvaCustomService* inst = server_->GetServiceInstance("NOSUCH", "", ident_, found, -1);
  ASSERT_NE(inst, nullptr);
  EXPECT_TRUE(found);
  EXPECT_EQ(inst->Definition()->Name(), "FALLBACK");
  server_->ReleaseServiceInstance(inst);
}

TEST_F(Server, ReleaseStateNeverReachesTheDispatcherAndFreesTheInstance) {
  server_->RegisterService(ServiceClassOf<TStatefulService>());
  int32_t state = -1;
  EXPECT_EQ(Call("TStatefulService", "STATE", {}, &state).AsInteger(), state);
  ASSERT_GE(state, 1);
  const int32_t first = state;
  Hooks().Take();
  // The function name is accepted in lower case. The state variable is passed by reference, which
  // is how it comes back as -1.
  Variant r = Call("TStatefulService", "__releasestate", {}, &state);
  EXPECT_TRUE(r.AsBoolean());
  EXPECT_EQ(state, -1);
  auto log = Hooks().Take();
  EXPECT_NE(std::find(log.begin(), log.end(), "released:0"), log.end());
  // The instance takes the next new state instead of a second instance being made.
  EXPECT_GT(Call("TStatefulService", "STATE", {}, &state).AsInteger(), first);
  EXPECT_EQ(server_->DefinedServices().Find("TStatefulService", "")->InstanceCount(), 1u);
}

TEST_F(Server, InProcessCallsNeedInternalExecuteWhereTheServiceAuthenticates) {
  server_->RegisterService(ServiceClassOf<TGuardedService>());
  // No handler is set yet, so nothing grants a permission and the call is refused.
  ExpectError<ETolvaAuthException>([&] { Call("GUARDED", "ECHO", {Variant(1)}); }, 100200, "Not authenticated");

  server_->OnAuthenticate = [](TTolvaCustomService* sender, TTolvaClientIdentity& ident,
                               TTolvaAccessPermissions& perm) {
    EXPECT_NE(sender, nullptr);
    if (ident.UserName == "inside") perm.Include(TTolvaAccessPermission::mwapInternalExecute);
    if (ident.UserName == "outside") perm.Include(TTolvaAccessPermission::mwapExecute);
  };
  ident_.UserName = "outside";
  // The handler does grant mwapExecute here, but an in-process call asks for mwapInternalExecute,
  // so the refusal is the same as without a handler.
  ExpectError<ETolvaAuthException>([&] { Call("GUARDED", "ECHO", {Variant(1)}); }, 100200, "Not authenticated");
  ident_.UserName = "inside";
  EXPECT_EQ(Call("GUARDED", "ECHO", {Variant(2)}).AsInteger(), 2);

  // With early authentication the server's handler is not asked again by the service.
  server_->EarlyAuthentication = true;
  ExpectError<ETolvaAuthException>([&] { Call("GUARDED", "ECHO", {Variant(3)}); }, 100200, "Not authenticated");
  // Refused calls must give their instance back too; one left locked would be counted here.
  EXPECT_EQ(server_->DefinedServices().Find("GUARDED", "")->BusyCount(), 0u);
}

// A stream that is not a memory stream, to see that calls copy it in and out.
class TPlainStream : public TStream {
 public:
  int64_t Read(void* b, int64_t n) override { return inner.Read(b, n); }
  int64_t Write(const void* b, int64_t n) override { return inner.Write(b, n); }
  int64_t Seek(int64_t o, TSeekOrigin origin) override { return inner.Seek(o, origin); }
  TMemoryStream inner;
};

TEST_F(Server, InProcessCallCopiesStreamsThatAreNotMemoryStreams) {
  server_->RegisterService(ServiceClassOf<TLoggingService>());
  TPlainStream in, out;
  in.WriteBuffer("payload", 7);
  // The input is not rewound after the write, so the call itself must see to it that all 7 bytes
  // reach the service.
  Call("TLoggingService", "COPY", {}, nullptr, &in, &out);
  EXPECT_EQ(out.inner.ToString(), "payload");

  TMemoryStream memIn, memOut;
  memIn.WriteBuffer("direct", 6);
  Call("TLoggingService", "COPY", {}, nullptr, &memIn, &memOut);
  EXPECT_EQ(memOut.ToString(), "direct");

  // Without streams the service still gets empty ones.
  Call("TLoggingService", "COPY");
}

TEST_F(Server, InProcessCallReleasesTheInstanceWhenTheFunctionFails) {
  auto* def = server_->RegisterService(ServiceClassOf<TLoggingService>());
  ExpectError([&] { Call("TLoggingService", "FAIL"); }, 0x2000123, "failed on purpose");
  ExpectError<ETolvaUnknownFuncException>([&] { Call("TLoggingService", "Nope"); }, 100101,
                                          "Function 'Nope' not available");
  EXPECT_EQ(def->BusyCount(), 0u);
  auto log = Hooks().Take();
  // Both calls fail after instance 0 was activated, one inside the function and one because the
  // name is unknown. Each activation must still be paired with a deactivation.
  EXPECT_EQ(std::count(log.begin(), log.end(), "activate:0"), 2);
  EXPECT_EQ(std::count(log.begin(), log.end(), "deactivate:0"), 2);
}

TEST_F(Server, TakingStampsTheInstanceAndReleasingForgetsTheRequest) {
  server_->RegisterService(ServiceClassOf<TLoggingService>());
  bool found = false;
  TTolvaCustomService* inst = server_->GetServiceInstance("TLoggingService", "", ident_, found, -1);
  ASSERT_NE(inst, nullptr);
  EXPECT_EQ(inst->Server(), server_.get());
  EXPECT_EQ(inst->ClientIdentity(), &ident_);
  EXPECT_EQ(inst->ServingThread(), std::this_thread::get_id());
  EXPECT_EQ(inst->UseCount(), 1);
  EXPECT_TRUE(inst->Active());
  server_->ReleaseServiceInstance(inst);
  // Reading inst after the release is valid because an idle instance stays in the pool instead of
  // being freed at once.
  EXPECT_EQ(inst->ClientIdentity(), nullptr);
  // A default-constructed thread id stands for no thread.
  EXPECT_EQ(inst->ServingThread(), std::thread::id());
  EXPECT_FALSE(inst->Active());
}

TEST_F(Server, GlobalObjectsFindNamesWithoutRegardToCaseAndKeepTheLastAdded) {
  TObject first, second;
  server_->GlobalObjects().Add("DBMGR", &first);
  EXPECT_EQ(server_->GlobalObjects().Find("dbmgr"), &first);
  server_->GlobalObjects().Add("DBMGR", &second);
  EXPECT_EQ(server_->GlobalObjects().Find("DbMgr"), &second);
  // The second Add under the same name replaced the first entry instead of standing beside it.
  EXPECT_EQ(server_->GlobalObjects().Count(), 1);
  server_->GlobalObjects().Remove("DBMGR");
  EXPECT_EQ(server_->GlobalObjects().Find("DBMGR"), nullptr);
}

TEST(ServerGarbageThread, CollectsEveryInterval) {
  // The lock, the condition and the counter are declared before the server so that they outlive
  // it: the collection handler refers to them from the garbage thread.
  std::mutex lock;
  std::condition_variable fired;
  int rounds = 0;
  TTolvaServer server;
  server.ShutdownWait = 0;
  auto* def = server.RegisterService(ServiceClassOf<TLoggingService>());
  // Examined because of the request timeout; idle instances go once a whole second old.
  def->RequestTimeout = 30;
  bool found = false;
  TTolvaClientIdentity ident;
  server.ReleaseServiceInstance(server.GetServiceInstance("TLoggingService", "", ident, found, -1));
  server.OnGarbageCollection = [&](TTolvaServer* s) {
    EXPECT_EQ(s, &server);
    std::lock_guard<std::mutex> guard(lock);
    ++rounds;
    fired.notify_all();
  };
  // Set once the handler and the idle instance are in place, so that rounds at this interval find
  // both.
  server.GarbageInterval = 1;
  // Waiting lets go of the lock, which the handler needs to count a round.
  std::unique_lock<std::mutex> guard(lock);
  // Generous: the assertion is that a round comes at all, not when.
  fired.wait_for(guard, std::chrono::seconds(30), [&] { return rounds >= 2; });
  EXPECT_GE(rounds, 2);
  // A further round would block in the handler for as long as this thread held the lock.
  guard.unlock();
  // The second round comes at least a second after the instance was let go, so it went.
  EXPECT_EQ(def->InstanceCount(), 0u);
}

// Accepts every definition and sample and does nothing, since the test needs only the link between
// component and server.
class TNullStat : public TTolvaCustomStat {
 public:
  void DefineStatistic(TTolvaStatGroupType, const std::string&, int, int) override {}
  void AddSample(TTolvaStatGroupType, const std::string&, const std::string&, const std::string&, double,
                 double) override {}
};

TEST(ServerStatistics, EachSideForgetsTheOtherWhenItIsFreed) {
  auto stat = std::make_unique<TNullStat>();
  auto server = std::make_unique<TTolvaServer>();
  server->ShutdownWait = 0;
  server->SetStatistics(stat.get());
  EXPECT_EQ(stat->Server(), server.get());
  // Here the component goes first, and the server must not keep a pointer to it.
  stat.reset();
  EXPECT_EQ(server->Statistics(), nullptr);

  stat = std::make_unique<TNullStat>();
  server->SetStatistics(stat.get());
  // Now the other order: the server goes first and the component outlives it.
  server.reset();
  EXPECT_EQ(stat->Server(), nullptr);

  // Moving a component to another server detaches it from the first.
  TTolvaServer a, b;
  a.ShutdownWait = 0;
  b.ShutdownWait = 0;
  a.SetStatistics(stat.get());
  // SetStatistics on b has to clear a's pointer as well. Otherwise a would still point at a
  // component that names b as its server.
  b.SetStatistics(stat.get());
  EXPECT_EQ(a.Statistics(), nullptr);
  EXPECT_EQ(stat->Server(), &b);
}

}  // namespace
}  // namespace halvo
