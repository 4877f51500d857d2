/*
 * Drives a transport stream through its write and read states and moves its bytes over a
 * transport. EnsureStreamState and EnsureUnstreamState run the virtual steps in order on the
 * shared data stream, and the formatter, when it is a memory formatter, works on that same buffer.
 * Fetch fills the buffer and resets both states, after which reading can begin; Deliver sends what
 * the write steps left there. The attached stream is kept apart, either borrowed or owned.
 */
#include "transport/transport_stream.h"

#include "platform/guid.h"
#include "transport/custom_transport.h"
#include "transport/tolva_exception.h"
#include "transport/transport_stream_controller.h"

namespace halvo {

// The controller is held by reference and must outlive the stream. MessageID stays empty when no
// GUID can be made.
TTolvaCustomTransportStream::TTolvaCustomTransportStream(const TTolvaCustomTransportStreamController& controller)
    : Identifier(controller.Identifier()),
      Version(controller.Version()),
      SubjectVersion(static_cast<uint16_t>(controller.SubjectVersion())),
      controller_(controller),
      formatter_(controller.CreateFormatter()),
      helper_(controller.CreateHelper()) {
  if (auto guid = TGuid::TryCreate()) MessageID = guid->ToHexDigits();
  if (auto* memory = dynamic_cast<TTolvaCustomMemoryStreamFormatter*>(formatter_.get())) {
    memory->SetStream(&data_);
  }
}

TTolvaCustomTransportStream::~TTolvaCustomTransportStream() = default;

// Runs the steps after the current state up to target; a target already reached does nothing. With
// the state set back to 2, a target of 4 runs only steps 3 and 4, which adds another message
// without clearing the data stream.
void TTolvaCustomTransportStream::EnsureStreamState(int target) {
  while (stream_state_ < target && stream_state_ < 8) {
    const int next = stream_state_ + 1;
    switch (next) {
      case 1: WriteEnvelopeStart(); break;
      case 2: WriteMessageHeader(); break;
      case 3: WriteHeader(); break;
      case 4: WriteBody(); break;
      case 5: WriteEnvelopeEnd(); break;
      case 6:
        // Compression comes before encryption because encrypted bytes hardly compress. Read step 3
        // undoes the three in the opposite order.
        EncodeData();
        if (Compression) Compression->Compress(data_);
        if (Crypt) Crypt->Encrypt(data_);
        break;
      case 7: Signing(); break;
      case 8: data_.SetPosition(0); break;
    }
    // Set only after the step has finished, so a step that throws is run again by the next call.
    stream_state_ = next;
  }
}

void TTolvaCustomTransportStream::EnsureUnstreamState(int target) {
  while (unstream_state_ < target && unstream_state_ < 7) {
    const int next = unstream_state_ + 1;
    switch (next) {
      case 1: break;
      case 2: Verify(); break;
      case 3:
        if (Crypt) Crypt->Decrypt(data_);
        if (Compression) Compression->Decompress(data_);
        DecodeData();
        data_.SetPosition(0);
        break;
      case 4:
        // The state stays at 3 and no error is raised, so callers that need the header must check
        // UnstreamState afterwards, as FirstMessage does.
        if (!ReadMessageHeader()) return;
        break;
      case 5: ReadHeader(); break;
      case 6: ReadBody(); break;
      case 7: ReadEnvelopeEnd(); break;
    }
    unstream_state_ = next;
  }
}

namespace {

[[noreturn]] void RaiseWrongUnstreamState(int state, int target) {
  throw ETolvaException(0x400000A, "Not possible to move from unstreamstate " + std::to_string(state) +
                                       " to " + std::to_string(target));
}

}  // namespace

void TTolvaCustomTransportStream::FirstMessage() {
  MessageIndex = 0;
  stream_state_ = 0;
  unstream_state_ = 0;
  EnsureUnstreamState(4);
  if (unstream_state_ != 4) RaiseWrongUnstreamState(unstream_state_, 4);
}

// Allowed only right after the message header (4) or after a finished read (7). With MessageCount
// 3 the index goes 0, 1, 2 and the next call returns false, leaving index and state alone. Going
// back to 4 makes the next read start with step 5, the message's own header.
bool TTolvaCustomTransportStream::NextMessage() {
  if (unstream_state_ != 4 && unstream_state_ != 7) RaiseWrongUnstreamState(unstream_state_, 4);
  // MessageIndex counts from 0, so the last message has index MessageCount - 1.
  if (MessageIndex + 1 >= MessageCount) return false;
  unstream_state_ = 4;
  ++MessageIndex;
  return true;
}

void TTolvaCustomTransportStream::ApplyParams(const TStringList& params) {
  AssignParams(params);
  formatter_->ApplyLimits(Params);
  if (helper_) helper_->ApplyParams(Params);
}

void TTolvaCustomTransportStream::AssignParams(const TStringList& params) {
  // Clearing would empty the source as well if a caller passes this stream's own Params.
  if (&params == &Params) return;
  Params.Clear();
  Params.AddStrings(params);
}

// The old data and states are gone even when the call then fails with "Not connected". OnReceive
// runs last and sees the complete, rewound data.
void TTolvaCustomTransportStream::Fetch(TTolvaCustomTransportInfo& info) {
  data_.Clear();
  stream_state_ = 0;
  unstream_state_ = 0;
  if (Transport == nullptr) throw ETolvaException(0x4000007, "Not connected");
  ReceiveData(info);
  data_.SetPosition(0);
  ++HopCount;
  if (Transport->OnReceive) Transport->OnReceive(*Transport, info, *this);
}

void TTolvaCustomTransportStream::ReceiveData(TTolvaCustomTransportInfo& info) {
  const int64_t size = Transport->ReceiveSize(info);
  const int64_t max = Transport->MaxTransportStreamSize();
  // A maximum below 1 turns the check off. With a maximum of 1000, a size of 1000 passes, while
  // 1001 and -1 throw before any content is received.
  if (max >= 1 && (size < 0 || size > max)) {
    throw ETolvaException(0x4001011, "Transportstream size out of bounds.");
  }
  Transport->ReceiveStream(info, data_, size);
}

void TTolvaCustomTransportStream::Deliver(TTolvaCustomTransportInfo& info) {
  if (Transport == nullptr) throw ETolvaException(0x4000007, "Not connected");
  if (Transport->OnSend) Transport->OnSend(*Transport, info, *this);
  // Counted before sending, so a failed transmission counts too, but an OnSend that throws does
  // not.
  ++delivery_count_;
  TransmitData(info);
}

void TTolvaCustomTransportStream::TransmitData(TTolvaCustomTransportInfo& info) {
  Transport->TransmitSize(info, data_.Size());
  data_.SetPosition(0);
  Transport->TransmitStream(info, data_);
}

void TTolvaCustomTransportStream::AssignAttachedStream(TStream* stream) {
  // Without this, attaching the owned stream again would free it and keep a dangling pointer.
  if (stream == attached_) return;
  DropAttachedStream();
  attached_ = stream;
}

void TTolvaCustomTransportStream::LoadAttachedStream(TStream& source) {
  // The copy is finished before the old stream is dropped: source may be that very stream, and a
  // failed copy leaves the attachment as it was.
  auto copy = std::make_unique<TMemoryStream>();
  copy->CopyFrom(source, 0);
  copy->SetPosition(0);
  DropAttachedStream();
  owned_attached_ = std::move(copy);
  attached_ = owned_attached_.get();
}

// Reuses the attached stream only if it is an owned memory stream; a borrowed one is let go and
// replaced by a new, empty one. The reference is valid until the attachment changes.
TMemoryStream& TTolvaCustomTransportStream::EnsureAttachedStream(bool clear) {
  auto* memory = dynamic_cast<TMemoryStream*>(owned_attached_.get());
  if (memory == nullptr || attached_ != memory) {
    DropAttachedStream();
    owned_attached_ = std::make_unique<TMemoryStream>();
    memory = static_cast<TMemoryStream*>(owned_attached_.get());
    attached_ = memory;
  } else if (clear) {
    memory->Clear();
  }
  return *memory;
}

void TTolvaCustomTransportStream::DropAttachedStream() {
  attached_ = nullptr;
  owned_attached_.reset();
}

// Only tests the count; DropReference is what lowers it. After true the object is gone and must
// not be touched, and a stream still held by a unique_ptr must not be released this way.
bool TTolvaCustomTransportStream::Release() {
  if (references_ > 0) return false;
  delete this;
  return true;
}

}  // namespace halvo
