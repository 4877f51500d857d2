// Writes the tagged values of the binary dataset stream (value_tag.h) through a buffer into a
// stream. Flush moves the buffered bytes; the destructor drops what was not flushed, so a failed
// save does not write a torn tail behind the caller's back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dataset/extended_float.h"
#include "dataset/value_tag.h"
#include "platform/stream.h"

namespace halvo {

class TTolvaBinaryWriter {
 public:
  explicit TTolvaBinaryWriter(TStream& stream, size_t bufferSize = 16384);
  TTolvaBinaryWriter(const TTolvaBinaryWriter&) = delete;
  TTolvaBinaryWriter& operator=(const TTolvaBinaryWriter&) = delete;

  void WriteSignature() { WriteRaw(kBinaryStreamSignature, 4); }
  void WriteListBegin() { WriteTag(ValueTag::vaList); }
  void WriteListEnd() { WriteTag(ValueTag::vaNull); }
  // The smallest of tags 2, 3, 4.
  void WriteInteger(int32_t value);
  // Tag 19 only outside the 32-bit range.
  void WriteInt64(int64_t value);
  void WriteBoolean(bool value) { WriteTag(value ? ValueTag::vaTrue : ValueTag::vaFalse); }
  void WriteFloat(const TExtended80& value);
  void WriteDouble(double value) { WriteFloat(TExtended80::FromDouble(value)); }
  // 8-bit text: tag 6 or 12 when it is plain ASCII, else tag 20 with its UTF-8 form.
  void WriteString(std::string_view text);
  // Tag 18 unless the UTF-8 form is shorter than two bytes per unit; then as WriteString would
  // (tag 6 or 12 for ASCII, tag 20 with the UTF-8 bytes otherwise).
  void WriteWideString(std::u16string_view text);
  // Untagged bytes (blob contents, decimals).
  void WriteRaw(const void* bytes, size_t count);

  void Flush();

 private:
  void WriteTag(ValueTag tag) { Put(static_cast<uint8_t>(tag)); }
  void Put(uint8_t b) {
    if (used_ == buffer_.size()) Flush();
    buffer_[used_++] = b;
  }
  void PutLE(uint64_t v, int bytes);
  void WriteNarrowBytes(std::string_view bytes);

  TStream& stream_;
  std::vector<uint8_t> buffer_;
  size_t used_ = 0;
};

}  // namespace halvo
