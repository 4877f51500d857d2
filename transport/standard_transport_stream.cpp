/*
 * Writes and reads requests, responses and messages in the STANDARD layout, field by field through
 * the stream's formatter. A stream consists of a message header, a header and a body, and each
 * read function takes the fields in the order its write counterpart put them. The message header
 * settles Version, which decides the fields of request and response headers, so it has to be
 * handled first. A field added on one side needs the same place and the same version test on the
 * other.
 */
#include "transport/standard_transport_stream.h"

#include "platform/number_text.h"
#include "platform/text.h"
#include "transport/tolva_exception.h"

namespace halvo {

namespace {

constexpr int kErrUnknownFormat = 0x4001004;
constexpr int kErrUnicode = 0x4001005;

// A stream whose formatter is of another class ignores the parameter. Any value other than "RAW",
// in whatever letter case, turns raw floats off.
void UseRawFloatsWhenAsked(TTolvaCustomTransportStream& stream) {
  auto* formatter = dynamic_cast<TTolvaStandardTransportStreamFormatter*>(&stream.Formatter());
  if (formatter != nullptr) {
    formatter->SetRawFloats(UpperCase(stream.Params.Values("TOLVA_STANDARDTRANSPORTSTREAM_FORMAT")) == "RAW");
  }
}

void WriteMessageHeaderOf(TTolvaCustomTransportStream& s) {
  int32_t version = 0;
  // The parameter overrides the stream's version only when it is an integer; otherwise Version
  // stays as it was.
  if (TryStrToInt(s.Params.Values("STREAMVERSION"), version)) s.Version = version;
  auto& f = s.Formatter();
  // From 290 on the version is an integer and a message count follows. An older version, such as
  // 250, goes out under the old ident as the text "250" and without a count.
  if (s.Version >= 290) {
    f.WriteInteger("TOLVATRANSPORTSTREAMIDENT", kStandardStreamIdent);
    f.WriteString("TOLVASTREAMFORMATIDENT", s.Identifier);
    f.WriteInteger("TOLVASTREAMFORMATVERSION", s.Version);
    if (s.Version >= 300) f.WriteBoolean("TOLVASTRINGSAREUNICODE", false);
    f.WriteInteger("TOLVAMESSAGECOUNT", s.MessageCount);
  } else {
    f.WriteInteger("TOLVATRANSPORTSTREAMIDENT", kOldStandardStreamIdent);
    f.WriteString("TOLVASTREAMFORMATIDENT", s.Identifier);
    f.WriteString("TOLVASTREAMFORMATVERSION", IntToStr(s.Version));
  }
}

// The ident picks the layout to read. When the result is false, Identifier already holds the
// received name, while Version and MessageCount keep their old values.
bool ReadMessageHeaderOf(TTolvaCustomTransportStream& s) {
  auto& f = s.Formatter();
  const int32_t ident = f.ReadInteger("TOLVATRANSPORTSTREAMIDENT");
  if (ident == kStandardStreamIdent) {
    s.Identifier = f.ReadString("TOLVASTREAMFORMATIDENT");
    const int32_t version = f.ReadInteger("TOLVASTREAMFORMATVERSION");
    // A newer format than ours is not read at all; the read state stays before the header.
    if (version > kStandardStreamVersion) return false;
    s.Version = version;
    // The flag exists only from version 300 on. The version test comes first, so that an older
    // stream does not lose its next field to this read.
    if (version >= 300 && f.ReadBoolean("TOLVASTRINGSAREUNICODE")) {
      throw ETolvaTransportException(
          kErrUnicode, "Transport stream contains unicode strings that this application do not support.");
    }
    const int32_t count = f.ReadInteger("TOLVAMESSAGECOUNT");
    s.MessageCount = count < 0 ? 0 : count;
    return true;
  }
  if (ident == kOldStandardStreamIdent) {
    s.Identifier = f.ReadString("TOLVASTREAMFORMATIDENT");
    int32_t version = 0;
    if (!TryStrToInt(f.ReadString("TOLVASTREAMFORMATVERSION"), version)) {
      throw ETolvaTransportException(kErrUnknownFormat, "Invalid/unknown transport stream format.");
    }
    // The old form claiming a newer version than ours is refused like the new form.
    if (version > kStandardStreamVersion) return false;
    s.Version = version;
    // The old layout carries no count, so it stands for a single message.
    s.MessageCount = 1;
    return true;
  }
  throw ETolvaTransportException(kErrUnknownFormat, "Invalid/unknown transport stream format.");
}

// A count of items that each take at least min_bytes cannot exceed what remains.
int32_t CheckedCount(TTolvaCustomTransportStream& s, int32_t count, int64_t min_bytes) {
  if (count < 0) return 0;
  // Dividing what remains avoids the overflow that multiplying the count could cause. With 10
  // bytes left and 4 per item, 10 / 4 = 2, so a count of 3 raises before any item is read.
  if (s.DataStream().Remaining() / min_bytes < count) RaiseTransportStreamTruncated();
  return count;
}

void WriteAttributes(TTolvaCustomTransportStream& s) {
  auto& f = s.Formatter();
  f.WriteInteger("ATTRCOUNT", s.Attributes.Count());
  for (int i = 0; i < s.Attributes.Count(); ++i) f.WriteString("ATTR" + std::to_string(i + 1), s.Attributes[i]);
}

void ReadAttributes(TTolvaCustomTransportStream& s) {
  auto& f = s.Formatter();
  const int32_t count = CheckedCount(s, f.ReadInteger("ATTRCOUNT"), 4);
  // Add appends, so the ReadHeader methods clear Attributes beforehand. The writer numbers the
  // names while this asks for plain "ATTR", so the values go by their order.
  for (int32_t i = 0; i < count; ++i) s.Attributes.Add(f.ReadString("ATTR"));
}

// Writes the argument count and the arguments only; the attached stream comes after them, through
// WriteAttached.
void WriteArgsAndStream(TTolvaCustomTransportStream& s, const TTolvaVariantList& args) {
  auto& f = s.Formatter();
  f.WriteInteger("ARGCOUNT", args.Count());
  for (int i = 0; i < args.Count(); ++i) f.WriteVariant("ARG", args.Get(i));
}

// No attached stream and an empty one look alike on the wire: STREAMSIZE 0 with nothing after it.
void WriteAttached(TTolvaCustomTransportStream& s) {
  auto& f = s.Formatter();
  TStream* attached = s.AttachedStream();
  const int64_t size = attached ? attached->Size() : 0;
  // The size field is a signed 32-bit integer, and the cast below would change a larger size.
  if (size > INT32_MAX) throw ETolvaException(0x4023003, "Stream size out of bounds.");
  f.WriteInteger("STREAMSIZE", static_cast<int32_t>(size));
  if (size > 0) {
    // Rewinds so that the whole content goes out, wherever the caller left the position.
    attached->SetPosition(0);
    f.WriteStream("STREAM", *attached, size);
  }
}

void ReadArgs(TTolvaCustomTransportStream& s, TTolvaVariantList& args) {
  auto& f = s.Formatter();
  args.Clear();
  const int32_t count = CheckedCount(s, f.ReadInteger("ARGCOUNT"), 4);
  for (int32_t i = 0; i < count; ++i) args.Add(f.ReadVariant("ARG"));
}

// A size of zero or less reads no content. The rewind at the end lets the consumer start at the
// first byte.
void ReadAttached(TTolvaCustomTransportStream& s) {
  auto& f = s.Formatter();
  TMemoryStream& attached = s.EnsureAttachedStream(true);
  const int32_t size = f.ReadInteger("STREAMSIZE");
  if (size > 0) f.ReadStream("STREAM", attached);
  attached.SetPosition(0);
}

}  // namespace

// ---- controller ----

std::unique_ptr<TTolvaCustomTransportStreamFormatter> TTolvaStandardTransportStreamController::CreateFormatter() const {
  return std::make_unique<TTolvaStandardTransportStreamFormatter>();
}

// Service calls share the request class. The message kinds share one class too, which is told its
// kind because the class alone does not show it.
std::unique_ptr<TTolvaCustomTransportStream> TTolvaStandardTransportStreamController::CreateStream(int kind) const {
  switch (kind) {
    case mwmtRequest:
    case mwmtServiceCall:
      return std::make_unique<TTolvaStandardRequestTransportStream>(*this);
    case mwmtResponse:
      return std::make_unique<TTolvaStandardResponseTransportStream>(*this);
    case mwmtNone:
    case mwmtMessage:
    case mwmtSubscribe:
    case mwmtUnsubscribe:
    case mwmtCache:
    case mwmtThrottle:
    case mwmtNamedQueue:
      return std::make_unique<TTolvaStandardMessageTransportStream>(*this, kind);
    default:
      RaiseUnsupportedKind(kind);
  }
}

const TTolvaStandardTransportStreamController& StandardTransportStreamController() {
  // Built on the first call and kept until the program ends, so the reference may be held that
  // long.
  static const TTolvaStandardTransportStreamController controller;
  return controller;
}

// ---- request ----

void TTolvaStandardRequestTransportStream::Created() { UseRawFloatsWhenAsked(*this); }
void TTolvaStandardRequestTransportStream::WriteMessageHeader() { WriteMessageHeaderOf(*this); }
bool TTolvaStandardRequestTransportStream::ReadMessageHeader() { return ReadMessageHeaderOf(*this); }

// The version adds fields in steps: 100 has the seven strings alone, 101 adds state, data and
// attributes, 200 the request ID, 203 the sync flag and 250 the priority. Attributes stay last
// although they came early, so version 203 writes all but the priority.
void TTolvaStandardRequestTransportStream::WriteHeader() {
  auto& f = Formatter();
  f.WriteString("SERVICENAME", ServiceName);
  f.WriteString("SERVICEVERSION", ServiceVersion);
  f.WriteString("FUNCTION", Function);
  f.WriteString("USERNAME", UserName);
  f.WriteString("PASSWORD", Password);
  f.WriteString("TOKEN", Token);
  f.WriteString("LOCATION", ClientLocation);
  if (Version > 100) {
    f.WriteInteger("STATEID", StateID);
    f.WriteVariant("DATA", Data);
  }
  if (Version >= 200) f.WriteInteger("REQUESTID", RequestID);
  if (Version >= 203) f.WriteBoolean("SYNC", Sync);
  if (Version >= 250) f.WriteInteger("PRIORITY", Priority);
  if (Version > 100) WriteAttributes(*this);
}

void TTolvaStandardRequestTransportStream::ReadHeader() {
  auto& f = Formatter();
  Attributes.Clear();
  ServiceName = f.ReadString("SERVICENAME");
  ServiceVersion = f.ReadString("SERVICEVERSION");
  Function = f.ReadString("FUNCTION");
  UserName = f.ReadString("USERNAME");
  Password = f.ReadString("PASSWORD");
  Token = f.ReadString("TOKEN");
  ClientLocation = f.ReadString("LOCATION");
  // Defaults for fields that an older version does not carry. Without them, a stream object read
  // into twice would keep the values of the earlier request.
  StateID = -1;
  Data = Variant(std::string());
  RequestID = -1;
  Sync = true;
  Priority = 128;
  if (Version > 100) {
    StateID = f.ReadInteger("STATEID");
    Data = f.ReadVariant("DATA");
  }
  if (Version >= 200) RequestID = f.ReadInteger("REQUESTID");
  if (Version >= 203) Sync = f.ReadBoolean("SYNC");
  // Keeps the low 8 bits, so a received 300 becomes 300 - 256 = 44.
  if (Version >= 250) Priority = static_cast<uint8_t>(f.ReadInteger("PRIORITY"));
  if (Version > 100) ReadAttributes(*this);
}

void TTolvaStandardRequestTransportStream::WriteBody() {
  WriteArgsAndStream(*this, Args);
  WriteAttached(*this);
}

void TTolvaStandardRequestTransportStream::ReadBody() {
  ReadArgs(*this, Args);
  ReadAttached(*this);
}

// ---- response ----

void TTolvaStandardResponseTransportStream::Created() { UseRawFloatsWhenAsked(*this); }
void TTolvaStandardResponseTransportStream::WriteMessageHeader() { WriteMessageHeaderOf(*this); }
bool TTolvaStandardResponseTransportStream::ReadMessageHeader() { return ReadMessageHeaderOf(*this); }

// State and data are written for every version, unlike in a request, and attributes start at 102
// instead of 101.
void TTolvaStandardResponseTransportStream::WriteHeader() {
  auto& f = Formatter();
  f.WriteInteger("STATUSCODE", StatusCode);
  f.WriteString("STATUSTEXT", StatusText);
  f.WriteInteger("INTERNALCODE", InternalCode);
  f.WriteString("TOKEN", Token);
  f.WriteInteger("STATEID", StateID);
  f.WriteVariant("DATA", Data);
  if (Version >= 200) f.WriteInteger("REQUESTID", RequestID);
  if (Version >= 203) f.WriteBoolean("SYNC", Sync);
  if (Version >= 250) f.WriteInteger("PRIORITY", Priority);
  if (Version > 101) WriteAttributes(*this);
}

void TTolvaStandardResponseTransportStream::ReadHeader() {
  auto& f = Formatter();
  Attributes.Clear();
  StatusCode = f.ReadInteger("STATUSCODE");
  StatusText = f.ReadString("STATUSTEXT");
  InternalCode = f.ReadInteger("INTERNALCODE");
  Token = f.ReadString("TOKEN");
  StateID = f.ReadInteger("STATEID");
  Data = f.ReadVariant("DATA");
  // Only these three need defaults, as the fields read above are present in every version.
  RequestID = -1;
  Sync = true;
  Priority = 128;
  if (Version >= 200) RequestID = f.ReadInteger("REQUESTID");
  if (Version >= 203) Sync = f.ReadBoolean("SYNC");
  if (Version >= 250) Priority = static_cast<uint8_t>(f.ReadInteger("PRIORITY"));
  if (Version > 101) ReadAttributes(*this);
}

void TTolvaStandardResponseTransportStream::WriteBody() {
  // A response carries one result value where requests and messages carry a counted argument list.
  Formatter().WriteVariant("RESULT", Result);
  WriteAttached(*this);
}

void TTolvaStandardResponseTransportStream::ReadBody() {
  Result = Formatter().ReadVariant("RESULT");
  ReadAttached(*this);
}

// ---- messages ----

void TTolvaStandardMessageTransportStream::Created() { UseRawFloatsWhenAsked(*this); }
void TTolvaStandardMessageTransportStream::WriteMessageHeader() { WriteMessageHeaderOf(*this); }
bool TTolvaStandardMessageTransportStream::ReadMessageHeader() { return ReadMessageHeaderOf(*this); }

// The message header has no version tests, so its fields are the same for every version. Priority
// is not among them, and ReadHeader leaves it untouched.
void TTolvaStandardMessageTransportStream::WriteHeader() {
  auto& f = Formatter();
  f.WriteString("USERNAME", UserName);
  f.WriteString("PASSWORD", Password);
  f.WriteString("TOKEN", Token);
  f.WriteString("LOCATION", Location);
  f.WriteVariant("DATA", Data);
  WriteAttributes(*this);
}

void TTolvaStandardMessageTransportStream::ReadHeader() {
  auto& f = Formatter();
  Attributes.Clear();
  UserName = f.ReadString("USERNAME");
  Password = f.ReadString("PASSWORD");
  Token = f.ReadString("TOKEN");
  Location = f.ReadString("LOCATION");
  Data = f.ReadVariant("DATA");
  ReadAttributes(*this);
}

void TTolvaStandardMessageTransportStream::WriteBody() {
  WriteArgsAndStream(*this, Args);
  WriteAttached(*this);
}

// Must follow WriteBody's order: the arguments first, then the attached stream, whose size field
// comes right after the last argument.
void TTolvaStandardMessageTransportStream::ReadBody() {
  ReadArgs(*this, Args);
  ReadAttached(*this);
}

}  // namespace halvo
