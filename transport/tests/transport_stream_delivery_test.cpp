/*
 * Checks how a message stream passes through a transport, with the network replaced by byte
 * vectors. Deliver hands the size and bytes to the scripted transport, which records them; a test
 * can feed the same bytes back and let Fetch fill a second stream. The fixture's transport and
 * info are shared by the streams it makes, so parameters and events are set on that transport
 * before the call that should notice them.
 */
#include <gtest/gtest.h>

#include "transport/custom_transport.h"
#include "transport/standard_transport_stream.h"
#include "transport/tolva_exception.h"

namespace halvo {
namespace {

// A transport that hands out prepared bytes and records what is sent.
class TScriptedTransport : public TTolvaCustomTransport {
 public:
  // Stops the thread while this class's part of the object still exists; by the time the base
  // destructor runs, the overrides and vectors are gone.
  ~TScriptedTransport() override { StopIdleThread(); }
  int64_t ReceiveSize(TTolvaCustomTransportInfo&) override { return declared; }
  void ReceiveStream(TTolvaCustomTransportInfo&, TStream& dest, int64_t count) override {
    // A negative count asks for everything prepared. A positive one must not exceed incoming,
    // because it is used as given.
    const int64_t n = count < 0 ? static_cast<int64_t>(incoming.size()) : count;
    dest.WriteBuffer(incoming.data(), n);
  }
  void TransmitSize(TTolvaCustomTransportInfo&, int64_t size) override { sent_size = size; }
  void TransmitStream(TTolvaCustomTransportInfo&, TStream& source) override {
    // Records from the current position to the end, so a stream left partly read would show up as
    // missing bytes.
    sent.resize(static_cast<size_t>(source.Size() - source.Position()));
    source.ReadBuffer(sent.data(), static_cast<int64_t>(sent.size()));
  }

  std::vector<uint8_t> incoming;
  int64_t declared = 0;
  // Starts at a value that neither an empty stream nor a size of -1 would leave, so a missing
  // TransmitSize call stays visible.
  int64_t sent_size = -2;
  std::vector<uint8_t> sent;
};

class Delivery : public ::testing::Test {
 protected:
  // The stream gets pointers to the fixture's members, so it may not outlive the test.
  std::unique_ptr<TTolvaCustomTransportStream> Stream(int kind) {
    return StandardTransportStreamController().NewStream(kind, &transport, &info);
  }
  TScriptedTransport transport;
  TTolvaServerTransportInfo info;
};

TEST_F(Delivery, DeliveredBytesAreFetchedBackIntoARequest) {
  auto out = Stream(mwmtRequest);
  auto& request = static_cast<TTolvaCustomRequestTransportStream&>(*out);
  request.ServiceName = "TOLVA_INVENTORY";
  request.Function = "LIST";
  request.EnsureStreamState(8);
  int sends = 0;
  transport.OnSend = [&](TTolvaCustomTransport&, TTolvaCustomTransportInfo&, TTolvaCustomTransportStream&) { ++sends; };
  request.Deliver(info);
  EXPECT_EQ(sends, 1);
  EXPECT_EQ(request.DeliveryCount(), 1);
  EXPECT_EQ(transport.sent_size, 101);
  EXPECT_EQ(transport.sent, request.DataStream().Bytes());

  // What was sent becomes what is received, with the declared size equal to the byte count, as
  // Fetch relies on it.
  transport.incoming = transport.sent;
  transport.declared = static_cast<int64_t>(transport.sent.size());
  TTolvaCustomTransportStream* received = nullptr;
  transport.OnReceive = [&](TTolvaCustomTransport&, TTolvaCustomTransportInfo&, TTolvaCustomTransportStream& s) {
    received = &s;
  };
  auto in = Stream(mwmtRequest);
  // Leftover content must be replaced by Fetch; if it were kept, the comparison with the sent
  // bytes would fail.
  in->DataStream().WriteBuffer("old", 3);
  in->Fetch(info);
  EXPECT_EQ(received, in.get());
  EXPECT_EQ(in->HopCount, 1);
  EXPECT_EQ(in->DataStream().Bytes(), transport.sent);
  // The message has to be opened and its header read before Function holds anything.
  in->FirstMessage();
  in->EnsureUnstreamState(7);
  EXPECT_EQ(static_cast<TTolvaCustomRequestTransportStream&>(*in).Function, "LIST");
}

TEST_F(Delivery, DeclaredSizeOutsideTheTransportMaximumIsRefused) {
  transport.Params().Add("MAXTRANSPORTSTREAMSIZE=100");
  // With a maximum of 100, 101 is the first size too large and -1 lies below the range. The 200
  // prepared bytes could satisfy a read of 101, so the empty data stream shows that the refusal
  // came before receiving.
  for (int64_t declared : {int64_t{101}, int64_t{-1}}) {
    transport.declared = declared;
    transport.incoming.assign(200, 0);
    auto in = Stream(mwmtRequest);
    try {
      in->Fetch(info);
      ADD_FAILURE() << declared;
    } catch (const ETolvaException& e) {
      EXPECT_EQ(e.Code(), 0x4001011);
      EXPECT_STREQ(e.what(), "Transportstream size out of bounds.");
    }
    EXPECT_EQ(in->DataStream().Size(), 0);
  }
}

TEST_F(Delivery, StreamsTakeTheTransportParametersWithoutTheirLimits) {
  // The parameter text reaches the new stream's Params, but the formatter's string limit stays 0
  // and the 1 is not applied to it. The RAW setting does take effect. Both are set before the
  // stream is made.
  transport.Params().Add("MAXSTRINGSIZE=1");
  transport.Params().Add("TOLVA_STANDARDTRANSPORTSTREAM_FORMAT=RAW");
  transport.StringConversion = mwscLocale;
  auto s = Stream(mwmtResponse);
  EXPECT_EQ(s->Params.Values("MAXSTRINGSIZE"), "1");
  EXPECT_EQ(s->Formatter().Limits.MaxStringSize, 0);
  EXPECT_EQ(s->Formatter().StringConversion, mwscLocale);
  EXPECT_TRUE(static_cast<TTolvaStandardTransportStreamFormatter&>(s->Formatter()).RawFloats());
  EXPECT_EQ(s->Transport, &transport);
  EXPECT_EQ(s->Info, &info);
}

}  // namespace
}  // namespace halvo
