/*
 * Exercises the blocking sockets over real loopback connections. Port 0 lets the system choose a
 * free port, which Port() then reports to the connecting side. The fixture supplies one connected
 * client and server for the data, timeout, stop and close cases, while the listener and connect
 * tests build their own. Failures are told apart by exception type: closed, timed out, stopped, or
 * a general socket error.
 */
#include "platform/socket.h"

#include <gtest/gtest.h>

#include <numeric>
#include <thread>
#include <vector>

namespace halvo {
namespace {

// A listener on a free loopback port and one accepted connection to it.
class SocketPair : public ::testing::Test {
 protected:
  // The order matters: the client needs the listener's port, and the connection waits in the
  // system's queue until Accept takes it, so one thread is enough. If the assertion fails,
  // GoogleTest does not run the test body.
  void SetUp() override {
    listener_ = std::make_unique<TListeningSocket>("127.0.0.1", 0);
    client_ = TSocket::Connect("127.0.0.1", listener_->Port());
    server_ = listener_->Accept(stop_);
    ASSERT_NE(server_, nullptr);
  }

  // Declared first and so destroyed last, after server_, which may hold a pointer to it from
  // SetStop.
  TSocketStop stop_;
  std::unique_ptr<TListeningSocket> listener_;
  std::unique_ptr<TSocket> client_;
  std::unique_ptr<TSocket> server_;
};

TEST_F(SocketPair, ExactReadsCarryBytesBothWays) {
  client_->WriteAll("hello", 5);
  char in[5];
  server_->ReadExact(in, 5);
  EXPECT_EQ(std::string(in, 5), "hello");
  server_->WriteAll("ok", 2);
  char back[2];
  client_->ReadExact(back, 2);
  EXPECT_EQ(std::string(back, 2), "ok");
}

TEST_F(SocketPair, LocationsAreAddressColonPort) {
  EXPECT_EQ(server_->PeerLocation(), client_->LocalLocation());
  EXPECT_EQ(client_->PeerLocation(), "127.0.0.1:" + std::to_string(listener_->Port()));
  EXPECT_EQ(server_->PeerLocation().rfind("127.0.0.1:", 0), 0u);
}

TEST_F(SocketPair, LargeWriteArrivesWhole) {
  std::vector<uint8_t> out(8 * 1024 * 1024);
  // The stored bytes wrap from 255 to 0, giving a repeating pattern that shows lost or shifted
  // data.
  std::iota(out.begin(), out.end(), 0);
  std::vector<uint8_t> in(out.size());
  // The reader needs its own thread: 8 MiB can exceed what the socket buffers hold, and WriteAll
  // would then wait for someone to drain them.
  std::thread reader([&] { server_->ReadExact(in.data(), in.size()); });
  client_->WriteAll(out.data(), out.size());
  reader.join();
  EXPECT_EQ(in, out);
}

TEST_F(SocketPair, PeerCloseMidReadRaisesClosed) {
  // Three of the ten wanted bytes arrive before the end, and a partial ReadExact is an error, not
  // a short count.
  client_->WriteAll("abc", 3);
  client_->Close();
  char in[10];
  EXPECT_THROW(server_->ReadExact(in, 10), ESocketClosed);
}

TEST_F(SocketPair, ReadUntilCloseTakesEverything) {
  client_->WriteAll("first,", 6);
  client_->WriteAll("second", 6);
  client_->Shutdown();
  TMemoryStream dest;
  // A limit of 0 does not cap the read: all 12 bytes arrive.
  server_->ReadUntilClose(dest, 0);
  EXPECT_EQ(dest.ToString(), "first,second");
}

TEST_F(SocketPair, ReadUntilCloseStopsAtTheLimit) {
  std::vector<uint8_t> out(1000, 7);
  client_->WriteAll(out.data(), out.size());
  client_->Shutdown();
  TMemoryStream dest;
  // 1000 bytes are one more than the limit; the overrun raises, and dest may hold no more than the
  // 999 allowed.
  EXPECT_THROW(server_->ReadUntilClose(dest, 999), ESocketError);
  EXPECT_LE(dest.Size(), 999);
}

TEST_F(SocketPair, SilentPeerTimesOut) {
  server_->SetTimeout(50);
  char in[1];
  EXPECT_THROW(server_->ReadExact(in, 1), ESocketTimeout);
}

TEST_F(SocketPair, StopCutsABlockedRead) {
  server_->SetStop(&stop_);
  // The signal may come before or during the read, and both must end it. It also stays set, as the
  // wait after the join still reports swStopped.
  std::thread stopper([&] { stop_.Signal(); });
  char in[1];
  EXPECT_THROW(server_->ReadExact(in, 1), ESocketStopped);
  stopper.join();
  EXPECT_EQ(server_->WaitReadable(0), TSocketWait::swStopped);
}

TEST_F(SocketPair, PeerClosedSeesTheClose) {
  EXPECT_FALSE(server_->PeerClosed());
  client_->WriteAll("x", 1);
  EXPECT_EQ(server_->WaitReadable(0), TSocketWait::swReadable);
  EXPECT_FALSE(server_->PeerClosed());  // a byte is still waiting
  EXPECT_GE(server_->BytesBuffered(), 1u);
  char in;
  server_->ReadExact(&in, 1);
  client_->Close();
  // A close also counts as readable; what tells it from data is that the next read returns 0
  // bytes.
  EXPECT_EQ(server_->WaitReadable(0), TSocketWait::swReadable);
  EXPECT_TRUE(server_->PeerClosed());
  EXPECT_EQ(server_->ReadSome(&in, 1), 0u);
}

TEST_F(SocketPair, WriteToAClosedPeerRaises) {
  server_->Close();
  std::vector<uint8_t> out(1024 * 1024, 1);
  // The first writes may still be buffered locally; the reset shows by the second or later call.
  EXPECT_THROW(
      for (int i = 0; i < 64; ++i) client_->WriteAll(out.data(), out.size()), ESocketError);
}

TEST(Listener, StopEndsAWaitingAccept) {
  TListeningSocket listener("127.0.0.1", 0);
  TSocketStop stop;
  std::thread stopper([&] { stop.Signal(); });
  EXPECT_EQ(listener.Accept(stop), nullptr);
  stopper.join();
}

TEST(Listener, ATakenPortIsNamedInTheError) {
  TListeningSocket first("127.0.0.1", 0);
  const std::string port = std::to_string(first.Port());
  try {
    TListeningSocket second("127.0.0.1", first.Port());
    FAIL() << "a second listener bound a port that is in use";
  } catch (const ESocketError& e) {
    EXPECT_NE(std::string(e.what()).find("127.0.0.1:" + port), std::string::npos) << e.what();
  }
}

TEST(Listener, BadAddressIsRefused) {
  EXPECT_THROW(TListeningSocket("999.1.1.1", 0), ESocketError);
  EXPECT_THROW(TListeningSocket("localhost", 0), ESocketError);
}

// The server side closes first, which leaves its end in TIME_WAIT; without address reuse the
// port could not be bound again until that passes.
TEST(Listener, PortCanBeBoundAgainAfterAServerSideClose) {
  uint16_t port;
  {
    TListeningSocket listener("127.0.0.1", 0);
    port = listener.Port();
    TSocketStop stop;
    auto client = TSocket::Connect("127.0.0.1", port);
    auto served = listener.Accept(stop);
    ASSERT_NE(served, nullptr);
    served->WriteAll("bye", 3);
    served->Close();
    char in[3];
    client->ReadExact(in, 3);
    char rest;
    // Reading 0 bytes shows that the server's close has reached the client while the client's own
    // end is still open.
    EXPECT_EQ(client->ReadSome(&rest, 1), 0u);
  }
  EXPECT_NO_THROW(TListeningSocket("127.0.0.1", port));
}

TEST(Connect, RefusedConnectionNamesTheTarget) {
  uint16_t port;
  {
    TListeningSocket listener("127.0.0.1", 0);
    // Leaving the block destroys the listener, so the port was valid a moment ago but this test no
    // longer listens on it.
    port = listener.Port();
  }
  try {
    TSocket::Connect("127.0.0.1", port);
    FAIL() << "connected to a closed port";
  } catch (const ESocketError& e) {
    EXPECT_NE(std::string(e.what()).find(std::to_string(port)), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace halvo
