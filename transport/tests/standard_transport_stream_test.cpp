#include "transport/standard_transport_stream.h"

#include <gtest/gtest.h>

#include "transport/pjw_hash.h"
#include "transport/tests/wire_bytes.h"
#include "transport/tolva_exception.h"

namespace halvo {
namespace {

using test::Bytes;

std::unique_ptr<TTolvaStandardRequestTransportStream> NewRequest() {
  auto s = StandardTransportStreamController().NewStream(mwmtRequest, nullptr, nullptr);
  return std::unique_ptr<TTolvaStandardRequestTransportStream>(
      static_cast<TTolvaStandardRequestTransportStream*>(s.release()));
}

std::unique_ptr<TTolvaStandardResponseTransportStream> NewResponse() {
  auto s = StandardTransportStreamController().NewStream(mwmtResponse, nullptr, nullptr);
  return std::unique_ptr<TTolvaStandardResponseTransportStream>(
      static_cast<TTolvaStandardResponseTransportStream*>(s.release()));
}

Bytes MessageHeader(int count = 1) {
  return Bytes().Int(0x0AAFFBCC).Str("STANDARD").Int(300).Byte(0).Int(count);
}

// The inventory's LIST request: 101 bytes.
Bytes ListRequest() {
  return MessageHeader()
      .Str("TOLVA_INVENTORY").Str("").Str("LIST").Str("").Str("").Str("").Str("")
      .Int(-1).Int(0).Int(0).Byte(1).Int(128).Int(0)
      .Int(0).Int(0);
}

Bytes ListResponse() {
  return MessageHeader()
      .Int(0).Str("OK").Int(0).Str("").Int(-1).Int(0).Int(0).Byte(1).Int(128).Int(0)
      .Int(256).Str("TOLVA_INVENTORY.Tolva_1.0,TOLVA_QUERY.Tolva_1.0").Int(0);
}

void Load(TTolvaCustomTransportStream& s, const Bytes& bytes) {
  s.DataStream().Clear();
  s.DataStream().WriteBuffer(bytes.Data().data(), static_cast<int64_t>(bytes.Data().size()));
}

TEST(StandardFormat, WorkedExampleRequestIsByteForByte) {
  auto request = NewRequest();
  request->ServiceName = "TOLVA_INVENTORY";
  request->Function = "LIST";
  request->EnsureStreamState(8);
  EXPECT_EQ(request->DataStream().Size(), 101);
  EXPECT_EQ(request->DataStream().Bytes(), ListRequest().Data());

  auto read = NewRequest();
  Load(*read, ListRequest());
  read->FirstMessage();
  read->EnsureUnstreamState(7);
  EXPECT_EQ(read->ServiceName, "TOLVA_INVENTORY");
  EXPECT_EQ(read->ServiceVersion, "");
  EXPECT_EQ(read->Function, "LIST");
  EXPECT_EQ(read->StateID, -1);
  EXPECT_TRUE(read->Data.IsEmpty());
  EXPECT_EQ(read->RequestID, 0);
  EXPECT_TRUE(read->Sync);
  EXPECT_EQ(read->Priority, 128);
  EXPECT_EQ(read->Args.Count(), 0);
  EXPECT_EQ(read->AttachedStream()->Size(), 0);
  EXPECT_FALSE(read->NextMessage());
}

TEST(StandardFormat, WorkedExampleResponseIsByteForByte) {
  auto response = NewResponse();
  response->StatusText = "OK";
  response->Result = Variant("TOLVA_INVENTORY.Tolva_1.0,TOLVA_QUERY.Tolva_1.0");
  response->EnsureStreamState(8);
  EXPECT_EQ(response->DataStream().Size(), 123);
  EXPECT_EQ(response->DataStream().Bytes(), ListResponse().Data());

  auto read = NewResponse();
  Load(*read, ListResponse());
  read->FirstMessage();
  read->EnsureUnstreamState(7);
  EXPECT_EQ(read->StatusCode, 0);
  EXPECT_EQ(read->StatusText, "OK");
  EXPECT_EQ(read->Result, Variant("TOLVA_INVENTORY.Tolva_1.0,TOLVA_QUERY.Tolva_1.0"));
}

TEST(StandardFormat, RequestRoundTripsEveryField) {
  auto request = NewRequest();
  request->ServiceName = "TOLVA_QUERY";
  request->ServiceVersion = "Tolva_1.0";
  request->Function = "QUERY";
  request->UserName = "u";
  request->Password = "p";
  request->Token = "t";
  request->ClientLocation = "here";
  request->StateID = 42;
  request->Data = Variant("db1");
  request->RequestID = 9;
  request->Sync = false;
  request->Priority = 7;
  request->Attributes.Add("A=1");
  request->Args.Add(Variant(1.5));
  request->Args.Add(Variant::ByteArray({1, 2}));
  TMemoryStream attached(std::vector<uint8_t>{9, 8, 7});
  request->AssignAttachedStream(&attached);
  request->EnsureStreamState(8);

  auto read = NewRequest();
  Load(*read, Bytes().Raw(request->DataStream().ToString()));
  read->Attributes.Add("stale");
  read->FirstMessage();
  read->EnsureUnstreamState(7);
  EXPECT_EQ(read->ServiceVersion, "Tolva_1.0");
  EXPECT_EQ(read->Password, "p");
  EXPECT_EQ(read->ClientLocation, "here");
  EXPECT_EQ(read->StateID, 42);
  EXPECT_EQ(read->Data, Variant("db1"));
  EXPECT_EQ(read->RequestID, 9);
  EXPECT_FALSE(read->Sync);
  EXPECT_EQ(read->Priority, 7);
  ASSERT_EQ(read->Attributes.Count(), 1);
  EXPECT_EQ(read->Attributes[0], "A=1");
  ASSERT_EQ(read->Args.Count(), 2);
  EXPECT_EQ(read->Args.Get(1), Variant::ByteArray({1, 2}));
  auto* back = dynamic_cast<TMemoryStream*>(read->AttachedStream());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->Position(), 0);
  EXPECT_EQ(back->Bytes(), (std::vector<uint8_t>{9, 8, 7}));
}

TEST(StandardFormat, Version250HasNoUnicodeFlagButPriority) {
  // Below version 290 the message header has the old form, without a message count.
  const Bytes wire = Bytes().Int(0x0AAFFBBF).Str("STANDARD").Str("250")
                         .Str("S").Str("").Str("F").Str("").Str("").Str("").Str("")
                         .Int(3).Int(256).Str("d").Int(5).Byte(0).Int(200).Int(0)
                         .Int(0).Int(0);
  auto read = NewRequest();
  Load(*read, wire);
  read->FirstMessage();
  read->EnsureUnstreamState(7);
  EXPECT_EQ(read->Version, 250);
  EXPECT_EQ(read->StateID, 3);
  EXPECT_EQ(read->Priority, 200);
  EXPECT_EQ(read->DataStream().Remaining(), 0);

  // The answer keeps the request's version.
  auto response = NewResponse();
  response->Version = read->Version;
  response->StatusText = "OK";
  response->EnsureStreamState(8);
  EXPECT_EQ(response->DataStream().Bytes(),
            Bytes().Int(0x0AAFFBBF).Str("STANDARD").Str("250")
                .Int(0).Str("OK").Int(0).Str("").Int(-1).Int(0).Int(0).Byte(1).Int(128).Int(0)
                .Int(1).Int(0).Data());
}

TEST(StandardFormat, OldVersion100HasOnlyTheSevenStrings) {
  const Bytes wire = Bytes().Int(0x0AAFFBBF).Str("STANDARD").Str("100")
                         .Str("S").Str("V").Str("F").Str("U").Str("P").Str("T").Str("L")
                         .Int(1).Int(3).Str("5").Int(0);
  auto read = NewRequest();
  Load(*read, wire);
  read->FirstMessage();
  read->EnsureUnstreamState(7);
  EXPECT_EQ(read->Version, 100);
  EXPECT_EQ(read->MessageCount, 1);
  EXPECT_EQ(read->ClientLocation, "L");
  EXPECT_EQ(read->StateID, -1);
  EXPECT_EQ(read->Data, Variant(""));
  EXPECT_EQ(read->RequestID, -1);
  ASSERT_EQ(read->Args.Count(), 1);
  EXPECT_EQ(read->Args.Get(0), Variant(5));

  auto response = NewResponse();
  response->Version = 100;
  response->EnsureStreamState(8);
  EXPECT_EQ(response->DataStream().Bytes(),
            Bytes().Int(0x0AAFFBBF).Str("STANDARD").Str("100")
                .Int(0).Str("").Int(0).Str("").Int(-1).Int(0).Int(1).Int(0).Data());
}

TEST(StandardFormat, TwoMessagesAreReadInOrderAndStreamSizeZeroIsFollowedByTheNext) {
  const Bytes header1 = Bytes().Str("A").Str("").Str("F1").Str("").Str("").Str("").Str("")
                            .Int(-1).Int(0).Int(1).Byte(1).Int(128).Int(0);
  const Bytes header2 = Bytes().Str("B").Str("").Str("F2").Str("").Str("").Str("").Str("")
                            .Int(-1).Int(0).Int(2).Byte(1).Int(128).Int(0);
  const Bytes wire = MessageHeader(2).Append(header1).Int(0).Int(0).Append(header2).Int(0).Int(3).Int(3).Raw("xyz");
  auto read = NewRequest();
  Load(*read, wire);
  read->FirstMessage();
  read->EnsureUnstreamState(7);
  EXPECT_EQ(read->Function, "F1");
  EXPECT_EQ(read->AttachedStream()->Size(), 0);
  ASSERT_TRUE(read->NextMessage());
  read->EnsureUnstreamState(7);
  EXPECT_EQ(read->Function, "F2");
  EXPECT_EQ(read->RequestID, 2);
  EXPECT_EQ(read->AttachedStream()->Size(), 3);
  EXPECT_FALSE(read->NextMessage());

  // Two answers in one stream: the message header once, then both header/body pairs.
  auto response = NewResponse();
  response->MessageCount = 2;
  response->RequestID = 1;
  response->EnsureStreamState(4);
  response->SetStreamState(2);
  response->RequestID = 2;
  response->EnsureStreamState(8);
  const Bytes answer = Bytes().Int(0).Str("").Int(0).Str("").Int(-1).Int(0);
  EXPECT_EQ(response->DataStream().Bytes(),
            MessageHeader(2)
                .Append(answer).Int(1).Byte(1).Int(128).Int(0).Int(1).Int(0)
                .Append(answer).Int(2).Byte(1).Int(128).Int(0).Int(1).Int(0)
                .Data());
}

TEST(StandardFormat, ParametersSetTheVersionAndRawFloats) {
  TStringList params;
  params.Add("STREAMVERSION=203");
  params.Add("TOLVA_STANDARDTRANSPORTSTREAM_FORMAT=raw");
  auto s = StandardTransportStreamController().CreateStream(mwmtResponse);
  s->AssignParams(params);
  s->Created();
  auto& response = static_cast<TTolvaStandardResponseTransportStream&>(*s);
  response.Result = Variant(1.0);
  response.EnsureStreamState(8);
  EXPECT_EQ(response.Version, 203);
  EXPECT_EQ(response.DataStream().Bytes(),
            Bytes().Int(0x0AAFFBBF).Str("STANDARD").Str("203")
                .Int(0).Str("").Int(0).Str("").Int(-1).Int(0).Int(0).Byte(1).Int(0)
                .Int(5).Raw(std::string("\0\0\0\0\0\0\xF0\x3F", 8)).Int(0).Data());

  // Limits apply only when the parameters are applied, not merely copied.
  TStringList limits;
  limits.Add("MAXSTRINGSIZE=10");  // the identifier fits, the service name does not
  auto read = NewRequest();
  read->AssignParams(limits);
  Load(*read, ListRequest());
  read->FirstMessage();
  EXPECT_NO_THROW(read->EnsureUnstreamState(7));
  read->ApplyParams(limits);
  read->FirstMessage();
  EXPECT_THROW(read->EnsureUnstreamState(7), ETolvaException);
}

struct BadStreamCase {
  const char* name;
  Bytes wire;
  int code;
  const char* message;
};

void PrintTo(const BadStreamCase& c, std::ostream* os) { *os << c.name; }

class BadRequestStream : public ::testing::TestWithParam<BadStreamCase> {};

TEST_P(BadRequestStream, EndsTheExchangeWithItsError) {
  const BadStreamCase& c = GetParam();
  auto read = NewRequest();
  Load(*read, c.wire);
  try {
    read->FirstMessage();
    read->EnsureUnstreamState(7);
    FAIL() << "accepted";
  } catch (const ETolvaException& e) {
    EXPECT_EQ(e.Code(), c.code);
    EXPECT_STREQ(e.what(), c.message);
  }
}

Bytes FixedHeader() {
  return Bytes().Str("S").Str("").Str("F").Str("").Str("").Str("").Str("").Int(-1).Int(0).Int(0).Byte(1).Int(128);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadRequestStream,
    ::testing::Values(
        BadStreamCase{"UnknownFirstInteger", Bytes().Int(0x12345678), 0x4001004,
                      "Invalid/unknown transport stream format."},
        BadStreamCase{"Empty", Bytes(), 0x4001014, "Transport stream is truncated."},
        BadStreamCase{"UnicodeFlag", Bytes().Int(0x0AAFFBCC).Str("STANDARD").Int(300).Byte(1).Int(1), 0x4001005,
                      "Transport stream contains unicode strings that this application do not support."},
        BadStreamCase{"NewerVersion", Bytes().Int(0x0AAFFBCC).Str("STANDARD").Int(301).Byte(0).Int(1), 0x400000A,
                      "Not possible to move from unstreamstate 3 to 4"},
        BadStreamCase{"OldVersionNotANumber", Bytes().Int(0x0AAFFBBF).Str("STANDARD").Str("x"), 0x4001004,
                      "Invalid/unknown transport stream format."},
        BadStreamCase{"AttributeCountBeyondData", MessageHeader().Append(FixedHeader()).Int(1000000), 0x4001014,
                      "Transport stream is truncated."},
        BadStreamCase{"ArgumentCountBeyondData", MessageHeader().Append(FixedHeader()).Int(0).Int(0x7FFFFFFF),
                      0x4001014, "Transport stream is truncated."},
        BadStreamCase{"AttachedStreamBeyondData",
                      MessageHeader().Append(FixedHeader()).Int(0).Int(0).Int(100).Int(100).Raw("ab"), 0x4001014,
                      "Transport stream is truncated."},
        BadStreamCase{"NegativeInnerStreamSize",
                      MessageHeader().Append(FixedHeader()).Int(0).Int(0).Int(4).Int(-4), 0x4023003,
                      "Stream size out of bounds."},
        BadStreamCase{"HeaderCutShort", MessageHeader().Str("S").Int(10).Raw("abc"), 0x4001014,
                      "Transport stream is truncated."}),
    [](const ::testing::TestParamInfo<BadStreamCase>& info) { return std::string(info.param.name); });

TEST(StandardFormat, MessageStreamHasItsOwnHeader) {
  auto out = StandardTransportStreamController().NewStream(mwmtCache, nullptr, nullptr);
  auto& message = static_cast<TTolvaStandardMessageTransportStream&>(*out);
  EXPECT_EQ(message.MessageType(), mwmtCache);
  message.UserName = "u";
  message.Location = "l";
  message.Data = Variant(3);
  message.Attributes.Add("X");
  message.Args.Add(Variant(true));
  message.EnsureStreamState(8);
  EXPECT_EQ(message.DataStream().Bytes(),
            MessageHeader()
                .Str("u").Str("").Str("").Str("l").Int(3).Str("3").Int(1).Str("X")
                .Int(1).Int(11).Str("True").Int(0)
                .Data());
  auto in = StandardTransportStreamController().NewStream(mwmtMessage, nullptr, nullptr);
  Load(*in, Bytes().Raw(message.DataStream().ToString()));
  in->FirstMessage();
  in->EnsureUnstreamState(7);
  auto& read = static_cast<TTolvaStandardMessageTransportStream&>(*in);
  EXPECT_EQ(read.Location, "l");
  EXPECT_EQ(read.Data, Variant(3));
  EXPECT_EQ(read.Args.Get(0), Variant(true));
}

TEST(StandardFormat, NegativeArgumentCountIsReadAsNone) {
  auto read = NewRequest();
  Load(*read, MessageHeader().Append(FixedHeader()).Int(0).Int(-5).Int(0));
  read->FirstMessage();
  read->EnsureUnstreamState(7);
  EXPECT_EQ(read->Args.Count(), 0);
}

TEST(StandardFormat, NextMessageRefusesAReadStateInTheMiddle) {
  auto read = NewRequest();
  Load(*read, ListRequest());
  read->FirstMessage();
  read->EnsureUnstreamState(5);
  try {
    read->NextMessage();
    FAIL();
  } catch (const ETolvaException& e) {
    EXPECT_EQ(e.Code(), 0x400000A);
    EXPECT_STREQ(e.what(), "Not possible to move from unstreamstate 5 to 4");
  }
}

TEST(StreamController, StandardAnswersAndRefusesUnknownKinds) {
  const auto& c = StandardTransportStreamController();
  EXPECT_EQ(c.Identifier(), "STANDARD");
  EXPECT_EQ(c.Version(), 300);
  EXPECT_EQ(c.SubjectVersion(), 1);
  EXPECT_TRUE(c.ClientAllowed());
  EXPECT_TRUE(c.ServerAllowed());
  EXPECT_EQ(c.CreateStream(mwmtServiceCall)->MessageType(), mwmtRequest);
  for (int kind : {0, 4, 5, 9}) EXPECT_EQ(c.CreateStream(kind)->MessageType(), kind);
  try {
    c.CreateStream(10);
    FAIL();
  } catch (const ETolvaException& e) {
    EXPECT_EQ(e.Code(), 0x4000003);
    EXPECT_STREQ(e.what(), "STANDARD do not support messagetype 'mwmtUnknown (10)'");
  }
  EXPECT_EQ(MessageTypePrefix(mwmtThrottle), "THR.");
  EXPECT_THROW(MessageTypePrefix(10), ETolvaException);
}

TEST(StreamController, BaseAnswersAreNotDefined) {
  TTolvaCustomTransportStreamController base;
  try {
    base.Identifier();
    FAIL();
  } catch (const ETolvaException& e) {
    EXPECT_EQ(e.Code(), 0x4000004);
    EXPECT_STREQ(e.what(), "Transport stream identifier not defined.");
  }
  EXPECT_THROW(base.CreateFormatter(), ETolvaException);
  EXPECT_THROW(base.CreateStream(1), ETolvaException);
}

TEST(StreamFormatRegistry, FindsStandardWithoutCaseAndNothingElse) {
  auto& registry = TTolvaRegisteredTransportStreamList::Instance();
  EXPECT_EQ(registry.Find("standard"), &StandardTransportStreamController());
  EXPECT_EQ(registry.Find("NOSUCH"), nullptr);
  static const TTolvaStandardTransportStreamController other;
  registry.Register("Other", &other);
  EXPECT_EQ(registry.Find("OTHER"), &other);
  registry.Unregister("other");
  EXPECT_EQ(registry.Find("OTHER"), nullptr);
}

TEST(StreamFormatRegistry, NodeIdentifierIsTenHexDigitsOfTheProcessHash) {
  const std::string& id = ProcessIdentifier();
  EXPECT_EQ(id.size(), 38u);
  EXPECT_EQ(id.front(), '{');
  const std::string node = DefaultNodeIdentifier();
  EXPECT_EQ(node.size(), 10u);
  EXPECT_EQ(node.substr(0, 3), "000");  // the hash is below 0x10000000
  EXPECT_EQ(std::stoul(node, nullptr, 16), PjwHash(id));
}

TEST(TransportStream, AttachedStreamOwnership) {
  auto s = NewRequest();
  TMemoryStream caller(std::vector<uint8_t>{1, 2});
  s->AssignAttachedStream(&caller);
  EXPECT_FALSE(s->OwnsAttachedStream());
  s->LoadAttachedStream(caller);
  EXPECT_TRUE(s->OwnsAttachedStream());
  EXPECT_NE(s->AttachedStream(), &caller);
  TMemoryStream& own = s->EnsureAttachedStream(false);
  EXPECT_EQ(own.Size(), 2);
  EXPECT_EQ(&s->EnsureAttachedStream(true), &own);
  EXPECT_EQ(own.Size(), 0);
  s->DropAttachedStream();
  EXPECT_EQ(s->AttachedStream(), nullptr);
  EXPECT_EQ(caller.Size(), 2);
}

TEST(TransportStream, ReleaseKeepsAReferencedStream) {
  auto* s = StandardTransportStreamController().CreateStream(mwmtRequest).release();
  s->AddReference();
  EXPECT_FALSE(s->Release());
  s->DropReference();
  EXPECT_TRUE(s->Release());
}

}  // namespace
}  // namespace halvo
