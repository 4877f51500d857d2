// The binary value formatter. Layout, all integers little-endian:
//
//   integer     4 bytes, signed
//   Boolean     1 byte, 1 for True (only 1 reads as True), 0 for False
//   string      4-byte length, then the bytes (no terminator; nothing more when empty)
//   wide string its UTF-8 form, written as a string
//   float       text (fixed: up to 15 significant digits, "." as separator), written as a string
//   date-time   text (fixed: the 17 digits YYYYMMDDhhnnsszzz), written as a string
//   bounds      low, then high, as integers
//   stream      4-byte length n, then n bytes
//   variant     4-byte kind code, then by kind:
//                 0 empty, 1 null: nothing
//                 4 Single, 5 Double, 6 Currency: the value as a double, as a float
//                 7 Date: as a date-time;  8 OleStr: as a wide string
//                 1440 object: class name, the object's own fields, class name again
//                 code | 0x2000: dimension count 1, bounds, then high-low+1 raw bytes for a
//                   byte array (0x2011), or that many complete variants
//                 any other kind: its text form ("5", "True"), as a string
//
// The field names are ignored; this format carries none.
//
// Reading checks every length, count and bound against the bytes that remain (in 64 bits) and
// against the limits before it allocates or reads, and bounds the nesting of arrays and objects.
#pragma once

#include "transport/transport_stream_formatter.h"

namespace halvo {

class TTolvaCustomBinaryTransportStreamFormatter : public TTolvaCustomMemoryStreamFormatter {
 public:
  // Arrays and objects inside one value nest at most this deep.
  static constexpr int kMaxNesting = 32;

  void WriteInteger(std::string_view name, int32_t value) override;
  void WriteBoolean(std::string_view name, bool value) override;
  void WriteString(std::string_view name, std::string_view value) override;
  void WriteWideString(std::string_view name, std::u16string_view value) override;
  void WriteFloat(std::string_view name, double value) override;
  void WriteDateTime(std::string_view name, TDateTime value) override;
  void WriteBounds(std::string_view name, int32_t low, int32_t high) override;
  void WriteStream(std::string_view name, TStream& source, int64_t count) override;
  void WriteVariant(std::string_view name, const Variant& value) override;
  void WriteObject(std::string_view name, TObject* object) override;

  int32_t ReadInteger(std::string_view name) override;
  bool ReadBoolean(std::string_view name) override;
  std::string ReadString(std::string_view name) override;
  std::u16string ReadWideString(std::string_view name) override;
  double ReadFloat(std::string_view name) override;
  TDateTime ReadDateTime(std::string_view name) override;
  void ReadBounds(std::string_view name, int32_t& low, int32_t& high) override;
  int64_t ReadStream(std::string_view name, TStream& dest) override;
  Variant ReadVariant(std::string_view name) override;
  std::unique_ptr<TObject> ReadObject(std::string_view name) override;

 protected:
  // Floats and date-times as 8 raw bytes (an IEEE double) instead of text.
  bool raw_floats_ = false;

 private:
  void Need(int64_t count);
  void WriteRaw(const void* data, int64_t count);
  void ReadRaw(void* data, int64_t count);
  Variant ReadArray(std::string_view name, TVarType code);

  int depth_ = 0;
};

// Raised when a read needs more bytes than remain: ETolvaTransportException 0x4001014.
[[noreturn]] void RaiseTransportStreamTruncated();

}  // namespace halvo
