/*
 * Checks the compressed variant of the standard stream format, whose data is one marker byte 'Z'
 * followed by a zlib stream. The first tests work on streams without a transport: they write,
 * unpack and read back, and feed in damaged data. The later ones start a server and send the same
 * bytes through the checked framing or HTTP, where the frame's size counts compressed bytes. The
 * limit on a stream therefore has to hold twice, for the bytes that arrive and for what they
 * inflate to.
 */
#include "transport/zipped_transport_stream.h"

#include <gtest/gtest.h>

#include "transport/http_message_reader.h"
#include "transport/size_header.h"
#include "transport/tests/format_server.h"
#include "transport/tolva_exception.h"
#include "transport/zlib_codec.h"

namespace halvo {
namespace {

using test::Request;
using test::Response;
using test::Text;

// Makes the expected form independently of the stream class: the marker stays outside the
// compressed part.
std::string Zipped(const std::string& bytes) {
  const auto packed = ZlibCompress(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return std::string(1, 'Z') + std::string(packed.begin(), packed.end());
}

std::string Unzipped(const std::string& zipped) {
  EXPECT_FALSE(zipped.empty());
  EXPECT_EQ(zipped[0], 'Z');
  // Starts one byte in, because the marker is not part of the zlib stream.
  const auto bytes = ZlibDecompress(reinterpret_cast<const uint8_t*>(zipped.data()) + 1, zipped.size() - 1, 0);
  return std::string(bytes.begin(), bytes.end());
}

std::string Checked(const std::string& payload) {
  const auto header = EncodeCheckedSizeHeader(static_cast<uint32_t>(payload.size()));
  return std::string(header.begin(), header.end()) + payload;
}

std::string ReadChecked(TSocket& socket) {
  uint8_t header[kCheckedSizeHeaderLength];
  socket.ReadExact(header, sizeof(header));
  std::string payload(DecodeCheckedSizeHeader(header), '\0');
  socket.ReadExact(payload.data(), payload.size());
  return payload;
}

// Transport and info are null, so these streams are tested on their bytes alone.
std::unique_ptr<TTolvaCustomTransportStream> NewZipped(int kind) {
  return ZippedStandardTransportStreamController().NewStream(kind, nullptr, nullptr);
}

void Load(TTolvaCustomTransportStream& stream, const std::string& bytes) {
  // Clearing first leaves the stream with exactly the given bytes, whatever it held before.
  stream.DataStream().Clear();
  stream.DataStream().WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

TEST(ZippedFormat, AnEmptyDataStreamStillBecomesMarkerAndZlibStream) {
  TMemoryStream data;
  ZipDataStream(data);
  // Even without content there are nine bytes, the marker 0x5A ('Z') and eight of zlib stream, and
  // the position is back at the start, ready for sending.
  EXPECT_EQ(data.Bytes(), (std::vector<uint8_t>{0x5A, 0x78, 0xDA, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}));
  EXPECT_EQ(data.Position(), 0);
  UnzipDataStream(data, 1);
  EXPECT_EQ(data.Size(), 0);
}

TEST(ZippedFormat, WritesTheStandardBytesCompressedAndReadsThemBack) {
  auto written = NewZipped(mwmtRequest);
  auto& request = dynamic_cast<TTolvaCustomRequestTransportStream&>(*written);
  request.ServiceName = "TOLVA_INVENTORY";
  request.Function = "LIST";
  request.EnsureStreamState(8);
  const std::string zipped = request.DataStream().ToString();
  // Unpacking must give the plain standard stream byte for byte, so compression is a wrapper that
  // leaves the inner format alone.
  EXPECT_EQ(Unzipped(zipped), Text(Request()));

  auto readStream = NewZipped(mwmtRequest);
  auto& read = dynamic_cast<TTolvaCustomRequestTransportStream&>(*readStream);
  Load(read, zipped);
  read.FirstMessage();
  read.EnsureUnstreamState(7);
  // The identifier read from inside is still STANDARD; the zipped form shows only in the marker.
  EXPECT_EQ(read.Identifier, "STANDARD");
  EXPECT_EQ(read.ServiceName, "TOLVA_INVENTORY");
  EXPECT_EQ(read.Function, "LIST");
  EXPECT_FALSE(read.NextMessage());
}

struct UnzipCase {
  const char* name;
  std::string bytes;
  int code;  // 0: a damaged zlib stream
  const char* message;
};

// Lets the test framework print a failing case by its name instead of dumping its raw bytes. It
// has to stay in the namespace of the type to be found.
void PrintTo(const UnzipCase& c, std::ostream* os) { *os << c.name; }

class ZippedBadData : public ::testing::TestWithParam<UnzipCase> {};

TEST_P(ZippedBadData, IsRefusedWhenRead) {
  const UnzipCase& c = GetParam();
  auto stream = NewZipped(mwmtRequest);
  Load(*stream, c.bytes);
  // Damage inside the compressed part surfaces as EZlibError, which carries no code to compare, so
  // the case ends here.
  if (c.code == 0) {
    EXPECT_THROW(stream->FirstMessage(), EZlibError);
    return;
  }
  try {
    stream->FirstMessage();
    FAIL() << "accepted";
  } catch (const ETolvaException& e) {
    EXPECT_EQ(e.Code(), c.code);
    EXPECT_STREQ(e.what(), c.message);
  }
}

// The cases fail at successive stages. Data without the marker, empty data included, is an unknown
// format; a marker with nothing or with uncompressed bytes behind it fails in zlib; and "plain
// text" inflates correctly, so the standard reader has to refuse it.
INSTANTIATE_TEST_SUITE_P(
    Inputs, ZippedBadData,
    ::testing::Values(UnzipCase{"UncompressedStandard", Text(Request()), 0x4600001, "Unknown stream format."},
                      UnzipCase{"Nothing", "", 0x4600001, "Unknown stream format."},
                      UnzipCase{"MarkerOnly", "Z", 0, ""},
                      UnzipCase{"DamagedAfterTheMarker", "Z" + Text(Request()), 0, ""},
                      // Inflates to a valid-looking stream that is not a STANDARD one.
                      UnzipCase{"NotAStreamInside", Zipped("plain text"), 0x4001004,
                                "Invalid/unknown transport stream format."}),
    [](const auto& info) { return info.param.name; });

TEST(ZippedFormat, ControllersAreRegisteredUnderTheirNames) {
  struct Expected {
    const char* lookup;
    const char* identifier;
  };
  // The lookups differ in case from the identifiers, so finding them shows that case is ignored.
  for (const Expected& e : {Expected{"zipped", "ZIPPED"}, Expected{"Zipped_Http", "ZIPPED_HTTP"}}) {
    const auto* controller = TTolvaRegisteredTransportStreamList::Instance().Find(e.lookup);
    ASSERT_NE(controller, nullptr) << e.lookup;
    EXPECT_EQ(controller->Identifier(), e.identifier);
    EXPECT_EQ(controller->Version(), 300);
    EXPECT_EQ(controller->SubjectVersion(), 1);
    EXPECT_THROW(controller->CreateStream(9), ETolvaException);
  }
}

class ZippedServer : public test::FormatServer {};

TEST_F(ZippedServer, RoundTripOverTheCheckedFraming) {
  Start("ZIPPED", /*verifyTransfer=*/true);
  auto socket = Connect();
  Send(*socket, Checked(Zipped(Text(Request()))));
  EXPECT_EQ(Unzipped(ReadChecked(*socket)), Text(Response()));
  // The connection carries further exchanges.
  Send(*socket, Checked(Zipped(Text(Request("AGAIN")))));
  EXPECT_EQ(Unzipped(ReadChecked(*socket)), Text(Response("AGAIN")));
}

// The request's Content-length is the size of the compressed body, and the answer's must match the
// body as received. The header value is compared with its leading space, which the lookup keeps.
TEST_F(ZippedServer, RoundTripOverHttp) {
  Start("ZIPPED_HTTP");
  auto socket = Connect();
  const std::string body = Zipped(Text(Request()));
  Send(*socket, "POST /server HTTP/1.1\r\nContent-length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  TTolvaHTTPTransportStreamHelper helper;
  TMemoryStream answer;
  TSocketHttpByteSource source(*socket);
  ReadHttpMessage(source, helper, answer, 0, false);
  EXPECT_EQ(helper.StatusCode, 200);
  // Content-length counts the compressed bytes.
  EXPECT_EQ(helper.HeaderLines.Values("Content-length"), " " + std::to_string(answer.Size()));
  EXPECT_EQ(Unzipped(answer.ToString()), Text(Response()));
}

struct ZippedMalformedCase {
  const char* name;
  std::string payload;
  const char* logged;
};

void PrintTo(const ZippedMalformedCase& c, std::ostream* os) { *os << c.name; }

class ZippedMalformed : public test::FormatServer, public ::testing::WithParamInterface<ZippedMalformedCase> {};

TEST_P(ZippedMalformed, EndsTheConnectionWithoutAResponse) {
  // The cap has to be in place before the start. It is well above the payloads on the wire, so it
  // can only act on inflated data.
  transport_.Params().Add("MAXTRANSPORTSTREAMSIZE=100000");
  Start("ZIPPED", /*verifyTransfer=*/true);
  // Every payload passes the size check of the framing; what ends it lies inside.
  ASSERT_LT(GetParam().payload.size(), 100000u);
  auto socket = Connect();
  Send(*socket, Checked(GetParam().payload));
  EXPECT_TRUE(ClosedWithoutMore(*socket));
  // The log is polled because the close can reach the client before the line is written.
  EXPECT_TRUE(test::Eventually([&] { return Log().find(GetParam().logged) != std::string::npos; })) << Log();
}

// The middle case is ten million equal bytes: compressed it stays below the cap of 100000 and
// passes the framing, and it is refused while inflating. The last one has the right marker
// followed by 40 bytes that zlib rejects.
INSTANTIATE_TEST_SUITE_P(
    Inputs, ZippedMalformed,
    ::testing::Values(
        ZippedMalformedCase{"WithoutTheMarker", Text(Request()), "Unknown stream format."},
        // About 10 kB that would inflate to 10 MB: stopped at the transport's limit.
        ZippedMalformedCase{"InflatesBeyondTheLimit", Zipped(std::string(10 * 1000 * 1000, 'A')),
                            "Transportstream size out of bounds."},
        ZippedMalformedCase{"DamagedCompressedData", "Z" + std::string(40, '\x7f'), "zlib"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace halvo
