// Value formatters: write values to and read them from a transport stream's data stream. Every
// operation takes a field name; binary formats ignore it, others (named formats) may use it.
// Derived names of one field append "_SIZE", "_TYPE", "_DIM", "_LOW", "_HIGH", "_CLASS" or
// "_CLASSEND".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/date_time.h"
#include "platform/format_settings.h"
#include "platform/object.h"
#include "platform/stream.h"
#include "platform/string_list.h"
#include "platform/variant.h"
#include "transport/string_conversion.h"

namespace halvo {

// 0 means no limit. A read length above a set limit is refused before anything is allocated.
struct TTolvaFormatterLimits {
  int64_t MaxStringSize = 0;
  int64_t MaxStreamSize = 0;
  int64_t MaxArraySize = 0;        // compared with high - low of a variant array
  int64_t MaxBinaryArraySize = 0;  // compared with the byte count of a byte array
};

class TTolvaCustomTransportStreamFormatter {
 public:
  virtual ~TTolvaCustomTransportStreamFormatter() = default;

  virtual void WriteInteger(std::string_view name, int32_t value) = 0;
  virtual void WriteBoolean(std::string_view name, bool value) = 0;
  virtual void WriteString(std::string_view name, std::string_view value) = 0;
  virtual void WriteWideString(std::string_view name, std::u16string_view value) = 0;
  virtual void WriteFloat(std::string_view name, double value) = 0;
  virtual void WriteDateTime(std::string_view name, TDateTime value) = 0;
  virtual void WriteBounds(std::string_view name, int32_t low, int32_t high) = 0;
  // count bytes of source from its current position.
  virtual void WriteStream(std::string_view name, TStream& source, int64_t count) = 0;
  virtual void WriteVariant(std::string_view name, const Variant& value) = 0;
  virtual void WriteObject(std::string_view name, TObject* object) = 0;

  virtual int32_t ReadInteger(std::string_view name) = 0;
  virtual bool ReadBoolean(std::string_view name) = 0;
  virtual std::string ReadString(std::string_view name) = 0;
  virtual std::u16string ReadWideString(std::string_view name) = 0;
  virtual double ReadFloat(std::string_view name) = 0;
  virtual TDateTime ReadDateTime(std::string_view name) = 0;
  virtual void ReadBounds(std::string_view name, int32_t& low, int32_t& high) = 0;
  // Appends the stream's bytes to dest; returns their count.
  virtual int64_t ReadStream(std::string_view name, TStream& dest) = 0;
  virtual Variant ReadVariant(std::string_view name) = 0;
  virtual std::unique_ptr<TObject> ReadObject(std::string_view name) = 0;

  TTolvaFormatterLimits Limits;
  // Sets the limits from "MAXSTRINGSIZE", "MAXSTREAMSIZE", "MAXARRAYSIZE" and
  // "MAXBINARYARRAYSIZE"; a missing, negative or unreadable value means no limit.
  void ApplyLimits(const TStringList& params);

  TTolvaStringConversion StringConversion = mwscFixed;
  // Used with mwscLocale.
  TFormatSettings FormatSettings = DefaultFormatSettings();
};

// A formatter over one memory stream, which it does not own.
class TTolvaCustomMemoryStreamFormatter : public TTolvaCustomTransportStreamFormatter {
 public:
  void SetStream(TMemoryStream* stream) { stream_ = stream; }
  TMemoryStream* Stream() const { return stream_; }

 protected:
  TMemoryStream* stream_ = nullptr;
};

}  // namespace halvo
