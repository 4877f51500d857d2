/*
 * Runs a TCP server transport against loopback sockets and checks what a client sees and what the
 * server logs. The fixture listens on a port the system picks, a serving callback echoes a
 * received stream behind the peer's location, and helpers frame requests and parse answers.
 * Options, limits and callbacks are set before Start, which also learns the port that Connect
 * uses. The server works on other threads, so some effects are polled for and the captured log
 * lines sit behind a mutex. A few tests open no connection and cover the choice of stream format
 * and the size limits.
 */
#include "transport/tcp_server_transport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "platform/log.h"
#include "transport/size_header.h"
#include "transport/transport_stream_controller.h"

namespace halvo {
namespace {

// Answers each received stream with the remote location, "|" and the stream's bytes, through the
// transport's primitives as the server does.
void EchoExchange(TTolvaCustomServerTransport& transport, TTolvaServerTransportInfo& info) {
  // False means there is no stream to answer, so the callback leaves before any other call,
  // EndReceive included.
  if (!transport.BeginReceive(info)) return;
  TMemoryStream in;
  transport.ReceiveStream(info, in, transport.ReceiveSize(info));
  TMemoryStream out;
  // The prefix goes in before the copy, so "hello" comes back as the location and then "|hello";
  // the count of 0 copies the whole input.
  const std::string prefix = transport.RemoteLocation(info) + "|";
  out.WriteBuffer(prefix.data(), static_cast<int64_t>(prefix.size()));
  out.CopyFrom(in, 0);
  transport.BeginTransmit(info);
  // The size covers prefix and input together and has to leave ahead of the bytes, since the
  // client sizes its buffer from it.
  transport.TransmitSize(info, out.Size());
  transport.TransmitStream(info, out);
  transport.EndTransmit(info);
  transport.EndReceive(info);
}

// Builds a frame with the 21-byte header, in which the size stands as eight hex digits, 00000065
// for 101 bytes, followed by a checksum.
std::string Checked(const std::string& payload) {
  const auto header = EncodeCheckedSizeHeader(static_cast<uint32_t>(payload.size()));
  return std::string(header.begin(), header.end()) + payload;
}

// Waits for a condition that another thread brings about; the bound only keeps a broken build
// from hanging the suite.
template <typename Condition>
bool Eventually(Condition condition) {
  // Up to 1000 looks with 10 ms between them, so it gives up after ten seconds or a little more; a
  // condition that already holds costs no sleep.
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One more look after the last sleep, so a change during that sleep still counts.
  return condition();
}

class TcpTransport : public ::testing::Test {
 protected:
  void SetUp() override {
    transport_.Name = "TestTransport";
    // Port 0 lets the system pick a free port, so test runs side by side do not collide.
    transport_.Bindings = {TTolvaBinding{"127.0.0.1", 0}};
    transport_.VerifyTransfer = true;
    transport_.ServeStream = EchoExchange;
    // The sink runs on whichever thread logs, hence the lock. It holds this fixture's address, so
    // it has to be replaced before the fixture goes.
    previousSink_ = SetLogSink([this](const std::string& line) {
      std::lock_guard<std::mutex> guard(logLock_);
      log_.push_back(line);
    });
  }
  void TearDown() override {
    // Stopping comes first, so lines logged while connections end still reach log_; only then does
    // the earlier sink return.
    transport_.StopListening();
    SetLogSink(previousSink_);
  }

  // Call it after the options are set. The bound port is known only once listening has begun, and
  // Connect reads it from port_.
  void Start() {
    transport_.StartListening();
    port_ = transport_.ListeningPorts().at(0);
  }

  std::unique_ptr<TSocket> Connect() {
    auto socket = TSocket::Connect("127.0.0.1", port_);
    // Bounds the client's reads, so a server that never answers fails the test instead of blocking
    // it.
    socket->SetTimeout(20000);
    return socket;
  }

  // Reads one checked frame; returns its payload.
  static std::string ReadFrame(TSocket& socket) {
    uint8_t header[kCheckedSizeHeaderLength];
    socket.ReadExact(header, sizeof(header));
    // The header alone fixes how many bytes are read, so a frame that follows stays in the socket
    // for the next call.
    std::string payload(DecodeCheckedSizeHeader(header), '\0');
    socket.ReadExact(payload.data(), payload.size());
    return payload;
  }

  // True when the server closed the connection without sending anything more.
  static bool ClosedWithoutAnswer(TSocket& socket) {
    char byte;
    // A close can show as a read of 0 bytes or as ESocketClosed, since TCP may reset a connection
    // that is closed with input still unread. Both count; a single byte of answer makes the result
    // false.
    try {
      return socket.ReadSome(&byte, 1) == 0;
    } catch (const ESocketClosed&) {
      return true;
    }
  }

  bool Logged(const std::string& text) {
    std::lock_guard<std::mutex> guard(logLock_);
    for (const std::string& line : log_) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  TTolvaTCPIPIndyServerTransport transport_;
  uint16_t port_ = 0;
  TLogSink previousSink_;
  std::mutex logLock_;
  std::vector<std::string> log_;
};

TEST_F(TcpTransport, AnswersACheckedFrameWithThePeerLocation) {
  Start();
  auto client = Connect();
  const std::string request = Checked("hello");
  client->WriteAll(request.data(), request.size());
  EXPECT_EQ(ReadFrame(*client), client->LocalLocation() + "|hello");
  // Counted at the end of receiving, which comes after the response left.
  EXPECT_TRUE(Eventually([&] { return transport_.RequestCount() == 1; }));
}

TEST_F(TcpTransport, TwoRequestsBackToBackAreAnsweredInOrder) {
  Start();
  auto client = Connect();
  // One write carries both frames, so the server may find the second in the same read as the first
  // and must keep it for the next exchange.
  const std::string both = Checked("first") + Checked("second");
  client->WriteAll(both.data(), both.size());
  const std::string prefix = client->LocalLocation() + "|";
  EXPECT_EQ(ReadFrame(*client), prefix + "first");
  EXPECT_EQ(ReadFrame(*client), prefix + "second");
}

TEST_F(TcpTransport, PlainSizeFormIsFourBytesLittleEndian) {
  transport_.VerifyTransfer = false;
  Start();
  auto client = Connect();
  // The first four bytes are the size with the lowest byte first, here 3, and no checksum follows.
  const uint8_t request[] = {3, 0, 0, 0, 'a', 'b', 'c'};
  client->WriteAll(request, sizeof(request));
  uint8_t header[4];
  client->ReadExact(header, 4);
  std::string payload(DecodePlainSizeHeader(header), '\0');
  client->ReadExact(payload.data(), payload.size());
  EXPECT_EQ(payload, client->LocalLocation() + "|abc");
}

TEST_F(TcpTransport, ReadUntilDisconnectTakesTheStreamUpToTheClose) {
  transport_.VerifyTransfer = false;
  transport_.TransportStateOptions = {mwtsoReadUntilDisconnect};
  Start();
  auto client = Connect();
  const std::string local = client->LocalLocation();
  client->WriteAll("no header", 9);
  // Closes only the sending side: that marks the end of the request while the answer can still
  // come back. The answer carries its four-byte size even though the request had none.
  client->ShutdownWrite();
  uint8_t header[4];
  client->ReadExact(header, 4);
  std::string payload(DecodePlainSizeHeader(header), '\0');
  client->ReadExact(payload.data(), payload.size());
  EXPECT_EQ(payload, local + "|no header");
}

// A response leaves in one write: the header and the bytes arrive together.
TEST_F(TcpTransport, ResponseIsFlushedOnce) {
  Start();
  auto client = Connect();
  const std::string request = Checked(std::string(1000, 'x'));
  client->WriteAll(request.data(), request.size());
  ASSERT_EQ(client->WaitReadable(0), TSocketWait::swReadable);
  std::string response = ReadFrame(*client);
  // The payload is the location, one byte for "|" and the 1000 echoed bytes.
  EXPECT_EQ(response.size(), client->LocalLocation().size() + 1 + 1000);
}

struct BadInput {
  const char* name;
  std::string bytes;   // what the client sends before it stops
  bool closeAfter;     // the client closes its side after sending
  const char* reason;  // what the log says ended the connection
};

class TcpTransportBadInput : public TcpTransport, public ::testing::WithParamInterface<BadInput> {};

// Each ends its own connection only: no answer comes, and a new connection is served as usual.
TEST_P(TcpTransportBadInput, EndsThatConnectionOnly) {
  // The 200 ms end the stall cases, and the cap of 1000 bytes puts the 1001-byte case just over
  // the edge.
  transport_.ReadTimeout = 200;
  transport_.Params().Add("MAXTRANSPORTSTREAMSIZE=1000");
  Start();
  // In the stall cases it stays silent for longer than the read time-out and must still be served
  // below, so that time-out may run only within a frame that has begun.
  auto idle = Connect();  // an innocent connection open the whole time
  {
    auto client = Connect();
    client->WriteAll(GetParam().bytes.data(), GetParam().bytes.size());
    if (GetParam().closeAfter) client->ShutdownWrite();
    EXPECT_TRUE(ClosedWithoutAnswer(*client));
  }
  // Polled, as the client may see the close before the line reaches the log.
  EXPECT_TRUE(Eventually([&] { return Logged(GetParam().reason); })) << GetParam().reason;
  const std::string request = Checked("still there");
  idle->WriteAll(request.data(), request.size());
  EXPECT_EQ(ReadFrame(*idle), idle->LocalLocation() + "|still there");
  auto fresh = Connect();
  fresh->WriteAll(request.data(), request.size());
  EXPECT_EQ(ReadFrame(*fresh), fresh->LocalLocation() + "|still there");
  // The idle and the fresh connection remain; the bad one must have left the count.
  EXPECT_TRUE(Eventually([&] { return transport_.ConnectionCount() == 2; }));
}

// The reasons follow from the 21-byte header. Cutting a 121-byte frame at 50 leaves 29 of its 100
// payload bytes, and "TOLVA X000" is 10 of the 21 header bytes. The HTTP text has 27 bytes, so it
// fails on its content and not for being short. The same 50 bytes give "closed after" when the
// client shuts its side and "within 200 ms" when it just stops.
INSTANTIATE_TEST_SUITE_P(
    Cases, TcpTransportBadInput,
    ::testing::Values(
        BadInput{"BadHeader", "GET / HTTP/1.0\r\nHost: x\r\n\r\n", false, "Invalid data"},
        BadInput{"ChecksumMismatch", std::string("TOLVA X00000065 X1C\n\r") + std::string(101, 'a'), false,
                 "Invalid data"},
        BadInput{"SizeAboveMaximum", Checked(std::string(1001, 'a')), false, "Transportstream size out of bounds."},
        BadInput{"HugeDeclaredSize", "TOLVA XFFFFFFFF X18\n\r", false, "Transportstream size out of bounds."},
        BadInput{"TruncatedStream", Checked(std::string(100, 'a')).substr(0, 50), true, "closed after 29 of 100"},
        BadInput{"TruncatedHeader", "TOLVA X000", true, "closed after 10 of 21"},
        BadInput{"StallsMidFrame", Checked(std::string(100, 'a')).substr(0, 50), false, "within 200 ms"},
        BadInput{"StallsInTheHeader", "TOLVA X0000", false, "within 200 ms"}),
    [](const ::testing::TestParamInfo<BadInput>& info) { return info.param.name; });

TEST_F(TcpTransport, ADeclaredSizeIsNotAllocatedBeforeItsBytesArrive) {
  transport_.MaxStreamSize = 0;  // no limit at all: only the bytes that arrive cost memory
  transport_.ReadTimeout = 200;
  Start();
  auto client = Connect();
  // Declares 4294967280 bytes, of which three arrive, so a buffer sized from the header would show
  // at once.
  const auto header = EncodeCheckedSizeHeader(0xFFFFFFF0u);
  client->WriteAll(header.data(), header.size());
  client->WriteAll("abc", 3);
  EXPECT_TRUE(ClosedWithoutAnswer(*client));  // the read time-out ends it; ASan sees no 4 GiB allocation
}

TEST_F(TcpTransport, AThousandGarbageConnectionsLeaveItServing) {
  Start();
  // These 23 bytes fill a whole 21-byte header, so the server can refuse them without waiting for
  // more.
  const std::string garbage = "this is no frame at all";
  for (int i = 0; i < 1000; ++i) {
    auto client = Connect();
    client->WriteAll(garbage.data(), garbage.size());
    ASSERT_TRUE(ClosedWithoutAnswer(*client)) << "connection " << i;
  }
  EXPECT_TRUE(Eventually([&] { return transport_.ConnectionCount() == 0; }));
  auto client = Connect();
  const std::string request = Checked("after");
  client->WriteAll(request.data(), request.size());
  EXPECT_EQ(ReadFrame(*client), client->LocalLocation() + "|after");
}

TEST_F(TcpTransport, ConnectionsBeyondTheLimitAreRefusedWithALogLine) {
  transport_.MaxConnections = 2;
  Start();
  const std::string request = Checked("x");
  auto first = Connect();
  auto second = Connect();
  // A full exchange on both proves that the server has admitted them. A successful connect alone
  // does not, because the system completes it before the server accepts.
  for (auto* c : {first.get(), second.get()}) {
    c->WriteAll(request.data(), request.size());
    ReadFrame(*c);
  }
  auto third = Connect();
  // The third client connects at the TCP level too; the refusal shows as a close without an
  // answer.
  EXPECT_TRUE(ClosedWithoutAnswer(*third));
  // Looked up without polling, so the line has to be in the log before the client can see the
  // close.
  EXPECT_TRUE(Logged("refused a connection from 127.0.0.1:"));
  first.reset();
  // The server notices the close on its own thread. Connecting before the count drops could find
  // both places still taken.
  EXPECT_TRUE(Eventually([&] { return transport_.ConnectionCount() == 1; }));
  auto fourth = Connect();
  fourth->WriteAll(request.data(), request.size());
  EXPECT_EQ(ReadFrame(*fourth), fourth->LocalLocation() + "|x");
}

TEST_F(TcpTransport, StopClosesIdleConnectionsAndFinishesBusyOnes) {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Holds its exchange open between receiving and answering until the test releases it. It may run
  // once only, since a second set_value on the same promise throws.
  transport_.ServeStream = [&](TTolvaCustomServerTransport& t, TTolvaServerTransportInfo& info) {
    TMemoryStream in;
    t.ReceiveStream(info, in, t.ReceiveSize(info));
    entered.set_value();
    released.wait();
    t.BeginTransmit(info);
    t.TransmitSize(info, in.Size());
    t.TransmitStream(info, in);
    t.EndTransmit(info);
    t.EndReceive(info);
  };
  Start();
  auto idle = Connect();
  auto busy = Connect();
  const std::string request = Checked("in flight");
  busy->WriteAll(request.data(), request.size());
  // Waits until the request is inside the callback, so the stop below meets one busy and one idle
  // connection.
  entered.get_future().wait();

  // Runs on its own thread because StopListening waits for the busy exchange, which this thread
  // has yet to release.
  std::thread stopper([&] { transport_.StopListening(); });
  EXPECT_TRUE(ClosedWithoutAnswer(*idle));
  // New connections must be refused while the busy one is still being finished, not just after the
  // stop has returned.
  EXPECT_THROW(TSocket::Connect("127.0.0.1", port_), ESocketError);
  release.set_value();
  EXPECT_EQ(ReadFrame(*busy), "in flight");
  // The answer is delivered in full first, and then the busy connection is closed as well.
  EXPECT_TRUE(ClosedWithoutAnswer(*busy));
  // The join has to come before the count is read and before the promises captured by the callback
  // go out of scope.
  stopper.join();
  EXPECT_EQ(transport_.ConnectionCount(), 0);
}

TEST_F(TcpTransport, ListensAgainAfterAStop) {
  Start();
  transport_.StopListening();
  // Names the port just used instead of 0, so the second start shows that the stop gave that very
  // port back.
  transport_.Bindings = {TTolvaBinding{"127.0.0.1", port_}};
  Start();
  auto client = Connect();
  const std::string request = Checked("again");
  client->WriteAll(request.data(), request.size());
  EXPECT_EQ(ReadFrame(*client), client->LocalLocation() + "|again");
}

TEST_F(TcpTransport, ATakenPortFailsWithItsNumberAndBindsNothing) {
  TListeningSocket taken("127.0.0.1", 0);
  TListeningSocket free("127.0.0.1", 0);
  const uint16_t freePort = free.Port();
  // Closing frees this port for the first binding, while taken stays open and makes the second
  // fail. The failure thus comes after one bind has succeeded.
  free.Close();
  transport_.Bindings = {TTolvaBinding{"127.0.0.1", freePort}, TTolvaBinding{"127.0.0.1", taken.Port()}};
  try {
    transport_.StartListening();
    FAIL() << "bound a taken port";
  } catch (const ESocketError& e) {
    EXPECT_NE(std::string(e.what()).find(":" + std::to_string(taken.Port())), std::string::npos) << e.what();
  }
  EXPECT_FALSE(transport_.IsListening());
  // The first port can be bound again only if the failed start released it.
  EXPECT_NO_THROW(TListeningSocket("127.0.0.1", freePort));
}

TEST_F(TcpTransport, ConnectAndDisconnectEventsFrameEachConnection) {
  std::atomic<int> connected{0};
  std::atomic<int> disconnected{0};
  transport_.OnConnected = [&](TTolvaCustomTransport&, TTolvaCustomTransportInfo&) { ++connected; };
  transport_.OnDisconnected = [&](TTolvaCustomTransport&, TTolvaCustomTransportInfo&) { ++disconnected; };
  Start();
  for (int i = 0; i < 3; ++i) {
    auto client = Connect();
    const std::string request = Checked("x");
    client->WriteAll(request.data(), request.size());
    ReadFrame(*client);
  }
  // Disconnects are waited for first; all three connections have then been announced, so connected
  // can be compared without polling.
  EXPECT_TRUE(Eventually([&] { return disconnected == 3; }));
  EXPECT_EQ(connected, 3);
}

TEST_F(TcpTransport, IdleEventFiresAfterAQuietInterval) {
  std::promise<void> fired;
  std::atomic<bool> once{false};
  transport_.OnIdle = [&](TTolvaCustomTransport&) {
    // The event may come more than once, and a second set_value would throw on the event's thread.
    if (!once.exchange(true)) fired.set_value();
  };
  transport_.SetIdleInterval(1);
  EXPECT_EQ(fired.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

// A format that only clients may use.
class TClientOnlyController : public TTolvaCustomTransportStreamController {
 public:
  std::string Identifier() const override { return "CLIENTONLY"; }
  bool ClientAllowed() const override { return true; }
};

TEST(TransportStreamFormat, MustBeRegisteredAndFitTheTransport) {
  TTolvaTCPIPIndyServerTransport transport;
  EXPECT_EQ(transport.StreamFormat(), "STANDARD");
  try {
    transport.SetStreamFormat("nosuch");
    FAIL() << "an unregistered format was taken";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Transport stream format nosuch not registered for Tolva.");
  }
  // The registry is given a pointer to this controller, so it is static and outlives the
  // registration.
  static const TClientOnlyController clientOnly;
  TTolvaRegisteredTransportStreamList::Instance().Register("ClientOnly", &clientOnly);
  try {
    // Lookup ignores case, and the message repeats the name as the caller wrote it, not as it was
    // registered.
    transport.SetStreamFormat("clientonly");
    FAIL() << "a client-only format was taken by a server transport";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Transport stream format clientonly is not compatible with the transport type.");
  }
  TTolvaRegisteredTransportStreamList::Instance().Unregister("ClientOnly");
  // Both refused names must leave the earlier format in place.
  EXPECT_EQ(transport.StreamFormat(), "STANDARD");
  transport.SetStreamFormat("standard");
  EXPECT_EQ(transport.StreamFormat(), "STANDARD");
}

// Two limits apply, the parameter and MaxStreamSize, and 0 means no limit in either. With 1000 and
// 64 MiB the result is 1000; with 0 and 64 MiB it is 64 MiB; only 0 and 0 give 0. A parameter that
// is not a number reads as 0.
TEST(TransportParams, ReceiveLimitIsTheSmallerLimit) {
  TTolvaTCPIPIndyServerTransport transport;
  EXPECT_EQ(transport.MaxTransportStreamSize(), 0);
  EXPECT_EQ(transport.ReceiveLimit(), 64 * 1024 * 1024);
  transport.Params().Add("MAXTRANSPORTSTREAMSIZE=1000");
  EXPECT_EQ(transport.MaxTransportStreamSize(), 1000);
  EXPECT_EQ(transport.ReceiveLimit(), 1000);
  transport.Params().SetValues("MAXTRANSPORTSTREAMSIZE", "0");
  EXPECT_EQ(transport.ReceiveLimit(), 64 * 1024 * 1024);
  transport.MaxStreamSize = 0;
  EXPECT_EQ(transport.ReceiveLimit(), 0);
  transport.Params().SetValues("MAXTRANSPORTSTREAMSIZE", "not a number");
  EXPECT_EQ(transport.MaxTransportStreamSize(), 0);
  EXPECT_EQ(transport.ReceiveLimit(), 0);
}

TEST_F(TcpTransport, AStreamReadUpToTheCloseIsHeldToTheCap) {
  transport_.VerifyTransfer = false;
  transport_.TransportStateOptions = {mwtsoReadUntilDisconnect};
  transport_.MaxStreamSize = 100;
  Start();
  auto client = Connect();
  // No size is declared in this mode, so the cap of 100 can only be applied to the bytes as they
  // arrive; the 101st breaks it.
  const std::string big(101, 'b');
  client->WriteAll(big.data(), big.size());
  client->ShutdownWrite();
  EXPECT_TRUE(ClosedWithoutAnswer(*client));
}

}  // namespace
}  // namespace halvo
