// The "STANDARD" stream format (version 300). Integers are 4-byte signed little-endian; strings,
// Booleans and variants are encoded by the binary value formatter. Field names are not sent.
//
// Message header, once per stream:
//   version >= 290: 0x0AAFFBCC, identifier string, version integer, then for version >= 300 the
//                   unicode flag (Boolean, always False), then the message count
//   version <  290: 0x0AAFFBBF, identifier string, version as a decimal string; one message
// Request header: SERVICENAME, SERVICEVERSION, FUNCTION, USERNAME, PASSWORD, TOKEN, LOCATION
//   (strings); then STATEID integer and DATA variant (version > 100), REQUESTID integer (>= 200),
//   SYNC Boolean (>= 203), PRIORITY integer (>= 250), ATTRCOUNT n and n ATTR strings (> 100).
//   Absent fields read as StateID -1, Data "", RequestID -1, Sync True, Priority 128, no attributes.
// Request and message body: ARGCOUNT n, n variants, STREAMSIZE (0 without an attached stream) and,
//   when above 0, the size again followed by the attached stream's bytes.
// Response header: STATUSCODE, STATUSTEXT, INTERNALCODE, TOKEN, STATEID, DATA; REQUESTID (>= 200),
//   SYNC (>= 203), PRIORITY (>= 250), ATTRCOUNT and ATTRs (> 101).
// Response body: RESULT variant, STREAMSIZE, STREAM as in the request body.
// Message header (kinds 0 and 4 to 9): USERNAME, PASSWORD, TOKEN, LOCATION, DATA, ATTRCOUNT, ATTRs.
//
// With the parameter TOLVA_STANDARDTRANSPORTSTREAM_FORMAT=RAW present when a stream is created,
// floats and date-times travel as 8-byte doubles instead of text.
#pragma once

#include "transport/binary_stream_formatter.h"
#include "transport/message_streams.h"
#include "transport/transport_stream_controller.h"

namespace halvo {

constexpr int32_t kStandardStreamIdent = 0x0AAFFBCC;
constexpr int32_t kOldStandardStreamIdent = 0x0AAFFBBF;
constexpr int kStandardStreamVersion = 300;

class TTolvaStandardTransportStreamFormatter : public TTolvaCustomBinaryTransportStreamFormatter {
 public:
  void SetRawFloats(bool raw) { raw_floats_ = raw; }
  bool RawFloats() const { return raw_floats_; }
};

class TTolvaStandardTransportStreamController : public TTolvaCustomTransportStreamController {
 public:
  std::string Identifier() const override { return "STANDARD"; }
  int Version() const override { return kStandardStreamVersion; }
  int SubjectVersion() const override { return 1; }
  std::unique_ptr<TTolvaCustomTransportStreamFormatter> CreateFormatter() const override;
  std::unique_ptr<TTolvaCustomTransportStream> CreateStream(int kind) const override;
  bool ClientAllowed() const override { return true; }
  bool ServerAllowed() const override { return true; }
};

const TTolvaStandardTransportStreamController& StandardTransportStreamController();

class TTolvaStandardRequestTransportStream : public TTolvaCustomRequestTransportStream {
 public:
  using TTolvaCustomRequestTransportStream::TTolvaCustomRequestTransportStream;
  void Created() override;

 protected:
  void WriteMessageHeader() override;
  void WriteHeader() override;
  void WriteBody() override;
  bool ReadMessageHeader() override;
  void ReadHeader() override;
  void ReadBody() override;
};

class TTolvaStandardResponseTransportStream : public TTolvaCustomResponseTransportStream {
 public:
  using TTolvaCustomResponseTransportStream::TTolvaCustomResponseTransportStream;
  void Created() override;

 protected:
  void WriteMessageHeader() override;
  void WriteHeader() override;
  void WriteBody() override;
  bool ReadMessageHeader() override;
  void ReadHeader() override;
  void ReadBody() override;
};

// Kinds 0 and 4 (messages) and 5 to 9 (subscription, unsubscription, cache, throttle, named
// queue), which share one layout.
class TTolvaStandardMessageTransportStream : public TTolvaCustomMessageTransportStream {
 public:
  using TTolvaCustomMessageTransportStream::TTolvaCustomMessageTransportStream;
  void Created() override;

 protected:
  void WriteMessageHeader() override;
  void WriteHeader() override;
  void WriteBody() override;
  bool ReadMessageHeader() override;
  void ReadHeader() override;
  void ReadBody() override;
};

}  // namespace halvo
