/*
 * Sends encoded requests through an in-memory transport into a real TTolvaServer and checks the
 * decoded responses, or in places the raw bytes. The Dispatch fixture gives each test a new server
 * with an inventory and a query service, and tests register further services before they send
 * requests to them. Failures inside a message are expected as a status in its response, while a
 * request that cannot be read is expected to throw out of the exchange. Hooks are reset for each
 * test, but the static counters of the event service must be zeroed by the tests that read them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "server/inventory_service.h"
#include "server/server.h"
#include "server/tests/memory_transport.h"
#include "server/tests/test_services.h"

namespace halvo {
namespace {

using testing::Hooks;
using testing::ReadResponses;
using testing::RequestMessage;
using testing::ResponseStream;
using testing::TGuardedService;
using testing::TLoggingService;
using testing::TMemoryTransport;
using testing::TQueryLikeService;
using testing::TStatefulService;
using testing::WriteRequests;

// Builds wire bytes field by field, as the tables of the standard format give them.
class Bytes {
 public:
  // Writes the lowest byte first, so 0x0AAFFBCC goes out as CC FB AF 0A. The cast to unsigned
  // makes the shifts well defined for negative values; -1 becomes four FF bytes.
  Bytes& Int(int32_t v) {
    for (int i = 0; i < 4; ++i) b_.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
    return *this;
  }
  Bytes& Byte(uint8_t v) {
    b_.push_back(v);
    return *this;
  }
  // The length goes first as a four-byte count of bytes, with no terminator after the text: "LIST"
  // takes 4 + 4 = 8 bytes.
  Bytes& Str(const std::string& s) {
    Int(static_cast<int32_t>(s.size()));
    b_.insert(b_.end(), s.begin(), s.end());
    return *this;
  }
  // Takes 25 bytes: 4 for the first number, 4 + 8 for the format name, 4 for the version, 1 for
  // the single byte and 4 for the message count.
  Bytes& MessageHeader(int count) { return Int(0x0AAFFBCC).Str("STANDARD").Int(300).Byte(0).Int(count); }
  std::vector<uint8_t> Done() const { return b_; }

 private:
  std::vector<uint8_t> b_;
};

class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    Hooks().Reset();
    server_ = std::make_unique<TTolvaServer>();
    server_->ShutdownWait = 0;
    // The order of registration matters, because the expected LIST results name the services in
    // this order.
    server_->RegisterService(ServiceClassOf<TTolvaInventoryService>());
    server_->RegisterServiceByName("TOLVA_QUERY", ServiceClassOf<TQueryLikeService>());
    server_->AddTransport(&transport_);
  }
  void TearDown() override { server_.reset(); }

  // Runs a complete round trip: encode the messages in the given version, exchange them, and parse
  // whatever the server wrote.
  ResponseStream Serve(const std::vector<RequestMessage>& messages, int version = 300) {
    return ReadResponses(transport_.Exchange(*server_, WriteRequests(messages, version)));
  }
  // Uses EXPECT because ASSERT needs a function returning void. A wrong message count is therefore
  // recorded as a failure, and the default message keeps the caller from indexing an empty vector.
  testing::ResponseMessage ServeOne(const RequestMessage& m) {
    ResponseStream r = Serve({m});
    EXPECT_EQ(r.messages.size(), 1u);
    return r.messages.empty() ? testing::ResponseMessage{} : r.messages[0];
  }

  // Declared before server_ and so destroyed after it, since the server is given a pointer to this
  // transport.
  TMemoryTransport transport_;
  std::unique_ptr<TTolvaServer> server_;
};

TEST_F(Dispatch, InventoryListAnswersTheWorkedExampleByteForByte) {
  const std::vector<uint8_t> request = Bytes()
                                           .MessageHeader(1)
                                           .Str("TOLVA_INVENTORY")
                                           .Str("")
                                           .Str("LIST")
                                           .Str("")
                                           .Str("")
                                           .Str("")
                                           .Str("")
                                           .Int(-1)  // state id
                                           .Int(0)   // data: empty
                                           .Int(0)   // request id
                                           .Byte(1)  // sync
                                           .Int(128)
                                           .Int(0)   // attributes
                                           .Int(0)   // arguments
                                           .Int(0)   // attached stream
                                           .Done();
  // Checked before the exchange, so that a slip in the hand-built request shows up here and not as
  // a puzzling server response.
  ASSERT_EQ(request.size(), 101u);
  const std::vector<uint8_t> expected = Bytes()
                                            .MessageHeader(1)
                                            .Int(0)
                                            .Str("OK")
                                            .Int(0)
                                            .Str("")
                                            .Int(-1)
                                            .Int(0)
                                            .Int(0)
                                            .Byte(1)
                                            .Int(128)
                                            .Int(0)
                                            .Int(256)
                                            .Str("TOLVA_INVENTORY.Tolva_1.0,TOLVA_QUERY.Tolva_1.0")
                                            .Int(0)
                                            .Done();
  // The service list is 47 characters long and takes 51 of these bytes with its length prefix.
  // Registering another service in the fixture would change both the text and this size.
  ASSERT_EQ(expected.size(), 123u);
  EXPECT_EQ(transport_.Exchange(*server_, request), expected);
  // The size announced to the transport must cover the whole response, message header included.
  EXPECT_EQ(transport_.announcedSize, 123);
  EXPECT_EQ(server_->RequestCount(), 1);
}

TEST_F(Dispatch, TwoMessagesAreAnsweredInOrderAndCounted) {
  ResponseStream r = Serve({{"TOLVA_INVENTORY", "", "GET VERSION", "", -1, Variant(), {Variant("TOLVA_QUERY")}},
                            {"TOLVA_INVENTORY", "", "GET AUTHOR", "", -1, Variant(), {Variant("TOLVA_QUERY")}}});
  EXPECT_EQ(r.messageCount, 2);
  ASSERT_EQ(r.messages.size(), 2u);
  EXPECT_EQ(r.messages[0].result.AsString(), "Tolva_1.0");
  EXPECT_EQ(r.messages[1].result.AsString(), "query author");
  EXPECT_EQ(server_->RequestCount(), 2);
}

// The failing message sits between two that attach a stream. It must not inherit "first", and its
// failure must not keep the third message from being served.
TEST_F(Dispatch, EachResponseMessageCarriesOnlyItsOwnAttachedStream) {
  server_->RegisterService(ServiceClassOf<TLoggingService>());
  ResponseStream r = Serve({{"TLoggingService", "", "WRITE", "", -1, Variant(), {Variant("first")}},
                            {"NOSUCH", "", "WRITE"},
                            {"TLoggingService", "", "WRITE", "", -1, Variant(), {Variant("third")}}});
  ASSERT_EQ(r.messages.size(), 3u);
  EXPECT_EQ(r.messages[0].attached, "first");
  EXPECT_EQ(r.messages[1].statusCode, -100100);
  EXPECT_EQ(r.messages[1].attached, "");
  EXPECT_EQ(r.messages[2].attached, "third");
}

// Asks in version 250 instead of the helper's usual 300. The server must answer in the caller's
// version, with the same result text.
TEST_F(Dispatch, ResponseIsWrittenInTheRequestsVersion) {
  ResponseStream r = Serve({{"TOLVA_INVENTORY", "", "LIST"}}, 250);
  EXPECT_EQ(r.version, 250);
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_EQ(r.messages[0].result.AsString(), "TOLVA_INVENTORY.Tolva_1.0,TOLVA_QUERY.Tolva_1.0");
}

TEST_F(Dispatch, MessageCountOfZeroIsAnsweredWithTheMessageHeaderAlone) {
  for (int count : {0, -3}) {
    SCOPED_TRACE(count);
    const std::vector<uint8_t> out = transport_.Exchange(*server_, Bytes().MessageHeader(count).Done());
    // The expected count is zero in both rounds: a request count of -3 is answered as 0 and not
    // echoed.
    EXPECT_EQ(out, Bytes().MessageHeader(0).Done());
  }
}

// One request with the status it must produce. The name labels the case in the test output and has
// no part in the exchange.
struct StatusCase {
  const char* name;
  RequestMessage request;
  int statusCode;
  std::string statusText;
};

// GoogleTest finds this overload through the argument's namespace. Without it a failing case would
// be printed as the raw bytes of the struct.
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class DispatchStatus : public Dispatch, public ::testing::WithParamInterface<StatusCase> {
 protected:
  // The base SetUp has to run first, because it creates the server that the three services are
  // registered with.
  void SetUp() override {
    Dispatch::SetUp();
    server_->RegisterService(ServiceClassOf<TLoggingService>());
    server_->RegisterService(ServiceClassOf<TStatefulService>());
    server_->RegisterService(ServiceClassOf<TGuardedService>());
  }
};

TEST_P(DispatchStatus, FailuresBecomeTheResponseStatus) {
  const StatusCase& c = GetParam();
  testing::ResponseMessage m = ServeOne(c.request);
  EXPECT_EQ(m.statusCode, c.statusCode);
  EXPECT_EQ(m.statusText, c.statusText);
  // Whatever happened, no instance stays locked.
  for (const char* name : {"TLoggingService", "TStatefulService", "GUARDED"})
    EXPECT_EQ(server_->DefinedServices().Find(name, "")->BusyCount(), 0u) << name;
}

// A service's own error code arrives negated, so 0x2000123 becomes -0x2000123. An exception
// without a code and one whose code is out of range both arrive as -100000 with their text kept.
// The dispatcher quotes a version as it was sent, as in "TOLVA_QUERY.x", while the inventory
// service reports "v9" as "V9". The case names become part of the test names, so they must be
// unique and use only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Codes, DispatchStatus,
    ::testing::Values(
        StatusCase{"Ok", {"TLoggingService", "", "ECHO"}, 0, "OK"},
        StatusCase{"UnknownService", {"NOSUCH", "v1", "X"}, -100100, "Service NOSUCH.v1 not available."},
        StatusCase{"UnknownVersion", {"TOLVA_QUERY", "x", "X"}, -100100, "Service TOLVA_QUERY.x not available."},
        StatusCase{"UnknownFunction", {"TLoggingService", "", "Nope"}, -100101, "Function 'Nope' not available"},
        StatusCase{"ServiceError", {"TLoggingService", "", "FAIL"}, -0x2000123, "failed on purpose"},
        StatusCase{"PlainError", {"TLoggingService", "", "CRASH"}, -100000, "plain failure"},
        StatusCase{"CodeOutOfRange", {"TLoggingService", "", "BADCODE"}, -100000, "code too large"},
        StatusCase{"StateLost", {"TStatefulService", "", "STATE", "", 424242}, -0x2000020, "State lost."},
        StatusCase{"NotAuthorized", {"GUARDED", "", "ECHO"}, -100200, "Authorization failed."},
        StatusCase{"InventoryWithoutArguments", {"TOLVA_INVENTORY", "", "GET VERSION"}, -0x2000002,
                   "Invalid number of arguments"},
        StatusCase{"InventoryUnknownVersion",
                   {"TOLVA_INVENTORY", "", "GET VERSION", "", -1, Variant(), {Variant("TOLVA_QUERY"), Variant("v9")}},
                   -0x2070001, "TOLVA_QUERY : V9"}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

// Fails the service before its function can run. The status must carry the hook's code and text,
// and the instance taken for the request must not stay busy.
TEST_F(Dispatch, FailedActivationIsAnsweredAndLeavesNothingLocked) {
  auto* def = server_->RegisterService(ServiceClassOf<TLoggingService>());
  Hooks().failIn = "activate";
  testing::ResponseMessage m = ServeOne({"TLoggingService", "", "ECHO"});
  EXPECT_EQ(m.statusCode, -0x2000456);
  EXPECT_EQ(m.statusText, "activate failed");
  EXPECT_EQ(def->BusyCount(), 0u);
  // With the hook cleared the same definition has to serve again, which shows that the failed
  // activation did not spoil it.
  Hooks().failIn.clear();
  EXPECT_EQ(ServeOne({"TLoggingService", "", "ECHO", "", -1, Variant(), {Variant(5)}}).result.AsInteger(), 5);
}

TEST_F(Dispatch, StatefulRequestsKeepTheirStateAcrossExchanges) {
  server_->RegisterService(ServiceClassOf<TStatefulService>());
  testing::ResponseMessage first = ServeOne({"TStatefulService", "", "STATE"});
  ASSERT_EQ(first.statusCode, 0);
  ASSERT_GE(first.stateID, 1);
  // The function returns the state id the service sees, so this compares the service's view with
  // the id written to the response.
  EXPECT_EQ(first.result.AsInteger(), first.stateID);
  testing::ResponseMessage again = ServeOne({"TStatefulService", "", "STATE", "", first.stateID});
  EXPECT_EQ(again.stateID, first.stateID);

  // Releasing is an ordinary request with a reserved function name. It returns true and hands back
  // -1, so the client no longer holds an id, and using the old one afterwards gives "State lost."
  testing::ResponseMessage released = ServeOne({"TStatefulService", "", "__ReleaseState", "", first.stateID});
  EXPECT_EQ(released.statusCode, 0);
  EXPECT_TRUE(released.result.AsBoolean());
  EXPECT_EQ(released.stateID, -1);
  testing::ResponseMessage lost = ServeOne({"TStatefulService", "", "STATE", "", first.stateID});
  EXPECT_EQ(lost.statusCode, -0x2000020);
}

TEST_F(Dispatch, ReleaseStateSkipsTheRequestEvents) {
  server_->RegisterService(ServiceClassOf<testing::TEventService>());
  // The counters are static and outlive a single test, so without this reset the counts would
  // depend on which tests ran earlier.
  testing::TEventService::before = 0;
  testing::TEventService::after = 0;
  testing::ResponseMessage first = ServeOne({"TEventService", "", "ECHO", "", -1, Variant(), {Variant(1)}});
  ASSERT_EQ(first.statusCode, 0);
  EXPECT_EQ(testing::TEventService::before.load(), 1);
  // Sent with the state id from the first request, so it reaches that instance. Both counters must
  // still stand at 1 afterwards, from the ECHO alone.
  ServeOne({"TEventService", "", "__RELEASESTATE", "", first.stateID});
  EXPECT_EQ(testing::TEventService::before.load(), 1);
  EXPECT_EQ(testing::TEventService::after.load(), 1);
}

// The error status and the counter are checked together: the event must run once, and running it
// must not replace the function's own error.
TEST_F(Dispatch, AfterRequestRunsWhenTheFunctionFails) {
  server_->RegisterService(ServiceClassOf<testing::TEventService>());
  testing::TEventService::after = 0;
  testing::ResponseMessage m = ServeOne({"TEventService", "", "FAIL"});
  EXPECT_EQ(m.statusCode, -0x2000123);
  EXPECT_EQ(testing::TEventService::after.load(), 1);
}

TEST_F(Dispatch, ServeEventsSeeTheRequestAndMayChangeTokenAndData) {
  server_->RegisterService(ServiceClassOf<TLoggingService>());
  std::string seenFunction;
  int seenArgs = -1;
  // The handler captures locals by reference, which works because the only exchange of this test
  // ends before they go out of scope.
  server_->OnServeRequest = [&](TTolvaServer* sender, TTolvaCustomRequestTransportStream& in,
                                TTolvaCustomService* service, TTolvaClientIdentity& ident, TTolvaVariantList& args) {
    EXPECT_EQ(sender, server_.get());
    EXPECT_NE(service, nullptr);
    EXPECT_EQ(in.RemoteLocation, "127.0.0.1:4242");
    EXPECT_EQ(ident.RemoteLocation, "127.0.0.1:4242");
    seenFunction = ident.Function;
    seenArgs = args.Count();
    // The client sent "db1" as its data. The response must carry the value left in the identity by
    // the handler, so "changed" comes back.
    ident.Data = Variant("changed");
  };
  testing::ResponseMessage m =
      ServeOne({"TLoggingService", "", "ECHO", "", -1, Variant("db1"), {Variant(1), Variant(2)}});
  EXPECT_EQ(seenFunction, "ECHO");
  EXPECT_EQ(seenArgs, 2);
  EXPECT_EQ(m.data.AsString(), "changed");
}

TEST_F(Dispatch, EarlyAuthenticationAsksTheServerWithoutASender) {
  server_->EarlyAuthentication = true;
  // The sender is null here, so a handler used with early authentication must not rely on a
  // service. Permissions start out empty, and leaving them so refuses the request; only alice is
  // given the right to execute.
  server_->OnAuthenticate = [](TTolvaCustomService* sender, TTolvaClientIdentity& ident,
                               TTolvaAccessPermissions& perm) {
    EXPECT_EQ(sender, nullptr);
    EXPECT_TRUE(perm.Empty());
    if (ident.UserName == "alice") perm.Include(TTolvaAccessPermission::mwapExecute);
  };
  testing::ResponseMessage refused = ServeOne({"TOLVA_INVENTORY", "", "LIST", "mallory"});
  EXPECT_EQ(refused.statusCode, -100200);
  EXPECT_EQ(refused.statusText, "Authorization failed.");
  // A refused request must not leak a result: the inventory list would have been a string, but the
  // result reads as 0.
  EXPECT_TRUE(refused.result.AsInteger() == 0);
  EXPECT_EQ(ServeOne({"TOLVA_INVENTORY", "", "LIST", "alice"}).statusCode, 0);
}

TEST_F(Dispatch, UnreadableRequestEndsTheExchangeWithoutAResponse) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  const std::vector<uint8_t> good = WriteRequests({{"TOLVA_INVENTORY", "", "LIST"}});
  std::vector<uint8_t> truncated(good.begin(), good.begin() + 40);
  std::vector<uint8_t> badIdent = good;
  // Overwrites the first byte on the wire, the lowest byte of the leading number, so the format is
  // no longer recognised.
  badIdent[0] = 0x00;
  // Version 301 is one above the 300 used by the other requests; the rest of the header is well
  // formed, so only the version can be the cause.
  std::vector<uint8_t> newerVersion = Bytes().Int(0x0AAFFBCC).Str("STANDARD").Int(301).Byte(0).Int(1).Done();
  // A version below 290 cannot say "no messages", so no response could answer it.
  std::vector<uint8_t> oldWithoutMessages = Bytes().Int(0x0AAFFBCC).Str("STANDARD").Int(-212).Int(0).Done();
  for (const Case& c : {Case{"truncated header", truncated}, Case{"unknown format", badIdent},
                        Case{"newer version", newerVersion}, Case{"old version without messages", oldWithoutMessages}}) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(transport_.Exchange(*server_, c.bytes), ETolvaException);
    // The error must come before anything is written, so that the client does not receive half a
    // response.
    EXPECT_TRUE(transport_.output.empty());
  }
  // The server serves the next exchange as usual.
  EXPECT_EQ(ReadResponses(transport_.Exchange(*server_, good)).messages.at(0).statusCode, 0);
}

// During shutdown even a registered service gets the status of an unknown one. The text ends in a
// dot before "not available" because the request named no version.
TEST_F(Dispatch, ShuttingDownAnswersNotAvailable) {
  server_->Shutdown(0);
  testing::ResponseMessage m = ServeOne({"TOLVA_INVENTORY", "", "LIST"});
  EXPECT_EQ(m.statusCode, -100100);
  EXPECT_EQ(m.statusText, "Service TOLVA_INVENTORY. not available.");
}

// Connection threads serve at once; every exchange is answered and counted.
TEST_F(Dispatch, ConcurrentExchangesAreAllAnsweredAndCounted) {
  server_->RegisterService(ServiceClassOf<TLoggingService>());
  server_->RegisterService(ServiceClassOf<TStatefulService>());
  constexpr int kThreads = 8;
  constexpr int kExchanges = 40;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread has its own transport, since a transport holds the input and output of one
      // exchange. Only the server is shared.
      TMemoryTransport own;
      for (int i = 0; i < kExchanges; ++i) {
        // Even threads call the logging service and odd ones the stateful one. The argument is
        // unique to the exchange, as i stays below 1000: thread 3 in round 7 sends 3007, so a
        // response that reached the wrong thread would be noticed.
        const std::vector<uint8_t> request =
            WriteRequests({{t % 2 ? "TStatefulService" : "TLoggingService", "", "ECHO", "", -1, Variant(),
                            {Variant(t * 1000 + i)}}});
        ResponseStream r = ReadResponses(own.Exchange(*server_, request));
        // The size is tested first so that the index is valid. Mismatches are tallied in an atomic
        // and checked once, after the threads have been joined.
        if (r.messages.size() != 1 || r.messages[0].statusCode != 0 ||
            r.messages[0].result.AsInteger() != t * 1000 + i)
          ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  // 8 threads with 40 exchanges of one message each must give exactly 320; a lost update of the
  // server's counter would show here.
  EXPECT_EQ(server_->RequestCount(), kThreads * kExchanges);
}

TEST_F(Dispatch, RequestStreamHandedOverWholeIsAnswered) {
  auto stream = StandardTransportStreamController().NewStream(mwmtRequest, nullptr, nullptr);
  // A cast to a reference throws if the controller returns some other kind of stream, so no null
  // check is needed.
  auto& request = dynamic_cast<TTolvaCustomRequestTransportStream&>(*stream);
  const std::vector<uint8_t> bytes = WriteRequests({{"TOLVA_INVENTORY", "", "LIST"}});
  // The stream is handed over as the write left it, without being rewound first.
  request.DataStream().WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  auto response = server_->ServeRequestStream(nullptr, request);
  // The response comes back positioned at its start, so a caller can send it on without seeking.
  EXPECT_EQ(response->DataStream().Position(), 0);
  ResponseStream r = ReadResponses(response->DataStream().Bytes());
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_EQ(r.messages[0].result.AsString(), "TOLVA_INVENTORY.Tolva_1.0,TOLVA_QUERY.Tolva_1.0");
  EXPECT_EQ(server_->RequestCount(), 1);
}

// Stops listening after a number of exchanges, like a transport without connection threads.
class TCountingTransport : public TMemoryTransport {
 public:
  int left = 3;
  // The base class finishes the exchange before the countdown. With left at 3, listening turns
  // false at the end of the third exchange.
  void EndTransmit(TTolvaCustomTransportInfo& info) override {
    TMemoryTransport::EndTransmit(info);
    if (--left == 0) listening = false;
  }
};

// The transport is passed in directly and never added to the server, so the loop depends only on
// its listening flag. The same input is served each time, one message per exchange, which gives a
// request count of 3.
TEST_F(Dispatch, ServeWhileListeningServesUntilTheTransportStops) {
  TCountingTransport counting;
  counting.input = WriteRequests({{"TOLVA_INVENTORY", "", "LIST"}});
  counting.listening = true;
  TTolvaServerTransportInfo info;
  server_->ServeWhileListening(counting, info);
  EXPECT_EQ(server_->RequestCount(), 3);
}

// Flattens each call into text so that whole sequences can be compared. A definition reads group,
// name, kind, history: "0|Server Response|0|70" is the server group, a response time, with a
// history of 70.
class TRecordingStat : public TTolvaCustomStat {
 public:
  std::vector<std::string> defined;
  std::vector<std::string> samples;
  std::vector<std::string> descriptions;
  void DefineStatistic(TTolvaStatGroupType group, const std::string& name, int kind, int history) override {
    defined.push_back(std::to_string(static_cast<int>(group)) + "|" + name + "|" + std::to_string(kind) + "|" +
                      std::to_string(history));
  }
  // The value is left out of the record because times and rates differ from run to run; only the
  // weight has a fixed expected value.
  void AddSample(TTolvaStatGroupType group, const std::string& name, const std::string& user,
                 const std::string& description, double, double weight) override {
    samples.push_back(std::to_string(static_cast<int>(group)) + "|" + name + "|" + user);
    descriptions.push_back(description);
    EXPECT_EQ(weight, 1.0);
  }
};

TEST_F(Dispatch, StatisticsGetServerAndServiceSamplesWhenEnabled) {
  TRecordingStat stat;
  server_->SetStatistics(&stat);
  ServeOne({"TOLVA_INVENTORY", "", "LIST", "bob"});
  // Attaching a component is not enough: while it is disabled, a served request must leave no
  // samples.
  EXPECT_TRUE(stat.samples.empty());

  stat.SetEnabled(true);
  server_->Activate();
  EXPECT_EQ(stat.defined, (std::vector<std::string>{"0|Server Response|0|70", "0|Server Sendsize|2|0",
                                                    "0|Server Recvsize|2|0", "0|Server Requests per sec|2|0"}));
  // Cleared so that the later count covers only what the next request defines, without the four
  // definitions made by activation.
  stat.defined.clear();
  ServeOne({"TOLVA_INVENTORY", "", "LIST", "bob"});
  // Statistic names carry the version in upper case, unlike the LIST result, which keeps
  // "Tolva_1.0".
  const std::string svc = "1|TOLVA_INVENTORY.TOLVA_1.0";
  // The comparison fixes the order as well: six samples for the service come first, then the
  // matching six for the server.
  EXPECT_EQ(stat.samples,
            (std::vector<std::string>{svc + " Response|bob", svc + " Sendsize|bob", svc + " Recvsize|bob",
                                      svc + " Requests per sec|bob", svc + " Sendsize bytes per sec|bob",
                                      svc + " Recvsize bytes per sec|bob", "0|Server Response|bob",
                                      "0|Server Sendsize|bob", "0|Server Recvsize|bob",
                                      "0|Server Requests per sec|bob", "0|Server Sendsize bytes per sec|bob",
                                      "0|Server Recvsize bytes per sec|bob"}));
  EXPECT_EQ(stat.defined.size(), 6u);
  // The description is built from the request as sent. No version was given, so the service name
  // ends in a bare dot.
  EXPECT_EQ(stat.descriptions.back(),
            "Location:/127.0.0.1:4242 User:bob Service:TOLVA_INVENTORY. Function:LIST");
  server_->Deactivate();
}

TEST_F(Dispatch, ActivationStartsTransportsAndDeactivationStopsEveryOne) {
  TMemoryTransport failing;
  // Makes one of the two transports fail to stop. Deactivation must still reach both and must not
  // let the error out to the caller.
  failing.failStop = true;
  server_->AddTransport(&failing);
  auto* def = server_->RegisterService(ServiceClassOf<TLoggingService>());
  def->SetMinInstances(2);
  // The pool makes minimum instances only for definitions that have been used.
  ServeOne({"TLoggingService", "", "ECHO"});
  EXPECT_FALSE(server_->Active());
  server_->SetActive(true);
  EXPECT_TRUE(server_->Active());
  EXPECT_EQ(def->InstanceCount(), 2u);
  EXPECT_GT(server_->StartedAt(), 0);
  server_->SetActive(false);
  EXPECT_FALSE(transport_.listening);
  EXPECT_FALSE(failing.listening);
  EXPECT_FALSE(server_->Active());
  // The transport is a local that ends with this test, while the server lives until TearDown, so
  // it has to be taken out here.
  server_->RemoveTransport(&failing);
}

TEST_F(Dispatch, ServerIdentityPrefersTheSetIdentifierThenTheFirstTransport) {
  transport_.GroupName = "GRP";
  transport_.NodeIdentifier = "00DEADBEEF";
  EXPECT_EQ(server_->GetUniqueIdentifier(), "GRP.00DEADBEEF");
  server_->UniqueIdentifier = "mine";
  EXPECT_EQ(server_->GetUniqueIdentifier(), "mine");
  server_->UniqueIdentifier.clear();
  // With neither a set identifier nor a transport to ask, the server has to make up an id of its
  // own.
  server_->RemoveTransport(&transport_);
  const std::string id = server_->GetUniqueIdentifier();
  // 38 characters are the two braces and the 36 of a GUID in text form. The second call must
  // return the same id, so it is made once and kept.
  ASSERT_EQ(id.size(), 38u);
  EXPECT_EQ(id.front(), '{');
  EXPECT_EQ(id.back(), '}');
  EXPECT_EQ(server_->GetUniqueIdentifier(), id);
}

}  // namespace
}  // namespace halvo
