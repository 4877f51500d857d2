/*
 * Drives ReadHttpMessage over an in-memory connection that hands out its bytes in chosen pieces.
 * Tests load a TPiecewiseSource, read from it into a helper and a body stream, and compare both
 * with the expected message. Accepted messages are often also checked for what the source has
 * left, since on a kept connection those bytes belong to the next message. Refused ones are
 * checked by error code, start of the text and an empty body.
 */
#include "transport/http_message_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transport/tolva_exception.h"

namespace halvo {
namespace {

// A connection whose bytes arrive in the given pieces: a piece becomes readable only when the
// reader waits for more than is already there.
class TPiecewiseSource : public IHttpByteSource {
 public:
  explicit TPiecewiseSource(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {}

  // Brings in a new piece only when nothing is readable. A reader that sees half a header must
  // therefore Take it before waiting again: repeated waits without a Take return the same count.
  size_t WaitForBytes() override {
    if (readable_.empty()) Arrive();
    return readable_.size();
  }
  // Leaves the bytes in place and may return fewer than asked for, so a caller can look for the
  // header's end without consuming what follows it.
  std::vector<uint8_t> Peek(size_t count) override {
    const size_t n = std::min(count, readable_.size());
    return std::vector<uint8_t>(readable_.begin(), readable_.begin() + static_cast<long>(n));
  }
  // Pulls in as many pieces as the count needs, so a body may span several. If the pieces run out
  // first, Arrive throws and nothing has been written to dest.
  void Take(TStream& dest, int64_t count) override {
    while (readable_.size() < static_cast<size_t>(count)) Arrive();
    dest.WriteBuffer(readable_.data(), count);
    readable_.erase(0, static_cast<size_t>(count));
  }
  // What the next read would see: the unread part of the pieces that arrived, then the rest.
  std::string Unread() const {
    std::string rest = readable_;
    for (size_t i = next_; i < pieces_.size(); ++i) rest += pieces_[i];
    return rest;
  }

 private:
  // Running out of pieces stands for the peer closing, so a reader that waits for too much fails
  // with EReadError instead of hanging.
  void Arrive() {
    if (next_ == pieces_.size()) throw EReadError("peer closed");
    readable_ += pieces_[next_++];
  }
  std::vector<std::string> pieces_;
  size_t next_ = 0;
  std::string readable_;
};

// The length must stay equal to the Content-length of 101 in kWorkedRequest; "NEXT" placed after
// it would otherwise be cut into or left with body bytes in front.
const std::string kBody101(101, 'b');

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
    "\r\n";

// Holds the outcome of one read; tests take a fresh one per message so that no header or body
// carries over.
struct TRead {
  TTolvaHTTPTransportStreamHelper helper;
  TMemoryStream body;
};

// A maxBody of 0 sets no limit: the worked example's 101 bytes pass with it. With requestOnly left
// true, a status line is refused.
void Read(TPiecewiseSource& source, TRead& into, int64_t maxBody = 0, bool requestOnly = true) {
  ReadHttpMessage(source, into.helper, into.body, maxBody, requestOnly);
}

std::vector<std::string> OneByOne(const std::string& text) {
  std::vector<std::string> pieces;
  for (char c : text) pieces.emplace_back(1, c);
  return pieces;
}

// The name also becomes the test's name suffix, so it must be unique and made of letters, digits
// or underscores.
struct ArrivalCase {
  const char* name;
  std::vector<std::string> pieces;
};

void PrintTo(const ArrivalCase& c, std::ostream* os) { *os << c.name; }

class HttpArrival : public ::testing::TestWithParam<ArrivalCase> {};

// However the worked example's bytes arrive, the same message is read and nothing after it.
TEST_P(HttpArrival, ReadsTheWorkedExample) {
  TPiecewiseSource source(GetParam().pieces);
  TRead r;
  Read(source, r);
  EXPECT_TRUE(r.helper.IsRequest);
  EXPECT_EQ(r.helper.Method, "POST");
  EXPECT_EQ(r.helper.URL, "/server");
  EXPECT_EQ(r.helper.HTTPVersion, "1.1");
  EXPECT_FALSE(r.helper.ClosesConnection());
  // The leading space is expected: Values returns what follows the colon untrimmed.
  EXPECT_EQ(r.helper.HeaderLines.Values("Content-Type"), " application/octet-stream");
  EXPECT_EQ(r.body.ToString(), kBody101);
  EXPECT_EQ(source.Unread(), "NEXT");
}

// EmptyLineSplit cuts the last three characters off the header, so the pieces end in "101\r", then
// "\n\r", then "\n" and the body. The closing "\r\n\r\n" is thus spread over three arrivals, and a
// search within single pieces would miss it.
INSTANTIATE_TEST_SUITE_P(
    Pieces, HttpArrival,
    ::testing::Values(ArrivalCase{"AllAtOnce", {kWorkedRequest + kBody101 + "NEXT"}},
                      ArrivalCase{"HeaderThenBody", {kWorkedRequest, kBody101, "NEXT"}},
                      ArrivalCase{"EmptyLineSplit",
                                  {kWorkedRequest.substr(0, kWorkedRequest.size() - 3), "\n\r", "\n" + kBody101 + "NEXT"}},
                      ArrivalCase{"ByteByByte", OneByOne(kWorkedRequest + kBody101 + "NEXT")}),
    [](const auto& info) { return info.param.name; });

// Both messages are readable at once, so the first read must stop at its 101 bytes. The second
// also covers a lower-case length header, a query split from the URL at "?", and HTTP/1.0 without
// a Connection header, which counts as closing.
TEST(HttpMessageReader, BackToBackMessagesAreReadOneAtATime) {
  const std::string second = "POST /other?db=a HTTP/1.0\r\ncontent-length: 3\r\n\r\nxyz";
  TPiecewiseSource source({kWorkedRequest + kBody101 + second});
  TRead first;
  Read(source, first);
  EXPECT_EQ(first.body.ToString(), kBody101);
  TRead next;
  Read(source, next);
  EXPECT_EQ(next.helper.URL, "/other");
  EXPECT_EQ(next.helper.Query, "db=a");
  EXPECT_EQ(next.helper.HTTPVersion, "1.0");
  EXPECT_TRUE(next.helper.ClosesConnection());
  EXPECT_EQ(next.body.ToString(), "xyz");
  EXPECT_EQ(source.Unread(), "");
}

// The result depends on arrival: "body" is already readable when the header ends and is taken,
// while "LATER" would need another wait and stays unread.
TEST(HttpMessageReader, WithoutContentLengthTheBodyIsWhatCameWithTheHeader) {
  TPiecewiseSource source({"POST /server HTTP/1.1\r\n\r\nbody", "LATER"});
  TRead r;
  Read(source, r);
  EXPECT_EQ(r.body.ToString(), "body");
  EXPECT_EQ(source.Unread(), "LATER");
}

// Extra spaces around the value are ignored as well as its case.
TEST(HttpMessageReader, ConnectionCloseIsSeenWhateverItsCase) {
  TPiecewiseSource source({"POST /server HTTP/1.1\r\nconnection:  cLoSe \r\nContent-Length: 0\r\n\r\n"});
  TRead r;
  Read(source, r);
  EXPECT_TRUE(r.helper.ClosesConnection());
  EXPECT_EQ(r.body.Size(), 0);
}

TEST(HttpMessageReader, StatusLinesAreReadWhereAResponseIsExpected) {
  TPiecewiseSource source({"HTTP/1.1 200 OK\r\nContent-length: 2\r\n\r\nok"});
  TRead r;
  Read(source, r, 0, /*requestOnly=*/false);
  EXPECT_FALSE(r.helper.IsRequest);
  EXPECT_EQ(r.helper.HTTPVersion, "1.1");
  EXPECT_EQ(r.helper.StatusCode, 200);
  EXPECT_EQ(r.helper.ReasonPhrase, "OK");
  EXPECT_EQ(r.body.ToString(), "ok");
}

// The code must match exactly, but messageStart is only a prefix, because the error text may go on
// to quote the received data.
struct BadCase {
  const char* name;
  std::string bytes;
  int code;
  std::string messageStart;
  int64_t maxBody = 0;
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class HttpBadInput : public ::testing::TestWithParam<BadCase> {};

// Several inputs announce a body that the source does not hold. The refusal must come before any
// attempt to read it, or the source would run dry and raise EReadError instead.
TEST_P(HttpBadInput, IsRefused) {
  const BadCase& c = GetParam();
  TPiecewiseSource source({c.bytes});
  TRead r;
  try {
    Read(source, r, c.maxBody);
    FAIL() << "accepted";
  } catch (const ETolvaException& e) {
    EXPECT_EQ(e.Code(), c.code);
    EXPECT_EQ(std::string(e.what()).substr(0, c.messageStart.size()), c.messageStart);
  }
  // Nothing of the announced body was read.
  EXPECT_EQ(r.body.Size(), 0);
}

// 1037 bytes including the empty line, which is more than the helper's default MaxHeaderSize
// allows.
const std::string kLongHeader = "POST /server HTTP/1.1\r\nX-Filler: " + std::string(1000, 'f') + "\r\n\r\n";

// NoEmptyLineAtAll makes the reader give up at the header maximum rather than search on. The limit
// case announces 1001 bytes against 1000. A status line where a request is due yields 0x4024100
// plus the status, so 404 gives 0x4024294, with the reason phrase as text.
INSTANTIATE_TEST_SUITE_P(
    Inputs, HttpBadInput,
    ::testing::Values(
        BadCase{"HeaderBeyondTheMaximum", kLongHeader + "body", 0x4024005, "HTTP: Invalid data received:\r\nPOST"},
        BadCase{"NoEmptyLineAtAll", std::string(2000, 'x'), 0x4024005, "HTTP: Invalid data received:\r\nxxx"},
        BadCase{"EmptyHeader", "\r\n\r\nbody", 0x4024004, "Empty HTTP header."},
        BadCase{"ContentLengthNotANumber", "POST /server HTTP/1.1\r\nContent-Length: 12a\r\n\r\n", 0x4024005,
                "HTTP: Invalid data received:\r\nPOST /server HTTP/1.1\r\nContent-Length: 12a"},
        BadCase{"ContentLengthNegative", "POST /server HTTP/1.1\r\nContent-Length: -5\r\n\r\n", 0x4024005,
                "HTTP: Invalid data received:\r\n"},
        BadCase{"ContentLengthBeyond32Bits", "POST /server HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n",
                0x4024005, "HTTP: Invalid data received:\r\n"},
        BadCase{"ContentLengthAboveTheLimit", "POST /server HTTP/1.1\r\nContent-Length: 1001\r\n\r\n", 0x4001011,
                "Transportstream size out of bounds.", 1000},
        BadCase{"StatusLineForARequest", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", 0x4024100 + 404,
                "Not Found"},
        BadCase{"StatusCodeNotANumber", "HTTP/1.1 OK fine\r\n\r\n", 0x4024005, "HTTP: Invalid data received:"}),
    [](const auto& info) { return info.param.name; });

// The maximum counts the closing empty line: this header is 44 bytes, so 44 is accepted and 43 is
// refused.
TEST(HttpMessageReader, AHeaderEndingExactlyAtTheMaximumIsRead) {
  TTolvaHTTPTransportStreamHelper helper;
  const std::string header = "POST /server HTTP/1.1\r\nContent-Length: 1\r\n\r\n";
  helper.MaxHeaderSize = static_cast<int>(header.size());
  TPiecewiseSource source({header + "z"});
  TMemoryStream body;
  ReadHttpMessage(source, helper, body, 0, true);
  EXPECT_EQ(body.ToString(), "z");

  helper.MaxHeaderSize = static_cast<int>(header.size()) - 1;
  TPiecewiseSource shorter({header + "z"});
  EXPECT_THROW(ReadHttpMessage(shorter, helper, body, 0, true), ETolvaException);
}

// The malformed Content-Length is there to provoke the error that quotes the header. The quoted
// text must keep the header's name but show *** in place of its value.
TEST(HttpMessageReader, CredentialsStayOutOfTheErrorText) {
  TPiecewiseSource source(
      {"POST /server HTTP/1.1\r\nProxy-Authorization: Basic dXNlcjpzZWNyZXQ=\r\nContent-Length: x\r\n\r\n"});
  TRead r;
  try {
    Read(source, r);
    FAIL() << "accepted";
  } catch (const ETolvaException& e) {
    const std::string text = e.what();
    EXPECT_EQ(text.find("dXNlcjpzZWNyZXQ="), std::string::npos) << text;
    EXPECT_NE(text.find("Proxy-Authorization: ***"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace halvo
