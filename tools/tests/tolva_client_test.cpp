/*
 * Checks the client from both sides: requests it encodes are read back with the transport's own
 * stream classes, and responses built with those classes are decoded by the client. The last test
 * joins the halves over a loopback socket with a running server transport. The hand-built streams
 * step through the same states as the client code, with 2 to append a message and 8 to end the
 * stream.
 */
#include "tools/client/tolva_client.h"

#include <gtest/gtest.h>

#include "transport/standard_transport_stream.h"
#include "transport/tcp_server_transport.h"
#include "transport/tolva_exception.h"

namespace halvo {
namespace {

template <typename T>
std::unique_ptr<T> NewStream(int kind) {
  auto stream = StandardTransportStreamController().NewStream(kind, nullptr, nullptr);
  return std::unique_ptr<T>(static_cast<T*>(stream.release()));
}

TEST(TolvaClient, CallsAreWrittenAsTheMessagesOfOneRequest) {
  TTolvaCall first;
  first.ServiceName = "TOLVA_INVENTORY";
  first.Function = "LIST";
  first.UserName = "alice";
  first.Password = "pw";
  TTolvaCall second;
  second.ServiceName = "TOLVA_INVENTORY";
  second.Function = "GET VERSION";
  second.Data = Variant("db1");
  second.RequestID = 7;
  second.Args = {Variant("TOLVA_QUERY"), Variant(5)};
  const std::vector<uint8_t> bytes = EncodeRequest({first, second});

  auto read = NewStream<TTolvaCustomRequestTransportStream>(mwmtRequest);
  read->DataStream().WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  read->FirstMessage();
  EXPECT_EQ(read->MessageCount, 2);
  read->EnsureUnstreamState(7);
  EXPECT_EQ(read->Function, "LIST");
  EXPECT_EQ(read->UserName, "alice");
  EXPECT_EQ(read->Password, "pw");
  EXPECT_EQ(read->Args.Count(), 0);
  ASSERT_TRUE(read->NextMessage());
  read->EnsureUnstreamState(7);
  EXPECT_EQ(read->Function, "GET VERSION");
  // The second call sets no user, so an empty name shows that alice did not carry over from the
  // first message.
  EXPECT_EQ(read->UserName, "");
  EXPECT_EQ(read->RequestID, 7);
  EXPECT_EQ(read->Data, Variant("db1"));
  ASSERT_EQ(read->Args.Count(), 2);
  EXPECT_EQ(read->Args.Get(0), Variant("TOLVA_QUERY"));
  // The integer argument is compared as text, so the test does not depend on the numeric type it
  // comes back as.
  EXPECT_EQ(read->Args.Get(1).AsString(), "5");
  EXPECT_FALSE(read->NextMessage());
}

TEST(TolvaClient, AnswersAreReadInOrder) {
  auto response = NewStream<TTolvaCustomResponseTransportStream>(mwmtResponse);
  response->MessageCount = 2;
  response->StatusText = "OK";
  response->Result = Variant("first");
  response->EnsureStreamState(4);
  // Goes back to state 2 to append the second message. The fields set below replace the values of
  // the first.
  response->SetStreamState(2);
  response->StatusCode = -100101;
  response->StatusText = "Function 'X' not available";
  response->Result = Variant::Null();
  response->EnsureStreamState(8);
  const auto answers = DecodeResponse(response->DataStream().Bytes());
  ASSERT_EQ(answers.size(), 2u);
  // The first message never set StatusCode, so this 0 is the stream's default.
  EXPECT_EQ(answers[0].StatusCode, 0);
  EXPECT_EQ(answers[0].Result, Variant("first"));
  EXPECT_EQ(answers[1].StatusCode, -100101);
  EXPECT_EQ(answers[1].StatusText, "Function 'X' not available");
}

TEST(TolvaClient, AStreamThatIsNoResponseIsRefused) {
  EXPECT_THROW(DecodeResponse({1, 2, 3, 4, 5, 6, 7, 8}), ETolvaException);
  // An empty stream only has to raise the base Exception, a looser demand than the ETolvaException
  // above.
  EXPECT_THROW(DecodeResponse({}), Exception);
}

// The client's framing against the server transport's: a stand-in server answers every request
// with a response whose result is the request's function name.
TEST(TolvaClient, ExchangesOverTheServerTransport) {
  TTolvaTCPIPIndyServerTransport transport;
  // Port 0 lets the system pick a free port, which is read back through ListeningPorts once the
  // transport listens.
  transport.Bindings = {TTolvaBinding{"127.0.0.1", 0}};
  // Has to agree with TTolvaClient, which connects with verifyTransfer true; otherwise the two
  // sides would use different size headers.
  transport.VerifyTransfer = true;
  transport.ServeStream = [](TTolvaCustomServerTransport& t, TTolvaServerTransportInfo& info) {
    auto request = NewStream<TTolvaCustomRequestTransportStream>(mwmtRequest);
    request->Transport = &t;
    request->Fetch(info);
    request->FirstMessage();
    request->EnsureUnstreamState(7);
    auto response = NewStream<TTolvaCustomResponseTransportStream>(mwmtResponse);
    response->Transport = &t;
    response->StatusText = "OK";
    response->Result = Variant(request->Function);
    response->EnsureStreamState(8);
    t.BeginTransmit(info);
    response->Deliver(info);
    t.EndTransmit(info);
    t.EndReceive(info);
  };
  transport.StartListening();
  TTolvaClient client("127.0.0.1", transport.ListeningPorts().at(0), 20000);
  TTolvaCall call;
  call.ServiceName = "ANY";
  call.Function = "PING";
  EXPECT_EQ(client.Call(call).Result, Variant("PING"));
  // The second call reuses the client's connection, so it also shows that the first exchange left
  // the byte stream at a message boundary.
  call.Function = "AGAIN";
  EXPECT_EQ(client.Call(call).Result, Variant("AGAIN"));
  transport.StopListening();
}

}  // namespace
}  // namespace halvo
