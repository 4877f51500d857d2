// The host's HTTP transport, and the zipped formats on the host's transports, over loopback on
// free ports: real server, inventory service and client library.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <random>

#include "host/host_server.h"
#include "platform/log.h"
#include "tools/client/tolva_client.h"
#include "transport/http_message_reader.h"
#include "transport/tests/recording_http_source.h"
#include "transport/size_header.h"

namespace halvo {
namespace {

namespace fs = std::filesystem;

const std::string kInventory = "TOLVA_INVENTORY.Tolva_1.0,TOLVA_QUERY.Tolva_1.0";

// Stands in for the query service, so that the inventory lists what the host offers.
class TStandInQuery : public TTolvaSimpleService {
 public:
  static std::string ClassName() { return "TStandInQuery"; }
  static std::string Version() { return "Tolva_1.0"; }
  static TTolvaServiceOptions Options() { return kServiceOptionListed; }
  void Dispatch(const std::string&, TTolvaClientIdentity&, Variant& result, const std::vector<Variant>&) override {
    // These tests list this service but do not call it, so a null result is enough.
    result = Variant::Null();
  }
};

class TQuietView : public THostView {
 public:
  void ShowCounter(const std::string&) override {}
  void ShowLastClient(const std::string&) override {}
};

TTolvaCall List() {
  TTolvaCall call;
  call.ServiceName = "TOLVA_INVENTORY";
  call.Function = "LIST";
  return call;
}

std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The length is counted from the body, so it is right for binary requests too. Text in extra goes
// in before that header and must consist of whole lines, each with its own line end.
std::string Post(const std::string& body, const std::string& version = "1.1", const std::string& extra = "") {
  return "POST /server HTTP/" + version + "\r\n" + extra + "Content-length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

using test::TRecordingSource;

struct TReply {
  std::string header;  // up to and with the empty line
  std::vector<uint8_t> body;
  TTolvaAnswer answer;
};

// The recording source keeps the bytes taken from the socket, so cutting the body's length off
// their end leaves the header. That holds only if the reader takes nothing beyond the message. A
// second call on the same socket relies on this too, since it starts with a new source. A reply
// opens with a status line, hence requestOnly is false.
TReply ReadReply(TSocket& socket) {
  TRecordingSource source(socket);
  TTolvaHTTPTransportStreamHelper helper;
  TMemoryStream body;
  ReadHttpMessage(source, helper, body, 0, /*requestOnly=*/false);
  TReply reply;
  reply.body = body.Bytes();
  reply.header = source.Taken.substr(0, source.Taken.size() - reply.body.size());
  reply.answer = DecodeResponse(reply.body).at(0);
  return reply;
}

class HttpEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("halvo_http_e2e_" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
    accounts_ = std::make_unique<TAccountFile>((dir_ / "accounts").string());
    // Of the four ports set below, the second and fourth are empty and stay closed, which is why
    // Start expects Listen to return 2.
    options_.bind = "127.0.0.1";
    // The standard transport and the HTTP one, on ports the system picks.
    options_.ports = {uint16_t{0}, std::nullopt, uint16_t{0}, std::nullopt};
    // Connections may log while the test thread reads, so both sides take logLock_. The sink
    // captures this fixture and must be replaced before the fixture goes away.
    previousSink_ = SetLogSink([this](const std::string& line) {
      std::lock_guard<std::mutex> guard(logLock_);
      log_ += line + "\n";
    });
  }
  void TearDown() override {
    // The host goes first: it can still log while it stops, and log_ and logLock_ are declared
    // after host_, so by default they would be destroyed before it. Only then is the old sink put
    // back and the directory with the account file removed.
    host_.reset();
    SetLogSink(previousSink_);
    fs::remove_all(dir_);
  }

  // formats: what the standard and the HTTP transport speak.
  void Start(const std::string& standardFormat = "STANDARD", const std::string& httpFormat = "HTTP") {
    // The options are handed over here, so a test that changes options_ has to do so before it
    // calls Start.
    host_ = std::make_unique<THostServer>(options_, *accounts_, view_);
    host_->Server().RegisterServiceByName("TOLVA_QUERY", ServiceClassOf<TStandInQuery>(), false);
    host_->Transport(0)->SetStreamFormat(standardFormat);
    host_->Transport(2)->SetStreamFormat(httpFormat);
    ASSERT_EQ(host_->Listen(), 2);
    // With port 0 the system chooses the number, so it can be read only once Listen has succeeded.
    standardPort_ = host_->Transport(0)->ListeningPorts().at(0);
    httpPort_ = host_->Transport(2)->ListeningPorts().at(0);
  }

  std::unique_ptr<TSocket> Raw(uint16_t port) {
    auto socket = TSocket::Connect("127.0.0.1", port);
    socket->SetTimeout(20000);  // only keeps a broken build from hanging
    return socket;
  }

  static void Send(TSocket& socket, const std::string& bytes) { socket.WriteAll(bytes.data(), bytes.size()); }

  // A read of 0 bytes is an orderly end and ESocketClosed a broken one; both count as closed. A
  // single byte of reply makes this false.
  static bool ClosedWithoutAnswer(TSocket& socket) {
    char byte;
    try {
      return socket.ReadSome(&byte, 1) == 0;
    } catch (const ESocketClosed&) {
      return true;
    }
  }

  std::string Log() {
    std::lock_guard<std::mutex> guard(logLock_);
    return log_;
  }

  fs::path dir_;
  std::unique_ptr<TAccountFile> accounts_;
  THostOptions options_;
  TQuietView view_;
  std::unique_ptr<THostServer> host_;
  uint16_t standardPort_ = 0;
  uint16_t httpPort_ = 0;
  TLogSink previousSink_;
  std::mutex logLock_;
  std::string log_;
};

TEST_F(HttpEndToEnd, WorkedExampleOverHttp) {
  Start();
  const std::vector<uint8_t> request = EncodeRequest({List()});
  // Guards the literal Content-length of 101 in the header below; if the encoding changes, this
  // fails first rather than the server's reading of the message.
  ASSERT_EQ(request.size(), 101u);
  auto socket = Raw(httpPort_);
  Send(*socket,
       "POST /server HTTP/1.1\r\n"
       "User-Agent: Mozilla/4.0 (compatible; Windows NT 5.1)\r\n"
       "Accept: */*\r\n"
       "Cache-Control: no-cache, no-transform, no-store, must-revalidate\r\n"
       "Pragma: no-cache\r\n"
       "Proxy-Connection: Keep-Alive\r\n"
       "Connection: Keep-Alive\r\n"
       "Content-Type: application/octet-stream\r\n"
       "Content-length: 101\r\n"
       "\r\n" +
           Text(request));
  const TReply reply = ReadReply(*socket);
  EXPECT_EQ(reply.header,
            "HTTP/1.1 200 OK\r\n"
            "Cache-Control: no-cache, no-transform, no-store, must-revalidate\r\n"
            "Connection: Keep-Alive\r\n"
            "Content-Type: application/octet-stream\r\n"
            "Content-length: 123\r\n"
            "\r\n");
  EXPECT_EQ(reply.body.size(), 123u);
  EXPECT_EQ(reply.answer.StatusCode, 0);
  EXPECT_EQ(reply.answer.StatusText, "OK");
  EXPECT_EQ(reply.answer.Result.AsString(), kInventory);
  // The connection stays open for the next request.
  Send(*socket, Post(Text(request)));
  EXPECT_EQ(ReadReply(*socket).answer.Result.AsString(), kInventory);
}

TEST_F(HttpEndToEnd, KeepAliveCarriesTwoRequestsOnOneConnection) {
  Start();
  TTolvaClient client("127.0.0.1", httpPort_, 20000);
  client.Connection().SetHttp(true);
  TTolvaCall version = List();
  version.Function = "GET VERSION";
  // The lower-case name still finds the service that the inventory lists in capitals.
  version.Args = {Variant("tolva_inventory")};
  EXPECT_EQ(client.Call(List()).Result.AsString(), kInventory);
  const TTolvaAnswer second = client.Call(version);
  EXPECT_EQ(second.StatusCode, 0);
  EXPECT_EQ(second.Result.AsString(), "Tolva_1.0");
  EXPECT_FALSE(client.Connection().ServerCloses());

  // Both in one write: the second stays in the socket while the first is served.
  auto socket = Raw(httpPort_);
  // The server must stop at the first Content-length. The replies then come back in the order of
  // the requests, version before list, which the different results make visible.
  Send(*socket, Post(Text(EncodeRequest({version}))) + Post(Text(EncodeRequest({List()}))));
  EXPECT_EQ(ReadReply(*socket).answer.Result.AsString(), "Tolva_1.0");
  EXPECT_EQ(ReadReply(*socket).answer.Result.AsString(), kInventory);
}

struct CloseCase {
  const char* name;
  std::string version;
  std::string extra;
  const char* statusLine;
  const char* connection;
};

// GoogleTest prints a failing case through this function, so the short name appears instead of a
// dump of the struct.
void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

class HttpEndToEndClose : public HttpEndToEnd, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(HttpEndToEndClose, AnswersThenCloses) {
  Start();
  auto socket = Raw(httpPort_);
  Send(*socket, Post(Text(EncodeRequest({List()})), GetParam().version, GetParam().extra));
  const TReply reply = ReadReply(*socket);
  EXPECT_EQ(reply.header.substr(0, reply.header.find("\r\n")), GetParam().statusLine);
  EXPECT_NE(reply.header.find(std::string("\r\nConnection: ") + GetParam().connection + "\r\n"), std::string::npos)
      << reply.header;
  EXPECT_EQ(reply.answer.Result.AsString(), kInventory);
  // The end of the connection is checked on the socket itself, after the complete answer has been
  // read, and not inferred from the reply's Connection header.
  EXPECT_TRUE(ClosedWithoutAnswer(*socket));
}

// The reply repeats the request's HTTP version. Its Connection header follows that version and not
// the request's own header: the second case asks for close, is told Keep-Alive, and still sees the
// connection end after the answer.
INSTANTIATE_TEST_SUITE_P(Requests, HttpEndToEndClose,
                         ::testing::Values(CloseCase{"Version10", "1.0", "", "HTTP/1.0 200 OK", "Close"},
                                           CloseCase{"ConnectionClose", "1.1", "Connection: close\r\n",
                                                     "HTTP/1.1 200 OK", "Keep-Alive"}),
                         [](const auto& info) { return info.param.name; });

TEST_F(HttpEndToEnd, ContentLengthNameInLowerCase) {
  Start();
  auto socket = Raw(httpPort_);
  const std::string body = Text(EncodeRequest({List()}));
  Send(*socket, "POST /server HTTP/1.1\r\ncontent-length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  EXPECT_EQ(ReadReply(*socket).answer.Result.AsString(), kInventory);
}

// HTTP reports only that the message was carried. The failure travels inside the body as a
// negative StatusCode with its own text, so a client must decode the answer to notice it.
TEST_F(HttpEndToEnd, AServiceErrorIsStillAnsweredWith200) {
  Start();
  TTolvaCall unknown = List();
  unknown.Function = "NO SUCH FUNCTION";
  auto socket = Raw(httpPort_);
  Send(*socket, Post(Text(EncodeRequest({unknown}))));
  const TReply reply = ReadReply(*socket);
  EXPECT_EQ(reply.header.substr(0, reply.header.find("\r\n")), "HTTP/1.1 200 OK");
  EXPECT_LT(reply.answer.StatusCode, 0);
  EXPECT_NE(reply.answer.StatusText, "OK");
  // The error keeps the connection.
  Send(*socket, Post(Text(EncodeRequest({List()}))));
  EXPECT_EQ(ReadReply(*socket).answer.StatusCode, 0);
}

struct MalformedCase {
  const char* name;
  std::string bytes;
  const char* logged;  // part of the reason the connection ended
};

void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }

class HttpEndToEndMalformed : public HttpEndToEnd, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(HttpEndToEndMalformed, EndsThatConnectionOnly) {
  // The limit covers the header as well as the body: a filler of 1100 characters exceeds it, and
  // so does an announced length of 1001. The ordinary LIST request of 101 bytes still fits, so the
  // client at the end can be served.
  options_.maxStreamSize = 1000;
  Start();
  auto socket = Raw(httpPort_);
  Send(*socket, GetParam().bytes);
  // Without this the BodyCutShort case would leave the server waiting for the 96 bytes missing
  // after "short". Only the sending side is shut, so the server's close can still be read.
  socket->ShutdownWrite();  // a request cut short ends here; the others were refused before
  EXPECT_TRUE(ClosedWithoutAnswer(*socket));
  // The log is searched as soon as the close is seen, so the server has to write the reason before
  // it closes the socket.
  EXPECT_NE(Log().find(GetParam().logged), std::string::npos) << Log();

  // A new connection to the same port must work, which shows that the listener outlived the bad
  // one.
  TTolvaClient client("127.0.0.1", httpPort_, 20000);
  client.Connection().SetHttp(true);
  EXPECT_EQ(client.Call(List()).StatusCode, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, HttpEndToEndMalformed,
    ::testing::Values(
        MalformedCase{"HeaderLongerThanTheMaximum",
                      "POST /server HTTP/1.1\r\nX-Filler: " + std::string(1100, 'f') + "\r\n\r\n",
                      "HTTP: Invalid data received:"},
        MalformedCase{"ContentLengthNotANumber", "POST /server HTTP/1.1\r\nContent-Length: 1O1\r\n\r\n",
                      "HTTP: Invalid data received:"},
        MalformedCase{"ContentLengthAboveTheStreamLimit", "POST /server HTTP/1.1\r\nContent-Length: 1001\r\n\r\n",
                      "Transportstream size out of bounds."},
        MalformedCase{"EmptyHeader", "\r\n\r\n", "Empty HTTP header."},
        MalformedCase{"StatusLineInsteadOfARequest", "HTTP/1.1 500 Internal Server Error\r\n\r\n",
                      "Internal Server Error"},
        MalformedCase{"BodyCutShort", "POST /server HTTP/1.1\r\nContent-Length: 101\r\n\r\nshort", "closed"}),
    [](const auto& info) { return info.param.name; });

TEST_F(HttpEndToEnd, ZippedRoundTripAndUncompressedDataRefused) {
  // Both ends have to agree on the format, so each client below is switched to match its
  // transport.
  Start("ZIPPED", "ZIPPED_HTTP");
  TTolvaClient zipped("127.0.0.1", standardPort_, 20000);
  zipped.Connection().SetZipped(true);
  EXPECT_EQ(zipped.Call(List()).Result.AsString(), kInventory);
  EXPECT_EQ(zipped.Call(List()).Result.AsString(), kInventory);

  TTolvaClient zippedHttp("127.0.0.1", httpPort_, 20000);
  zippedHttp.Connection().SetHttp(true);
  zippedHttp.Connection().SetZipped(true);
  EXPECT_EQ(zippedHttp.Call(List()).Result.AsString(), kInventory);

  // A plain STANDARD stream lacks the marker byte.
  auto socket = Raw(standardPort_);
  const std::vector<uint8_t> plain = EncodeRequest({List()});
  // The size header is valid for the plain stream. The refusal therefore comes from the content
  // and not from a wrong length.
  const auto header = EncodeCheckedSizeHeader(static_cast<uint32_t>(plain.size()));
  Send(*socket, std::string(header.begin(), header.end()) + Text(plain));
  EXPECT_TRUE(ClosedWithoutAnswer(*socket));
  EXPECT_NE(Log().find("Unknown stream format."), std::string::npos) << Log();
}

}  // namespace
}  // namespace halvo
