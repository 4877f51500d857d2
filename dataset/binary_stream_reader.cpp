/*
 * Decodes tagged values from a stream through a read-ahead buffer. pos_ is the logical read
 * position, while the buffer holds buf_len_ bytes starting at stream offset buf_start_; the stream
 * itself is repositioned only for refills, large reads and Finish. Typed reads take a tag first
 * and then fetch the payload through LE or ReadRaw, which check it against size_, fixed at
 * construction. Call Finish when done, since the stream's own position usually runs ahead of what
 * was consumed.
 */
#include "dataset/binary_stream_reader.h"

#include <algorithm>
#include <cstring>

#include "platform/text.h"

namespace halvo {

// The 16-byte minimum matters because Need refills at most one buffer, and the 8-byte integers
// read by LE must fit in it.
TTolvaBinaryReader::TTolvaBinaryReader(TStream& stream, size_t bufferSize)
    : stream_(stream), buffer_(bufferSize < 16 ? 16 : bufferSize) {
  pos_ = stream.Position();
  // A stream already positioned past its end counts as having nothing left, not a negative amount.
  size_ = std::max(stream.Size(), pos_);
  buf_start_ = pos_;
}

void TTolvaBinaryReader::InvalidValue() { throw EReadError("Invalid property value"); }

// Moves only the logical position; a target outside the buffer is handled by the next Need. The
// end position itself is accepted.
void TTolvaBinaryReader::SetPosition(int64_t position) {
  if (position < 0 || position > size_) throw EReadError("Stream read error");
  pos_ = position;
}

void TTolvaBinaryReader::Finish() { stream_.SetPosition(pos_); }

// Makes count bytes at pos_ available in the buffer without consuming them. Callers must keep
// count within the buffer size. With bytes 0 to 15 buffered and pos_ at 14, a request for 4
// refills from 14, keeping the item contiguous.
void TTolvaBinaryReader::Need(int64_t count) {
  if (count < 0 || count > size_ - pos_) throw EReadError("Stream read error");
  if (pos_ >= buf_start_ && pos_ + count <= buf_start_ + buf_len_) return;
  // Refill from pos_; a request larger than the buffer is served by ReadRaw directly.
  int64_t want = std::min<int64_t>(static_cast<int64_t>(buffer_.size()), size_ - pos_);
  stream_.SetPosition(pos_);
  stream_.ReadBuffer(buffer_.data(), want);
  buf_start_ = pos_;
  buf_len_ = want;
}

uint64_t TTolvaBinaryReader::LE(int bytes) {
  Need(bytes);
  const uint8_t* p = buffer_.data() + (pos_ - buf_start_);
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  pos_ += bytes;
  return v;
}

// Checks the length before callers allocate for it. Widening to 64 bits keeps the product exact:
// 0xFFFFFFFF two-byte units make 8589934590 bytes.
uint32_t TTolvaBinaryReader::Length(int unitBytes) {
  uint32_t n = static_cast<uint32_t>(LE(4));
  if (static_cast<int64_t>(n) * unitBytes > Remaining()) throw EReadError("Stream read error");
  return n;
}

void TTolvaBinaryReader::ReadSignature() {
  // Makes a too-short stream report a format error instead of the general read error.
  if (Remaining() < 4) throw EReadError("Invalid stream format");
  char sig[4];
  ReadRaw(sig, 4);
  if (std::memcmp(sig, kBinaryStreamSignature, 4) != 0) throw EReadError("Invalid stream format");
}

ValueTag TTolvaBinaryReader::NextValue() {
  Need(1);
  return static_cast<ValueTag>(buffer_[pos_ - buf_start_]);
}

int32_t TTolvaBinaryReader::ReadInteger() {
  switch (Tag()) {
    // The narrowing cast restores the sign: byte 0xFF arrives as 255 and becomes -1.
    case ValueTag::vaInt8: return static_cast<int8_t>(LE(1));
    case ValueTag::vaInt16: return static_cast<int16_t>(LE(2));
    case ValueTag::vaInt32: return static_cast<int32_t>(LE(4));
    default: InvalidValue();
  }
}

int64_t TTolvaBinaryReader::ReadInt64() {
  // Peeks, so that a narrower integer's tag is still unread when ReadInteger takes over.
  if (NextValue() == ValueTag::vaInt64) {
    ++pos_;
    return static_cast<int64_t>(LE(8));
  }
  return ReadInteger();
}

bool TTolvaBinaryReader::ReadBoolean() {
  switch (Tag()) {
    case ValueTag::vaTrue: return true;
    case ValueTag::vaFalse: return false;
    default: InvalidValue();
  }
}

TExtended80 TTolvaBinaryReader::ReadFloat() {
  if (NextValue() != ValueTag::vaExtended) return TExtended80::FromInt64(ReadInt64());
  ++pos_;
  uint8_t b[TExtended80::kBytes];
  ReadRaw(b, sizeof b);
  return TExtended80::FromBytes(b);
}

std::string TTolvaBinaryReader::ReadString() {
  switch (Tag()) {
    case ValueTag::vaString: return ReadRawString(static_cast<int64_t>(LE(1)));
    case ValueTag::vaLString: return ReadRawString(Length(1));
    case ValueTag::vaUTF8String: return Utf16ToAnsi(Utf8ToUtf16(ReadRawString(Length(1))));
    case ValueTag::vaWString: {
      // Steps back onto the tag, because ReadWideString reads it again.
      --pos_;
      return Utf16ToAnsi(ReadWideString());
    }
    default: InvalidValue();
  }
}

std::u16string TTolvaBinaryReader::ReadWideString() {
  switch (Tag()) {
    case ValueTag::vaString: return AnsiToUtf16(ReadRawString(static_cast<int64_t>(LE(1))));
    case ValueTag::vaLString: return AnsiToUtf16(ReadRawString(Length(1)));
    case ValueTag::vaUTF8String: return Utf8ToUtf16(ReadRawString(Length(1)));
    case ValueTag::vaWString: {
      uint32_t n = Length(2);
      std::u16string s(n, u'\0');
      for (uint32_t i = 0; i < n; ++i) s[i] = static_cast<char16_t>(LE(2));
      return s;
    }
    default: InvalidValue();
  }
}

void TTolvaBinaryReader::SkipValue() {
  int depth = 0;
  do {
    switch (Tag()) {
      case ValueTag::vaList: ++depth; break;
      case ValueTag::vaNull:
        // Closes the innermost list; outside a list, a null is a complete value and ends the loop.
        if (depth > 0) --depth;
        break;
      case ValueTag::vaInt8: SkipRaw(1); break;
      case ValueTag::vaInt16: SkipRaw(2); break;
      case ValueTag::vaInt32: SkipRaw(4); break;
      case ValueTag::vaInt64: SkipRaw(8); break;
      case ValueTag::vaExtended: SkipRaw(TExtended80::kBytes); break;
      case ValueTag::vaFalse:
      case ValueTag::vaTrue: break;
      case ValueTag::vaString: SkipRaw(static_cast<int64_t>(LE(1))); break;
      case ValueTag::vaLString:
      case ValueTag::vaUTF8String: SkipRaw(Length(1)); break;
      // The length counts two-byte units, so the byte count is doubled.
      case ValueTag::vaWString: SkipRaw(static_cast<int64_t>(Length(2)) * 2); break;
      default: InvalidValue();
    }
  } while (depth > 0);
}

void TTolvaBinaryReader::ReadRaw(void* bytes, int64_t count) {
  if (count < 0 || count > Remaining()) throw EReadError("Stream read error");
  if (count == 0) return;
  if (count <= static_cast<int64_t>(buffer_.size())) {
    Need(count);
    std::memcpy(bytes, buffer_.data() + (pos_ - buf_start_), static_cast<size_t>(count));
    pos_ += count;
    return;
  }
  // Large values: what the buffer holds, then straight from the stream.
  auto* out = static_cast<uint8_t*>(bytes);
  // With bytes 100 to 115 buffered, pos_ at 110 and count 50, 6 bytes come from the buffer and 44
  // from the stream at 116.
  int64_t inBuffer = 0;
  if (pos_ >= buf_start_ && pos_ < buf_start_ + buf_len_) inBuffer = buf_start_ + buf_len_ - pos_;
  if (inBuffer) std::memcpy(out, buffer_.data() + (pos_ - buf_start_), static_cast<size_t>(inBuffer));
  stream_.SetPosition(pos_ + inBuffer);
  stream_.ReadBuffer(out + inBuffer, count - inBuffer);
  pos_ += count;
  // Marks the buffer empty at the new position, so the next Need refills from there.
  buf_start_ = pos_;
  buf_len_ = 0;
}

std::string TTolvaBinaryReader::ReadRawString(int64_t count) {
  if (count < 0 || count > Remaining()) throw EReadError("Stream read error");
  std::string s(static_cast<size_t>(count), '\0');
  ReadRaw(s.data(), count);
  return s;
}

void TTolvaBinaryReader::SkipRaw(int64_t count) {
  if (count < 0 || count > Remaining()) throw EReadError("Stream read error");
  pos_ += count;
}

}  // namespace halvo
