// Reads the tagged values of the binary dataset stream (value_tag.h) from a stream through a
// buffer. Every length and count is checked against the bytes that remain before anything is
// allocated; Finish puts the stream's position right behind the last value read, so several
// datasets written one after another can be read back one by one.
//
// Errors: EReadError "Invalid stream format" (signature), "Invalid property value" (a tag the
// expected value does not accept, an unknown tag), "Stream read error" (the stream ends early or a
// length reaches beyond its end).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dataset/extended_float.h"
#include "dataset/value_tag.h"
#include "platform/stream.h"

namespace halvo {

class TTolvaBinaryReader {
 public:
  // Reads from the stream's current position up to its size at construction.
  explicit TTolvaBinaryReader(TStream& stream, size_t bufferSize = 16384);
  TTolvaBinaryReader(const TTolvaBinaryReader&) = delete;
  TTolvaBinaryReader& operator=(const TTolvaBinaryReader&) = delete;

  int64_t Position() const { return pos_; }
  // Back to a position read before (for a second pass over the same bytes).
  void SetPosition(int64_t position);
  int64_t Remaining() const { return size_ - pos_; }
  // Moves the stream's position to the reader's.
  void Finish();

  void ReadSignature();
  // The next tag, not consumed.
  ValueTag NextValue();
  bool EndOfList() { return NextValue() == ValueTag::vaNull; }
  void ReadListBegin() { Expect(ValueTag::vaList); }
  void ReadListEnd() { Expect(ValueTag::vaNull); }
  // Tags 2, 3, 4.
  int32_t ReadInteger();
  // Tags 2, 3, 4, 19.
  int64_t ReadInt64();
  // Tag 8 or 9; any other tag is an error.
  bool ReadBoolean();
  // Tag 5, or an integer converted.
  TExtended80 ReadFloat();
  // Tags 6, 12, 18, 20; 18 and 20 are converted to the 8-bit code page.
  std::string ReadString();
  std::u16string ReadWideString();
  // One complete tagged value of any known tag, a list with all its items.
  void SkipValue();
  // Untagged bytes.
  void ReadRaw(void* bytes, int64_t count);
  std::string ReadRawString(int64_t count);
  void SkipRaw(int64_t count);

  [[noreturn]] static void InvalidValue();

 private:
  void Need(int64_t count);
  uint8_t Byte() {
    Need(1);
    return buffer_[pos_++ - buf_start_];
  }
  uint64_t LE(int bytes);
  ValueTag Tag() { return static_cast<ValueTag>(Byte()); }
  void Expect(ValueTag tag) {
    if (Tag() != tag) InvalidValue();
  }
  // A 4-byte length or count of units of unitBytes each, checked against what remains.
  uint32_t Length(int unitBytes);

  TStream& stream_;
  std::vector<uint8_t> buffer_;
  int64_t size_;
  int64_t pos_;            // absolute position of the next byte
  int64_t buf_start_;      // absolute position of buffer_[0]
  int64_t buf_len_ = 0;    // valid bytes in buffer_
};

}  // namespace halvo
