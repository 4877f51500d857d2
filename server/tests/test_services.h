// Services used by the server tests: they log their hooks, can be told to fail, and check that no two
// requests ever hold the same instance.
#pragma once

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "server/service.h"
#include "transport/tolva_exception.h"

namespace halvo::testing {

struct HookLog {
  std::mutex lock;
  std::vector<std::string> entries;
  // Which hook should raise, if any ("setup", "activate", "deactivate", "construct").
  std::string failIn;

  void Add(const std::string& e) {
    std::lock_guard<std::mutex> guard(lock);
    entries.push_back(e);
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> guard(lock);
    std::vector<std::string> out;
    out.swap(entries);
    return out;
  }
  void Reset() {
    Take();
    std::lock_guard<std::mutex> guard(lock);
    failIn.clear();
  }
  bool Fails(const std::string& hook) {
    std::lock_guard<std::mutex> guard(lock);
    return failIn == hook;
  }
};

inline HookLog& Hooks() {
  static HookLog log;
  return log;
}

// A stateless service that logs every hook with its instance id and answers "ECHO" and "FAIL".
class TLoggingService : public TTolvaSimpleService {
 public:
  TLoggingService() {
    if (Hooks().Fails("construct")) throw std::runtime_error("construct failed");
  }
  static std::string ClassName() { return "TLoggingService"; }
  static std::string Version() { return "Test_1.0"; }

  void Dispatch(const std::string& function, TTolvaClientIdentity& ident, Variant& result,
                const std::vector<Variant>& args) override {
    // Two requests inside one instance at once would be a pool fault.
    if (inside_.fetch_add(1) != 0) overlapped.fetch_add(1);
    struct Leave {
      std::atomic<int>& n;
      ~Leave() { n.fetch_sub(1); }
    } leave{inside_};
    if (function == "ECHO") {
      result = args.empty() ? Variant::Null() : args[0];
      return;
    }
    if (function == "FAIL") throw ETolvaException(0x2000123, "failed on purpose");
    if (function == "CRASH") throw std::runtime_error("plain failure");
    if (function == "BADCODE") throw ETolvaException(0x10000000, "code too large");
    if (function == "COPY") {
      // Echoes the input stream into the output stream.
      OutputStream()->CopyFrom(*InputStream(), 0);
      return;
    }
    if (function == "WRITE") {
      const std::string text = args.empty() ? std::string() : args[0].AsString();
      OutputStream()->WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
      return;
    }
    if (function == "STATE") {
      result = Variant(StateID());
      return;
    }
    TTolvaSimpleService::Dispatch(function, ident, result, args);
  }

  static inline std::atomic<int> overlapped{0};

 protected:
  void FirstInstanceCreated() override { Log("first"); }
  void SetUp() override {
    Log("setup");
    if (Hooks().Fails("setup")) throw std::runtime_error("setup failed");
  }
  void TearDown() override { Log("teardown"); }
  void LastInstanceDestroyed() override { Log("last"); }
  void Activate() override {
    Log("activate");
    if (Hooks().Fails("activate")) throw ETolvaException(0x2000456, "activate failed");
  }
  void Deactivate() override {
    Log("deactivate");
    if (Hooks().Fails("deactivate")) throw std::runtime_error("deactivate failed");
  }
  void StateAllocated() override { Log("allocated"); }
  void StateReleased() override { Log("released"); }

 private:
  void Log(const std::string& hook) { Hooks().Add(hook + ":" + std::to_string(Id())); }
  std::atomic<int> inside_{0};
};

class TStatefulService : public TLoggingService {
 public:
  static std::string ClassName() { return "TStatefulService"; }
  static TTolvaServiceOptions Options() { return kServiceOptionListed | kServiceOptionStateful; }
};

class TNeverCollectService : public TLoggingService {
 public:
  static std::string ClassName() { return "TNeverCollectService"; }
  static TTolvaServiceOptions Options() { return kServiceOptionListed | kServiceOptionNeverCollect; }
};

class TGuardedService : public TLoggingService {
 public:
  static std::string ClassName() { return "TGuardedService"; }
  static std::string ServiceName() { return "GUARDED"; }
  static TTolvaServiceOptions Options() { return kServiceOptionListed | kServiceOptionAuthenticate; }
};

// A stateful service that counts its before- and after-request events.
class TEventService : public TLoggingService {
 public:
  static std::string ClassName() { return "TEventService"; }
  static TTolvaServiceOptions Options() { return kServiceOptionListed | kServiceOptionStateful; }
  TEventService() {
    OnBeforeRequest = [](const std::string&, const TTolvaClientIdentity&, TTolvaVariantList&) { ++before; };
    OnAfterRequest = [](const std::string&, const TTolvaClientIdentity&, TTolvaVariantList&) { ++after; };
  }
  static inline std::atomic<int> before{0};
  static inline std::atomic<int> after{0};
};

// Stands in for the host's query service: registered by name, reporting the same version.
class TQueryLikeService : public TTolvaSimpleService {
 public:
  static std::string ClassName() { return "TQueryLikeService"; }
  static std::string Version() { return "Tolva_1.0"; }
  static std::string Author() { return "query author"; }
  static std::string DescriptionAbstract() { return "query abstract"; }
  static std::string SyntaxAbstract() { return "query syntax"; }
};

}  // namespace halvo::testing
