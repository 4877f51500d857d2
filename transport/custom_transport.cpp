/*
 * Supplies what transports share: settings, size limits, an idle timer and default primitives for
 * derived classes to override. The timer's thread starts in the constructor and runs until
 * StopIdleThread. The atomics idleInterval_ and lastActivity_ carry the timing between it and the
 * callers: EndReceive and EndTransmit stamp the activity time, and the idle loop compares it with
 * the clock.
 */
#include "transport/custom_transport.h"

#include "transport/transport_stream_controller.h"

#include <algorithm>
#include <cctype>
#include <chrono>

namespace halvo {

namespace {

constexpr int kNotImplemented = 0x4000004;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

TTolvaCustomTransport::TTolvaCustomTransport() {
  // The size limit is parsed when the list changes and cached in an atomic, so ReceiveLimit does
  // no text parsing.
  params_.OnChange = [this] { ParamsChanged(); };
  // The members that the loop reads are constructed before this body runs. idleInterval_ starts at
  // -1, so no idle event fires until SetIdleInterval sets a positive value.
  idleThread_ = std::make_unique<TThread>([this](TThread& thread) { IdleLoop(thread); });
}

TTolvaCustomTransport::~TTolvaCustomTransport() { StopIdleThread(); }

// Resetting an empty pointer does nothing, so a derived destructor can call this first and the
// base destructor can repeat it.
void TTolvaCustomTransport::StopIdleThread() { idleThread_.reset(); }

void TTolvaCustomTransport::SetStreamFormat(const std::string& name) {
  std::string upper = name;
  // The parameter is unsigned char because std::toupper is undefined for negative values other
  // than EOF.
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  const TTolvaCustomTransportStreamController* controller = TTolvaRegisteredTransportStreamList::Instance().Find(upper);
  if (!controller) throw Exception("Transport stream format " + name + " not registered for Tolva.");
  // The virtual call selects which permission applies, so a format may be open to clients and
  // closed to servers, or the reverse.
  if (IsServerTransport() ? !controller->ServerAllowed() : !controller->ClientAllowed()) {
    throw Exception("Transport stream format " + name + " is not compatible with the transport type.");
  }
  streamFormat_ = upper;
}

void TTolvaCustomTransport::ParamsChanged() {
  const std::string text = params_.Values("MAXTRANSPORTSTREAMSIZE");
  int64_t value = 0;
  try {
    value = text.empty() ? 0 : std::stoll(text);
  } catch (const std::exception&) {
    value = 0;  // a value that is not a number sets no limit, as an absent one
  }
  // A negative value sets no limit, just like 0.
  paramMaxSize_ = std::max<int64_t>(value, 0);
}

int64_t TTolvaCustomTransport::ReceiveLimit() const {
  // Both atomics are read once, so the tests and the minimum work on the same values. With
  // 67108864 and 1000 the result is 1000; with 0 and 1000 it is also 1000.
  const int64_t own = MaxStreamSize;
  const int64_t param = paramMaxSize_;
  if (own <= 0) return param;
  if (param <= 0) return own;
  return std::min(own, param);
}

void TTolvaCustomTransport::SetIdleInterval(int seconds) {
  idleInterval_ = seconds;
  // Wakes the loop so that it picks up the new interval at once instead of finishing a wait based
  // on the old one.
  if (idleThread_) idleThread_->Wake();
}

void TTolvaCustomTransport::Touch() { lastActivity_ = NowMs(); }

void TTolvaCustomTransport::IdleLoop(TThread& thread) {
  for (;;) {
    // One copy per round keeps the wait and the comparison below on the same interval.
    const int interval = idleInterval_;
    const TThreadWaitResult result = thread.Wait(interval > 0 ? int64_t{interval} * 1000 : 0);
    if (result == TThreadWaitResult::twTerminated) return;
    // A wake-up by SetIdleInterval is not an elapsed wait and fires nothing. With an interval of
    // 60 and the last activity 10 seconds into the wait, the first check sees 50 seconds and stays
    // quiet; the next sees 110 and fires.
    if (result == TThreadWaitResult::twElapsed && interval > 0 && NowMs() - lastActivity_ > int64_t{interval} * 1000) {
      FireIdle();
    }
  }
}

void TTolvaCustomTransport::FireIdle() {
  if (OnIdle) OnIdle(*this);
}

bool TTolvaCustomTransport::IsSerializedTransport() const {
  throw ETolvaException(kNotImplemented, "IsSerializedTransport is not implmented");
}

bool TTolvaCustomTransport::IsConnectionlessTransport() const {
  throw ETolvaException(kNotImplemented, "IsConnectionlessTransport is not implmented");
}

bool TTolvaCustomTransport::BeginReceive(TTolvaCustomTransportInfo&) { return true; }

std::string TTolvaCustomTransport::RemoteLocation(TTolvaCustomTransportInfo&) { return ""; }

// The same -1 tells ReceiveStream to read up to the peer's close.
int64_t TTolvaCustomTransport::ReceiveSize(TTolvaCustomTransportInfo&) { return -1; }

void TTolvaCustomTransport::ReceiveStream(TTolvaCustomTransportInfo&, TStream&, int64_t) {
  throw ETolvaException(kNotImplemented, "ReceiveStream not implemented in transport.");
}

std::vector<uint8_t> TTolvaCustomTransport::ReceiveBuffer(TTolvaCustomTransportInfo&, int64_t) {
  throw ETolvaException(kNotImplemented, "ReceiveBuffer not implemented in transport.");
}

int64_t TTolvaCustomTransport::BytesAvailable(TTolvaCustomTransportInfo&) { return 0; }

std::vector<uint8_t> TTolvaCustomTransport::PeekBuffer(TTolvaCustomTransportInfo&, int64_t) {
  throw ETolvaException(kNotImplemented, "PeekBuffer not implemented in transport.");
}

void TTolvaCustomTransport::EndReceive(TTolvaCustomTransportInfo& info) {
  // Other kinds of info make the cast yield null, and their connection is left open.
  auto* server = dynamic_cast<TTolvaServerTransportInfo*>(&info);
  if (server && server->CloseConnectionAfterReceive) Disconnect(info);
  Touch();
}

void TTolvaCustomTransport::BeginTransmit(TTolvaCustomTransportInfo&) {}

void TTolvaCustomTransport::TransmitSize(TTolvaCustomTransportInfo&, int64_t) {}

void TTolvaCustomTransport::TransmitStream(TTolvaCustomTransportInfo&, TStream&) {
  throw ETolvaException(kNotImplemented, "TransmitStream not implemented in transport.");
}

void TTolvaCustomTransport::TransmitBuffer(TTolvaCustomTransportInfo&, const std::vector<uint8_t>&) {
  throw ETolvaException(kNotImplemented, "TransmitBuffer not implemented in transport.");
}

void TTolvaCustomTransport::EndTransmit(TTolvaCustomTransportInfo& info) {
  auto* server = dynamic_cast<TTolvaServerTransportInfo*>(&info);
  if (server && server->CloseConnectionAfterTransmit) Disconnect(info);
  Touch();
}

void TTolvaCustomTransport::Disconnect(TTolvaCustomTransportInfo&) {}

void TTolvaCustomServerTransport::EndReceive(TTolvaCustomTransportInfo& info) {
  // Counted before the base call, so a request stays counted even if disconnecting throws.
  ++requests_;
  TTolvaCustomTransport::EndReceive(info);
}

}  // namespace halvo
