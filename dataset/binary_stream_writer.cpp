/*
 * Encodes each value as a tag byte and, where it has one, a little-endian payload, with short
 * forms for small integers and short ASCII text. Output collects in buffer_, where used_ counts
 * the bytes waiting; byte runs as large as the buffer bypass it after a flush. A save has to end
 * with Flush for its last bytes to arrive.
 */
#include "dataset/binary_stream_writer.h"

#include <cstring>

#include "platform/text.h"

namespace halvo {
namespace {

bool IsAscii(std::string_view bytes) {
  for (unsigned char c : bytes) {
    if (c >= 0x80) return false;
  }
  return true;
}

}  // namespace

// The minimum of 16 guarantees that the widest number, eight bytes, fits after one flush.
TTolvaBinaryWriter::TTolvaBinaryWriter(TStream& stream, size_t bufferSize)
    : stream_(stream), buffer_(bufferSize < 16 ? 16 : bufferSize) {}

void TTolvaBinaryWriter::PutLE(uint64_t v, int bytes) {
  if (buffer_.size() - used_ < static_cast<size_t>(bytes)) Flush();
  // Low byte first: 0x1234 in two bytes is stored as 34 12.
  for (int i = 0; i < bytes; ++i) buffer_[used_++] = static_cast<uint8_t>(v >> (8 * i));
}

void TTolvaBinaryWriter::WriteInteger(int32_t value) {
  // 127 takes two bytes with its tag, 128 three and 40000 five; the unsigned casts keep the two's
  // complement bits, so -1 is stored as FF.
  if (value >= -128 && value <= 127) {
    WriteTag(ValueTag::vaInt8);
    PutLE(static_cast<uint8_t>(value), 1);
  } else if (value >= -32768 && value <= 32767) {
    WriteTag(ValueTag::vaInt16);
    PutLE(static_cast<uint16_t>(value), 2);
  } else {
    WriteTag(ValueTag::vaInt32);
    PutLE(static_cast<uint32_t>(value), 4);
  }
}

void TTolvaBinaryWriter::WriteInt64(int64_t value) {
  if (value >= INT32_MIN && value <= INT32_MAX) return WriteInteger(static_cast<int32_t>(value));
  WriteTag(ValueTag::vaInt64);
  PutLE(static_cast<uint64_t>(value), 8);
}

void TTolvaBinaryWriter::WriteFloat(const TExtended80& value) {
  WriteTag(ValueTag::vaExtended);
  uint8_t b[TExtended80::kBytes];
  value.ToBytes(b);
  WriteRaw(b, sizeof b);
}

void TTolvaBinaryWriter::WriteNarrowBytes(std::string_view bytes) {
  // One length byte reaches 255; from 256 the length takes four. Both callers pass ASCII only.
  if (bytes.size() < 256) {
    WriteTag(ValueTag::vaString);
    PutLE(bytes.size(), 1);
  } else {
    if (bytes.size() > UINT32_MAX) throw EWriteError("String too long for the stream");
    WriteTag(ValueTag::vaLString);
    PutLE(bytes.size(), 4);
  }
  WriteRaw(bytes.data(), bytes.size());
}

void TTolvaBinaryWriter::WriteString(std::string_view text) {
  if (IsAscii(text)) return WriteNarrowBytes(text);
  std::string utf8 = Utf16ToUtf8(AnsiToUtf16(text));
  if (utf8.size() > UINT32_MAX) throw EWriteError("String too long for the stream");
  WriteTag(ValueTag::vaUTF8String);
  PutLE(utf8.size(), 4);
  WriteRaw(utf8.data(), utf8.size());
}

void TTolvaBinaryWriter::WriteWideString(std::u16string_view text) {
  std::string utf8 = Utf16ToUtf8(text);
  // Three ASCII units give 3 bytes against 6 and go narrow; two Cyrillic letters give 4 against 4
  // and stay wide, as does empty text.
  if (utf8.size() < 2 * text.size()) {
    if (IsAscii(utf8)) return WriteNarrowBytes(utf8);
    if (utf8.size() > UINT32_MAX) throw EWriteError("String too long for the stream");
    WriteTag(ValueTag::vaUTF8String);
    PutLE(utf8.size(), 4);
    WriteRaw(utf8.data(), utf8.size());
    return;
  }
  if (text.size() > UINT32_MAX) throw EWriteError("String too long for the stream");
  WriteTag(ValueTag::vaWString);
  // The count is in UTF-16 units, not bytes.
  PutLE(text.size(), 4);
  for (char16_t u : text) PutLE(u, 2);
}

void TTolvaBinaryWriter::WriteRaw(const void* bytes, size_t count) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  if (count >= buffer_.size()) {
    // Earlier buffered bytes must go out first to keep the order.
    Flush();
    stream_.WriteBuffer(p, static_cast<int64_t>(count));
    return;
  }
  if (buffer_.size() - used_ < count) Flush();
  if (count) std::memcpy(buffer_.data() + used_, p, count);
  used_ += count;
}

void TTolvaBinaryWriter::Flush() {
  if (used_ == 0) return;
  size_t n = used_;
  used_ = 0;
  stream_.WriteBuffer(buffer_.data(), static_cast<int64_t>(n));
}

}  // namespace halvo
