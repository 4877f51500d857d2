// TTolvaCustomTransportStream: one unit of transmission, the encoded bytes (the data stream) plus
// the decoded properties of the messages it carries, and optionally an attached byte stream that
// travels after a message's arguments.
//
// Writing advances StreamState one step at a time: 1 envelope start (clears the data stream),
// 2 message header, 3 header of the current message, 4 its body, 5 envelope end, 6 compression
// then encryption, 7 signing, 8 data stream rewound. Reading advances UnstreamState: 1 nothing,
// 2 verify (rewind), 3 decryption then decompression, 4 message header, 5 header of the current
// message, 6 its body, 7 envelope end. A message header of an unknown version stops reading at 3.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/stream.h"
#include "platform/string_list.h"
#include "transport/stream_transforms.h"
#include "transport/transport_stream_formatter.h"

namespace halvo {

class TTolvaCustomTransport;
class TTolvaCustomTransportInfo;
class TTolvaCustomTransportStreamController;

// Format-specific behaviour a stream may need beyond its formatter; the plain helper adds none.
class TTolvaCustomTransportStreamHelper {
 public:
  virtual ~TTolvaCustomTransportStreamHelper() = default;
  // Takes the settings it knows from a stream's parameters when they are applied.
  virtual void ApplyParams(const TStringList&) {}
};

class TTolvaCustomTransportStream {
 public:
  explicit TTolvaCustomTransportStream(const TTolvaCustomTransportStreamController& controller);
  virtual ~TTolvaCustomTransportStream();
  TTolvaCustomTransportStream(const TTolvaCustomTransportStream&) = delete;
  TTolvaCustomTransportStream& operator=(const TTolvaCustomTransportStream&) = delete;

  virtual int MessageType() const = 0;
  const TTolvaCustomTransportStreamController& Controller() const { return controller_; }

  std::string Identifier;  // the format's; replaced by the value read from a received stream
  int Version;             // the format's; replaced by the value read from a received stream
  TTolvaCustomTransport* Transport = nullptr;
  TTolvaCustomTransportInfo* Info = nullptr;
  TStringList Params;
  TStringList Attributes;
  std::string MessageID;  // 32 hexadecimal digits of a fresh GUID
  std::string MimeType = "application/octet-stream";
  std::string RemoteLocation;
  // The subject header, used by message-routing transports; STANDARD does not transmit it.
  uint16_t SubjectVersion;
  std::string Subject, Hops, Trace, SubjectData;
  uint8_t Priority = 128;
  uint8_t QoS = 0;
  uint16_t HopCount = 0;
  uint16_t MaxHopCount = 0;
  int MessageCount = 1;
  int MessageIndex = 0;
  // Applied in write step 6 and read step 3 when set; not owned.
  TTolvaCustomCompression* Compression = nullptr;
  TTolvaCustomCrypt* Crypt = nullptr;

  TTolvaCustomTransportStreamFormatter& Formatter() { return *formatter_; }
  TTolvaCustomTransportStreamHelper* Helper() { return helper_.get(); }
  TMemoryStream& DataStream() { return data_; }

  int StreamState() const { return stream_state_; }
  int UnstreamState() const { return unstream_state_; }
  // The server rewinds writing to 2 between the messages of one stream.
  void SetStreamState(int state) { stream_state_ = state; }
  void SetUnstreamState(int state) { unstream_state_ = state; }
  void EnsureStreamState(int target);
  void EnsureUnstreamState(int target);
  // Reads again from the start up to the message header; ETolvaException 0x400000A when that
  // cannot be reached.
  void FirstMessage();
  // Moves to the next message; false after the last one.
  bool NextMessage();

  // Copies the list and sets the formatter's limits and the helper's settings from it.
  void ApplyParams(const TStringList& params);
  // Copies the list only.
  void AssignParams(const TStringList& params);

  // Receives the whole stream through the transport, and sends it.
  void Fetch(TTolvaCustomTransportInfo& info);
  void Deliver(TTolvaCustomTransportInfo& info);
  int DeliveryCount() const { return delivery_count_; }

  // The attached stream: taken over from a caller (not owned), loaded as an owned copy of a
  // caller's stream, or an owned memory stream made here.
  TStream* AttachedStream() const { return attached_; }
  bool OwnsAttachedStream() const { return owned_attached_ != nullptr; }
  void AssignAttachedStream(TStream* stream);
  void LoadAttachedStream(TStream& source);
  TMemoryStream& EnsureAttachedStream(bool clear);
  void DropAttachedStream();

  // Interlocked reference count: Release frees a stream made with new unless it is referenced.
  int AddReference() { return ++references_; }
  int DropReference() { return --references_; }
  bool Release();

  // Called once the creator has set the transport, info and parameters.
  virtual void Created() {}

 protected:
  // Write steps; the base writes nothing.
  virtual void WriteEnvelopeStart() { data_.Clear(); }
  virtual void WriteMessageHeader() {}
  virtual void WriteHeader() {}
  virtual void WriteBody() {}
  virtual void WriteEnvelopeEnd() {}
  virtual void Signing() {}
  // A format's own transformation of the whole data stream: the first part of write step 6,
  // before the transport's compression and encryption, and the last part of read step 3, after
  // they were undone. The base leaves the bytes as they are.
  virtual void EncodeData() {}
  virtual void DecodeData() {}
  // The framing of the data stream on the connection, inside Fetch and Deliver: the base receives
  // the transport's size and then that many bytes, and sends the size and then the bytes.
  virtual void ReceiveData(TTolvaCustomTransportInfo& info);
  virtual void TransmitData(TTolvaCustomTransportInfo& info);
  // Read steps.
  virtual void Verify() { data_.SetPosition(0); }
  // False leaves the read state where it was.
  virtual bool ReadMessageHeader() { return true; }
  virtual void ReadHeader() {}
  virtual void ReadBody() {}
  virtual void ReadEnvelopeEnd() {}

 private:
  const TTolvaCustomTransportStreamController& controller_;
  std::unique_ptr<TTolvaCustomTransportStreamFormatter> formatter_;
  std::unique_ptr<TTolvaCustomTransportStreamHelper> helper_;
  TMemoryStream data_;
  TStream* attached_ = nullptr;
  std::unique_ptr<TStream> owned_attached_;
  int stream_state_ = 0;
  int unstream_state_ = 0;
  int delivery_count_ = 0;
  std::atomic<int> references_{0};
};

}  // namespace halvo
