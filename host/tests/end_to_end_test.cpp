// The host's server over loopback on free ports: clients, the server core, the transports and the
// authentication together.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <random>
#include <thread>

#include "host/host_server.h"
#include "platform/log.h"
#include "tools/client/tolva_client.h"
#include "transport/size_header.h"

namespace halvo {
namespace {

namespace fs = std::filesystem;

// Stands in for the query service: registered as "TOLVA_QUERY", it needs authentication, answers
// "ECHO" with its first argument and "WAIT" once the test lets it.
class TStandInQuery : public TTolvaSimpleService {
 public:
  static std::string ClassName() { return "TStandInQuery"; }
  static std::string Version() { return "Tolva_1.0"; }
  static TTolvaServiceOptions Options() { return kServiceOptionListed | kServiceOptionAuthenticate; }

  // Static because a test registers the class and has no object to set them on. Both must be set
  // before a WAIT is sent. A promise can be fulfilled only once, so each WAIT needs a fresh one.
  static inline std::promise<void>* entered = nullptr;
  static inline std::shared_future<void> release;

  // For WAIT, entered tells the test that the request is inside the service, and release then
  // holds it there for as long as the test likes. Other functions echo the first argument, or give
  // Null without one.
  void Dispatch(const std::string& function, TTolvaClientIdentity&, Variant& result,
                const std::vector<Variant>& args) override {
    if (function == "WAIT") {
      entered->set_value();
      release.wait();
      result = Variant("waited");
      return;
    }
    result = args.empty() ? Variant::Null() : args[0];
  }
};

// Keeps the latest texts in place of a window. Server threads may write them while the test thread
// reads, so each access takes the lock and the getters return copies.
class TRecordingView : public THostView {
 public:
  void ShowCounter(const std::string& text) override {
    std::lock_guard<std::mutex> guard(lock_);
    counter_ = text;
  }
  void ShowLastClient(const std::string& text) override {
    std::lock_guard<std::mutex> guard(lock_);
    lastClient_ = text;
  }
  std::string Counter() {
    std::lock_guard<std::mutex> guard(lock_);
    return counter_;
  }
  std::string LastClient() {
    std::lock_guard<std::mutex> guard(lock_);
    return lastClient_;
  }

 private:
  std::mutex lock_;
  std::string counter_ = "0";
  std::string lastClient_ = "0";
};

// Puts the size header in front of a stream: 101 bytes become 21 + 101 = 122, starting with "TOLVA
// X00000065 X1B".
std::vector<uint8_t> Frame(const std::vector<uint8_t>& stream) {
  const auto header = EncodeCheckedSizeHeader(static_cast<uint32_t>(stream.size()));
  std::vector<uint8_t> frame(header.begin(), header.end());
  frame.insert(frame.end(), stream.begin(), stream.end());
  return frame;
}

std::vector<uint8_t> Text(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

TTolvaCall List() {
  TTolvaCall call;
  call.ServiceName = "TOLVA_INVENTORY";
  call.Function = "LIST";
  return call;
}

TTolvaCall Query(const std::string& user = "", const std::string& password = "") {
  TTolvaCall call;
  call.ServiceName = "TOLVA_QUERY";
  call.Function = "ECHO";
  call.UserName = user;
  call.Password = password;
  call.Args = {Variant("hello")};
  return call;
}

// For state the server may reach only after the client has its answer. Polls 1000 times, 10 ms
// apart, so for about 10 seconds, then checks once more.
template <typename Condition>
bool Eventually(Condition condition) {
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("halvo_e2e_" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
    accounts_ = std::make_unique<TAccountFile>((dir_ / "accounts").string());
    options_.bind = "127.0.0.1";
    // Port 0 lets the system pick a free port and an empty entry leaves that transport out, so
    // Listen is expected to return 1.
    options_.ports = {uint16_t{0}, std::nullopt, std::nullopt, std::nullopt};
    previousSink_ = SetLogSink([](const std::string&) {});
  }
  void TearDown() override {
    // The server goes first: its threads may still use the log sink, the view and the accounts.
    host_.reset();
    SetLogSink(previousSink_);
    fs::remove_all(dir_);
  }

  // Options a test changes must be set before this call, as the host is built from them. The
  // service is registered before Listen so that no client can connect and find it absent; the port
  // is read afterwards because the system picks it only when the socket is bound.
  void Start() {
    host_ = std::make_unique<THostServer>(options_, *accounts_, view_);
    host_->Server().RegisterServiceByName("TOLVA_QUERY", ServiceClassOf<TStandInQuery>(), false);
    ASSERT_EQ(host_->Listen(), 1);
    port_ = host_->Transport(0)->ListeningPorts().at(0);
  }

  std::unique_ptr<TTolvaClient> Client() { return std::make_unique<TTolvaClient>("127.0.0.1", port_, 20000); }

  // A bare socket for bytes no proper client would send. The 20 second timeout turns a silent
  // server into a failed test instead of a hang.
  std::unique_ptr<TSocket> Raw() {
    auto socket = TSocket::Connect("127.0.0.1", port_);
    socket->SetTimeout(20000);
    return socket;
  }

  // The end of the connection shows up as 0 bytes read or as ESocketClosed, and both count. A
  // single byte received makes it false.
  static bool ClosedWithoutAnswer(TSocket& socket) {
    char byte;
    try {
      return socket.ReadSome(&byte, 1) == 0;
    } catch (const ESocketClosed&) {
      return true;
    }
  }

  fs::path dir_;
  std::unique_ptr<TAccountFile> accounts_;
  THostOptions options_;
  TRecordingView view_;
  std::unique_ptr<THostServer> host_;
  uint16_t port_ = 0;
  TLogSink previousSink_;
};

// The inventory's LIST as a client writes it and the server answers it, byte for byte.
TEST_F(EndToEnd, WorkedExampleByteForByte) {
  Start();
  // Message header, then the request header and body of LIST with every field at its default.
  const std::vector<uint8_t> request = {
      0xCC, 0xFB, 0xAF, 0x0A, 8,    0,    0,    0,    'S',  'T',  'A',  'N',  'D',  'A',  'R',  'D',  0x2C,
      0x01, 0,    0,    0,    1,    0,    0,    0,    15,   0,    0,    0,    'T',  'O',  'L',  'V',  'A',
      '_',  'I',  'N',  'V', 'E',  'N',  'T',  'O',  'R',  'Y',  0,    0,    0,    0,    4,    0,    0,
      0,    'L',  'I',  'S',  'T',  0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
      0,    0,    0,    0,    0xFF, 0xFF, 0xFF, 0xFF, 0,    0,    0,    0,    0,    0,    0,    0,    1,
      0x80, 0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0};
  ASSERT_EQ(request.size(), 101u);
  const std::string result = "TOLVA_INVENTORY.Tolva_1.0,TOLVA_QUERY.Tolva_1.0";
  std::vector<uint8_t> expected = Text("TOLVA X0000007B X6D\n\r");
  // The first 25 bytes are the message header, which the answer repeats unchanged; the service
  // name's length, 15, starts right after them.
  const std::vector<uint8_t> messageHeader(request.begin(), request.begin() + 25);
  expected.insert(expected.end(), messageHeader.begin(), messageHeader.end());
  const std::vector<uint8_t> responseHeader = {0, 0, 0, 0, 2, 0,    0,    0,    'O',  'K', 0, 0, 0, 0, 0, 0, 0,
                                               0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x80,
                                               0, 0, 0, 0, 0, 0, 0};
  expected.insert(expected.end(), responseHeader.begin(), responseHeader.end());
  // 0x2F is the length of result: 25 characters for the inventory, a comma and 21 for the query
  // service make 47.
  const std::vector<uint8_t> body = {0x00, 0x01, 0, 0, 0x2F, 0, 0, 0};
  expected.insert(expected.end(), body.begin(), body.end());
  expected.insert(expected.end(), result.begin(), result.end());
  expected.insert(expected.end(), {0, 0, 0, 0});
  // The stream is 25 + 39 + 8 + 47 + 4 = 123 bytes, the 7B in the size header, which itself takes
  // 21.
  ASSERT_EQ(expected.size(), 21u + 123u);

  auto socket = Raw();
  const std::vector<uint8_t> frame = Frame(request);
  ASSERT_EQ(std::string(frame.begin(), frame.begin() + 21), "TOLVA X00000065 X1B\n\r");
  socket->WriteAll(frame.data(), frame.size());
  std::vector<uint8_t> answer(expected.size());
  socket->ReadExact(answer.data(), answer.size());
  EXPECT_EQ(answer, expected);
}

TEST_F(EndToEnd, TwoRequestsBackToBackAreAnsweredInOrderOnOneConnection) {
  Start();
  TTolvaCall version = List();
  version.Function = "GET VERSION";
  // Lower case on purpose: the service was registered as TOLVA_QUERY and must still be found.
  version.Args = {Variant("tolva_query")};
  std::vector<uint8_t> both = Frame(EncodeRequest({List()}));
  const std::vector<uint8_t> second = Frame(EncodeRequest({version}));
  both.insert(both.end(), second.begin(), second.end());

  TTolvaClientConnection connection("127.0.0.1", port_, true, 20000);
  // Both frames go out in one write, so the server may read part of the second along with the
  // first and must keep it for the next request.
  connection.Socket().WriteAll(both.data(), both.size());
  const auto first = DecodeResponse(connection.Receive());
  const auto then = DecodeResponse(connection.Receive());
  EXPECT_EQ(first.at(0).Result, Variant("TOLVA_INVENTORY.Tolva_1.0,TOLVA_QUERY.Tolva_1.0"));
  EXPECT_EQ(then.at(0).Result, Variant("Tolva_1.0"));
}

TEST_F(EndToEnd, OneStreamWithTwoMessagesGetsTwoAnswersAndCountsTwo) {
  Start();
  TTolvaCall unknown = List();
  unknown.ServiceName = "NO_SUCH_SERVICE";
  // Both messages share one stream. The unknown service fails its own message only, and that
  // message still counts as a request.
  const auto answers = Client()->CallAll({List(), unknown});
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].StatusCode, 0);
  EXPECT_EQ(answers[1].StatusCode, -100100);
  EXPECT_EQ(answers[1].StatusText, "Service NO_SUCH_SERVICE. not available.");
  EXPECT_TRUE(Eventually([&] { return host_->Server().RequestCount() == 2; }));
}

TEST_F(EndToEnd, ServeRequestShowsTheCountAndTheClientData) {
  Start();
  TTolvaCall call = List();
  call.Data = Variant("db1");
  auto client = Client();
  client->Call(call);
  // Read without polling: the view must be up to date by the time the client has its answer.
  EXPECT_EQ(view_.Counter(), "1");
  EXPECT_EQ(view_.LastClient().rfind("db1 - ", 0), 0u) << view_.LastClient();
  client->Call(call);
  EXPECT_EQ(view_.Counter(), "2");
}

TEST_F(EndToEnd, DisconnectAfterResponseCarriesOneExchangePerConnection) {
  Start();
  host_->Transport(0)->TransportStateOptions = {mwtsoDisconnectAfterResponse};
  auto client = Client();
  EXPECT_EQ(client->Call(List()).StatusCode, 0);
  EXPECT_TRUE(ClosedWithoutAnswer(client->Connection().Socket()));
}

// closeAfter shuts down the sending side once the bytes are out, so the server sees the input end;
// otherwise the connection stays open and simply goes quiet.
struct BadStream {
  const char* name;
  std::vector<uint8_t> bytes;
  bool closeAfter;
};

class EndToEndBadInput : public EndToEnd, public ::testing::WithParamInterface<BadStream> {};

// Each ends its own connection without an answer; the server goes on answering, on a connection
// that was open all along and on a new one.
TEST_P(EndToEndBadInput, EndsThatConnectionOnly) {
  options_.maxStreamSize = 1000;
  Start();
  // StallsMidFrame sends no more and doesn't close, so it takes this timeout to end it.
  host_->Transport(0)->ReadTimeout = 200;
  auto before = Client();
  EXPECT_EQ(before->Call(List()).StatusCode, 0);
  {
    auto socket = Raw();
    socket->WriteAll(GetParam().bytes.data(), GetParam().bytes.size());
    if (GetParam().closeAfter) socket->ShutdownWrite();
    EXPECT_TRUE(ClosedWithoutAnswer(*socket));
  }
  EXPECT_EQ(before->Call(List()).StatusCode, 0);
  EXPECT_EQ(Client()->Call(List()).StatusCode, 0);
}

// Overwrites the version, which follows 4 leading bytes, the 4 byte name length and the 8 letters
// of STANDARD, so it starts at 16. The low byte comes first: 301 is stored as 0x2D 0x01.
std::vector<uint8_t> WithVersion(int version) {
  std::vector<uint8_t> stream = EncodeRequest({List()});
  stream[16] = static_cast<uint8_t>(version);
  stream[17] = static_cast<uint8_t>(version >> 8);
  return stream;
}

std::vector<uint8_t> Cut(std::vector<uint8_t> bytes, size_t size) {
  bytes.resize(size);
  return bytes;
}

// The order of Cut and Frame matters. Cutting the 122 byte frame to 60 leaves the 21 byte header
// and 39 of the promised 101 bytes, so the frame is incomplete. Cutting the stream to 40 first
// gives a complete frame whose content breaks off inside the service name. 1001 bytes pass the
// limit by one, and X1C is wrong because a size of 101 needs X1B.
INSTANTIATE_TEST_SUITE_P(
    Cases, EndToEndBadInput,
    ::testing::Values(
        BadStream{"BadHeader", Text("GET / HTTP/1.0\r\nHost: x\r\n\r\n"), false},
        BadStream{"ChecksumMismatch", Text("TOLVA X00000065 X1C\n\r" + std::string(101, 'a')), false},
        BadStream{"SizeAboveMaximum", Frame(std::vector<uint8_t>(1001, 0)), false},
        BadStream{"TruncatedStream", Cut(Frame(EncodeRequest({List()})), 60), true},
        BadStream{"StallsMidFrame", Cut(Frame(EncodeRequest({List()})), 60), false},
        BadStream{"NotAStream", Frame(Text("this is no transport stream at all")), false},
        BadStream{"UnknownVersion", Frame(WithVersion(301)), false},
        BadStream{"StreamCutInsideTheHeader", Frame(Cut(EncodeRequest({List()}), 40)), false}),
    [](const ::testing::TestParamInfo<BadStream>& info) { return info.param.name; });

TEST_F(EndToEnd, AThousandGarbageConnectionsLeaveItServing) {
  Start();
  const std::vector<uint8_t> garbage = Frame(Text("garbage garbage garbage"));
  for (int i = 0; i < 1000; ++i) {
    auto socket = Raw();
    socket->WriteAll(garbage.data(), garbage.size());
    ASSERT_TRUE(ClosedWithoutAnswer(*socket)) << "connection " << i;
  }
  // The client can see the close before the server has taken the connection off its count.
  EXPECT_TRUE(Eventually([&] { return host_->Transport(0)->ConnectionCount() == 0; }));
  EXPECT_EQ(Client()->Call(List()).StatusCode, 0);
}

struct AccountCase {
  const char* name;
  bool withAccount;
  const char* user;
  const char* password;
  int status;
};

class EndToEndAccounts : public EndToEnd, public ::testing::WithParamInterface<AccountCase> {};

TEST_P(EndToEndAccounts, GuardTheServicesThatNeedThem) {
  if (GetParam().withAccount) accounts_->SetPassword("alice", "right one");
  Start();
  auto client = Client();
  const TTolvaAnswer answer = client->Call(Query(GetParam().user, GetParam().password));
  EXPECT_EQ(answer.StatusCode, GetParam().status);
  if (GetParam().status == 0) {
    EXPECT_EQ(answer.Result, Variant("hello"));
  } else {
    // A wrong password and an unknown user must give the same text, so the answer doesn't tell
    // which names exist.
    EXPECT_EQ(answer.StatusText, "Authorization failed.");
  }
  // The inventory stays open to all, whatever the credentials.
  TTolvaCall list = List();
  list.UserName = GetParam().user;
  list.Password = GetParam().password;
  EXPECT_EQ(client->Call(list).StatusCode, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, EndToEndAccounts,
                         ::testing::Values(AccountCase{"Valid", true, "alice", "right one", 0},
                                           AccountCase{"WrongPassword", true, "alice", "wrong", -100200},
                                           AccountCase{"UnknownUser", true, "bob", "right one", -100200},
                                           AccountCase{"NoneConfiguredFromLoopback", false, "", "", 0}),
                         [](const ::testing::TestParamInfo<AccountCase>& info) { return info.param.name; });

TEST_F(EndToEnd, DontListenLetsTheBusyRequestFinish) {
  Start();
  std::promise<void> entered;
  std::promise<void> release;
  TStandInQuery::entered = &entered;
  TStandInQuery::release = release.get_future().share();
  auto idle = Client();
  auto busy = Client();
  TTolvaCall wait = Query();
  wait.Function = "WAIT";
  std::future<TTolvaAnswer> answer = std::async(std::launch::async, [&] { return busy->Call(wait); });
  // Without this wait the stop could begin before the request has reached the service, and nothing
  // would be busy.
  entered.get_future().wait();
  // On its own thread because DontListen may not return until the busy request ends, and that
  // needs the release below.
  std::thread stopper([&] { host_->DontListen(); });
  // The idle connection closing shows that the stop is under way while WAIT is still held.
  EXPECT_TRUE(ClosedWithoutAnswer(idle->Connection().Socket()));
  release.set_value();
  EXPECT_EQ(answer.get().Result, Variant("waited"));
  stopper.join();
  EXPECT_FALSE(host_->Listening());
  EXPECT_THROW(Client(), ESocketError);
  // The promise is a local of this test, so the pointer must not outlive it.
  TStandInQuery::entered = nullptr;
}

// The third transport speaks HTTP: the same request stream, POSTed, comes back as the body.
TEST_F(EndToEnd, TheHttpTransportAnswersAPostedRequest) {
  options_.ports = {std::nullopt, std::nullopt, uint16_t{0}, std::nullopt};
  // Built here and not by Start, which reads its port from transport 0, left out in this test. The
  // query service is not registered either, so LIST names the inventory alone.
  host_ = std::make_unique<THostServer>(options_, *accounts_, view_);
  ASSERT_NE(host_->Transport(2), nullptr);
  EXPECT_EQ(host_->Transport(2)->StreamFormat(), "HTTP");
  ASSERT_EQ(host_->Listen(), 1);
  port_ = host_->Transport(2)->ListeningPorts().at(0);
  const std::vector<uint8_t> stream = EncodeRequest({List()});
  std::string post = "POST /server HTTP/1.1\r\nContent-Type: application/octet-stream\r\nContent-length: " +
                     std::to_string(stream.size()) + "\r\n\r\n";
  post.append(stream.begin(), stream.end());
  auto socket = Raw();
  socket->WriteAll(post.data(), post.size());
  std::string header;
  // Reads one byte at a time so that no byte of the body is taken along with the header. The 4096
  // limit stops the loop if the blank line never comes.
  while (header.size() < 4 || header.compare(header.size() - 4, 4, "\r\n\r\n") != 0) {
    char c;
    socket->ReadExact(&c, 1);
    header += c;
    ASSERT_LT(header.size(), 4096u);
  }
  EXPECT_EQ(header.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << header;
  const size_t at = header.find("Content-length: ");
  ASSERT_NE(at, std::string::npos) << header;
  // 16 is the length of "Content-length: "; stoul stops at the carriage return after the digits.
  std::vector<uint8_t> body(std::stoul(header.substr(at + 16)));
  socket->ReadExact(body.data(), body.size());
  const auto answers = DecodeResponse(body);
  EXPECT_EQ(answers.at(0).Result, Variant("TOLVA_INVENTORY.Tolva_1.0"));
}

TEST_F(EndToEnd, RestartStopsInOrderAndListensAgainWhenTheExecFails) {
  Start();
  std::vector<std::string> lines;
  std::mutex linesLock;
  SetLogSink([&](const std::string& line) {
    std::lock_guard<std::mutex> guard(linesLock);
    lines.push_back(line);
  });
  std::vector<std::string> passed;
  bool listeningAtExec = true;
  // Takes the place of starting the program again: it records what it was given and returns an
  // error text, so Restart has to recover.
  host_->Exec = [&](const std::vector<std::string>& arguments) {
    passed = arguments;
    listeningAtExec = host_->Listening();
    return std::string("cannot start the program again: test");
  };
  host_->Restart({"halvodb-server", "--headless", "--ports", "1,2,3,4"});
  // From here on the server no longer logs into lines, so the list can be read and later go out of
  // scope.
  SetLogSink([](const std::string&) {});
  EXPECT_EQ(passed, (std::vector<std::string>{"halvodb-server", "--headless", "--ports", "1,2,3,4"}));
  EXPECT_FALSE(listeningAtExec);
  bool logged = false;
  for (const std::string& line : lines) logged = logged || line.find("restart failed, cannot start") != std::string::npos;
  EXPECT_TRUE(logged);
  EXPECT_TRUE(host_->Listening());
  // Asked for again, since port 0 may give another port on the second Listen.
  port_ = host_->Transport(0)->ListeningPorts().at(0);
  EXPECT_EQ(Client()->Call(List()).StatusCode, 0);
}

TEST_F(EndToEnd, ATakenPortIsReportedAndTheOthersServe) {
  // Held open for the whole test, so transport 0 can't bind this port and only transport 1 comes
  // up.
  TListeningSocket taken("127.0.0.1", 0);
  options_.ports = {taken.Port(), uint16_t{0}, std::nullopt, std::nullopt};
  std::vector<std::string> lines;
  std::mutex linesLock;
  SetLogSink([&](const std::string& line) {
    std::lock_guard<std::mutex> guard(linesLock);
    lines.push_back(line);
  });
  host_ = std::make_unique<THostServer>(options_, *accounts_, view_);
  EXPECT_EQ(host_->Listen(), 1);
  bool named = false;
  for (const std::string& line : lines) {
    named = named || (line.find("TolvaTCPIPIndyServerTransport1") != std::string::npos &&
                      line.find(":" + std::to_string(taken.Port())) != std::string::npos);
  }
  EXPECT_TRUE(named);
  port_ = host_->Transport(1)->ListeningPorts().at(0);
  EXPECT_EQ(Client()->Call(List()).StatusCode, 0);
  // Destroyed here and not in TearDown: stopping may log, and the sink still refers to locals of
  // this test.
  host_.reset();
  SetLogSink([](const std::string&) {});
}

}  // namespace
}  // namespace halvo
