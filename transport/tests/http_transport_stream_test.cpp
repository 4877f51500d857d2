#include "transport/http_transport_stream.h"

#include <gtest/gtest.h>

#include "transport/http_message_reader.h"
#include "transport/tests/recording_http_source.h"
#include "transport/tests/format_server.h"
#include "transport/tolva_exception.h"

namespace halvo {
namespace {

using test::Request;
using test::Response;
using test::Text;

std::string Post(const std::string& body, const std::string& version = "1.1", const std::string& extra = "") {
  return "POST /server HTTP/" + version + "\r\n" + extra + "Content-Type: application/octet-stream\r\n" +
         "Content-length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

const std::string kWorkedRequest =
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
    Text(Request());

struct TAnswer {
  TTolvaHTTPTransportStreamHelper helper;
  std::string header;  // as it arrived, up to and with the empty line
  std::string body;
};

using test::TRecordingSource;

// Reads one response, with its header text as it was sent.
TAnswer ReadAnswer(TSocket& socket) {
  TAnswer answer;
  TRecordingSource source(socket);
  TMemoryStream body;
  ReadHttpMessage(source, answer.helper, body, 0, /*requestOnly=*/false);
  answer.body = body.ToString();
  answer.header = source.Taken.substr(0, source.Taken.size() - answer.body.size());
  return answer;
}

class HttpFormat : public test::FormatServer {
 protected:
  void SetUp() override { Start("HTTP"); }
};

TEST_F(HttpFormat, WorkedExampleAndTheConnectionStaysOpen) {
  auto socket = Connect();
  Send(*socket, kWorkedRequest);
  TAnswer answer = ReadAnswer(*socket);
  EXPECT_EQ(answer.header,
            "HTTP/1.1 200 OK\r\n"
            "Cache-Control: no-cache, no-transform, no-store, must-revalidate\r\n"
            "Connection: Keep-Alive\r\n"
            "Content-Type: application/octet-stream\r\n"
            "Content-length: 123\r\n"
            "\r\n");
  EXPECT_EQ(answer.body, Text(Response()));

  // Keep-alive: a second request on the same connection is answered too.
  Send(*socket, Post(Text(Request("SECOND"))));
  answer = ReadAnswer(*socket);
  EXPECT_EQ(answer.body, Text(Response("SECOND")));
  EXPECT_TRUE(test::Eventually([&] { return transport_.RequestCount() == 2; }));
}

TEST_F(HttpFormat, RequestsSentInOneWriteAreAnsweredInOrder) {
  auto socket = Connect();
  // Without Content-Length only the bytes that came with the header would count, so each
  // request must bring its own length for the next one to stay intact.
  Send(*socket, Post(Text(Request("ONE"))) + Post(Text(Request("TWO"))) + Post(Text(Request("THREE"))));
  for (const char* function : {"ONE", "TWO", "THREE"}) {
    EXPECT_EQ(ReadAnswer(*socket).body, Text(Response(function))) << function;
  }
}

struct CloseCase {
  const char* name;
  std::string version;
  std::string extra;
  const char* statusLine;
  const char* connection;
};

void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

class HttpClose : public HttpFormat, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(HttpClose, ClosesAfterTheResponse) {
  const CloseCase& c = GetParam();
  auto socket = Connect();
  Send(*socket, Post(Text(Request()), c.version, c.extra));
  const TAnswer answer = ReadAnswer(*socket);
  EXPECT_EQ(answer.header.substr(0, answer.header.find("\r\n")), c.statusLine);
  EXPECT_NE(answer.header.find(std::string("\r\nConnection: ") + c.connection + "\r\n"), std::string::npos)
      << answer.header;
  EXPECT_EQ(answer.body, Text(Response()));
  EXPECT_TRUE(ClosedWithoutMore(*socket));
}

INSTANTIATE_TEST_SUITE_P(
    Requests, HttpClose,
    ::testing::Values(CloseCase{"Version10", "1.0", "", "HTTP/1.0 200 OK", "Close"},
                      // The answer still names Keep-Alive for 1.1; the close follows the request.
                      CloseCase{"ConnectionClose", "1.1", "Connection: close\r\n", "HTTP/1.1 200 OK", "Keep-Alive"},
                      CloseCase{"ConnectionCloseUpperCase", "1.1", "CONNECTION:   CLOSE  \r\n", "HTTP/1.1 200 OK",
                                "Keep-Alive"}),
    [](const auto& info) { return info.param.name; });

TEST_F(HttpFormat, ContentLengthNameInLowerCase) {
  auto socket = Connect();
  const std::string body = Text(Request("LOWER"));
  Send(*socket, "POST /server HTTP/1.1\r\ncontent-length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  EXPECT_EQ(ReadAnswer(*socket).body, Text(Response("LOWER")));
}

TEST_F(HttpFormat, WithoutContentLengthTheBytesThatCameWithTheHeaderAreServed) {
  auto socket = Connect();
  Send(*socket, "POST /server HTTP/1.1\r\n\r\n" + Text(Request("BARE")));
  EXPECT_EQ(ReadAnswer(*socket).body, Text(Response("BARE")));
}

TEST_F(HttpFormat, AnErrorStatusStillTravelsWith200) {
  auto socket = Connect();
  Send(*socket, Post(Text(Request("FAIL"))));
  const TAnswer answer = ReadAnswer(*socket);
  EXPECT_EQ(answer.helper.StatusCode, 200);
  EXPECT_EQ(answer.body, Text(Response("FAIL", -0x2000001, "the service failed")));
}

struct MalformedCase {
  const char* name;
  std::string bytes;
  const char* logged;  // part of the reason the connection ended
};

void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }

class HttpMalformed : public HttpFormat, public ::testing::WithParamInterface<MalformedCase> {
 protected:
  void SetUp() override {
    transport_.Params().Add("MAXTRANSPORTSTREAMSIZE=1000");
    HttpFormat::SetUp();
  }
};

// Each ends its connection without an answer, and the transport goes on serving others.
TEST_P(HttpMalformed, EndsTheConnectionWithoutAResponse) {
  auto socket = Connect();
  Send(*socket, GetParam().bytes);
  socket->ShutdownWrite();  // a stream cut short ends here, the others were refused before
  EXPECT_TRUE(ClosedWithoutMore(*socket));
  EXPECT_TRUE(test::Eventually([&] { return Log().find(GetParam().logged) != std::string::npos; })) << Log();

  auto next = Connect();
  Send(*next, Post(Text(Request())));
  EXPECT_EQ(ReadAnswer(*next).body, Text(Response()));
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, HttpMalformed,
    ::testing::Values(
        MalformedCase{"HeaderLongerThanTheMaximum",
                      "POST /server HTTP/1.1\r\nX-Filler: " + std::string(1100, 'f') + "\r\n\r\n",
                      "HTTP: Invalid data received:"},
        MalformedCase{"ContentLengthNotANumber", "POST /server HTTP/1.1\r\nContent-Length: ten\r\n\r\n",
                      "HTTP: Invalid data received:\r\nPOST /server HTTP/1.1\r\nContent-Length: ten"},
        MalformedCase{"ContentLengthAboveTheStreamLimit", "POST /server HTTP/1.1\r\nContent-Length: 1001\r\n\r\n",
                      "Transportstream size out of bounds."},
        MalformedCase{"EmptyHeader", "\r\n\r\n" + Text(Request()), "Empty HTTP header."},
        MalformedCase{"StatusLineInsteadOfARequest", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n",
                      "Not Found"},
        MalformedCase{"BodyIsNotAStandardStream", Post("not a stream at all"),
                      "Invalid/unknown transport stream format."},
        MalformedCase{"ConnectionClosedInTheBody", "POST /server HTTP/1.1\r\nContent-Length: 500\r\n\r\nshort",
                      "closed"}),
    [](const auto& info) { return info.param.name; });

TEST(HttpController, AnswersAsTheStandardOneWithItsOwnIdentifierAndFraming) {
  const auto* controller = TTolvaRegisteredTransportStreamList::Instance().Find("http");
  ASSERT_NE(controller, nullptr);
  EXPECT_EQ(controller->Identifier(), "HTTP");
  EXPECT_EQ(controller->Version(), 300);
  EXPECT_EQ(controller->SubjectVersion(), 1);
  EXPECT_TRUE(controller->ServerAllowed());
  EXPECT_TRUE(controller->ClientAllowed());
  for (int kind : {0, 3, 4, 5, 6, 7, 8}) EXPECT_NE(controller->CreateStream(kind), nullptr) << kind;
  try {
    controller->CreateStream(9);
    FAIL() << "a named-queue stream over HTTP";
  } catch (const ETolvaException& e) {
    EXPECT_EQ(e.Code(), 0x4000003);
    EXPECT_STREQ(e.what(), "HTTP do not support messagetype 'mwmtNamedQueue'");
  }
}

TEST(HttpController, TheStreamInsideIsWrittenAsStandard) {
  // 101 bytes for the worked example, which an identifier other than the 8 letters of "STANDARD"
  // would not give.
  auto stream = HTTPStandardTransportStreamController().NewStream(mwmtRequest, nullptr, nullptr);
  auto& request = dynamic_cast<TTolvaCustomRequestTransportStream&>(*stream);
  request.ServiceName = "TOLVA_INVENTORY";
  request.Function = "LIST";
  request.EnsureStreamState(8);
  EXPECT_EQ(request.DataStream().Bytes(), Request().Data());
}

TEST(HttpController, ParametersReachTheHelperWhenApplied) {
  auto stream = HTTPStandardTransportStreamController().NewStream(mwmtRequest, nullptr, nullptr);
  TStringList params;
  params.Add("TOLVAHTTPPOSTURL=/gate");
  params.Add("TOLVAMAXHTTPHEADERSIZE=2048");
  stream->ApplyParams(params);
  auto* helper = dynamic_cast<TTolvaHTTPTransportStreamHelper*>(stream->Helper());
  ASSERT_NE(helper, nullptr);
  EXPECT_EQ(helper->PostURL, "/gate");
  EXPECT_EQ(helper->MaxHeaderSize, 2048);
}

}  // namespace
}  // namespace halvo
