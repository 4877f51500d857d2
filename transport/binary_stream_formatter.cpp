/*
 * Converts typed values to and from a byte stream that marks types only in variants and objects,
 * so a reader must make the same calls in the same order as the writer. Larger values are built
 * from small ones: integers carry lengths, bounds and kind codes, strings carry text, and variants
 * and objects call back into the formatter recursively. The stream position is the shared state,
 * and reads check the remaining bytes before taking them. The form of floats and date-times
 * depends on raw_floats_, StringConversion and FormatSettings, which have to agree at both ends.
 */
#include "transport/binary_stream_formatter.h"

#include <cstring>

#include "platform/number_text.h"
#include "platform/text.h"
#include "transport/object_variant.h"
#include "transport/streamable_object_list.h"
#include "transport/tolva_exception.h"

namespace halvo {

namespace {

constexpr int kErrObjectNotRegistered = 0x4001012;
constexpr int kErrObjectNotStreamable = 0x4001013;
constexpr int kErrStringSize = 0x4001010;
constexpr int kErrTruncated = 0x4001014;
constexpr int kErrDimensions = 0x4023001;
constexpr int kErrArraySize = 0x4023002;
constexpr int kErrStreamSize = 0x4023003;
constexpr int kErrNotAnObject = 0xE00006;
constexpr int kErrDateTimeLength = 0xE00004;

// Counts one level of array or object nesting for the life of a read.
class NestingGuard {
 public:
  explicit NestingGuard(int& depth) : depth_(depth) {
    if (++depth_ > TTolvaCustomBinaryTransportStreamFormatter::kMaxNesting) {
      // A destructor does not run when its constructor throws, so the level is taken back by hand;
      // otherwise depth_ would stay one too high for later reads. The 33rd open level is the first
      // one refused.
      --depth_;
      throw ETolvaException(kErrArraySize, "Array nesting too deep.");
    }
  }
  ~NestingGuard() { --depth_; }

 private:
  // Refers to the formatter's own counter, so guards in nested calls add up, arrays and objects
  // together.
  int& depth_;
};

}  // namespace

void RaiseTransportStreamTruncated() {
  throw ETolvaTransportException(kErrTruncated, "Transport stream is truncated.");
}

void TTolvaCustomBinaryTransportStreamFormatter::Need(int64_t count) {
  // The count is 64 bits wide so that callers can pass an array's span + 1 without overflow. A
  // count equal to the remaining bytes still passes.
  if (count < 0 || stream_->Remaining() < count) RaiseTransportStreamTruncated();
}

void TTolvaCustomBinaryTransportStreamFormatter::WriteRaw(const void* data, int64_t count) {
  stream_->WriteBuffer(data, count);
}

void TTolvaCustomBinaryTransportStreamFormatter::ReadRaw(void* data, int64_t count) {
  Need(count);
  stream_->ReadBuffer(data, count);
}

// ---- writing ----

void TTolvaCustomBinaryTransportStreamFormatter::WriteInteger(std::string_view, int32_t value) {
  uint8_t b[4];
  const uint32_t u = static_cast<uint32_t>(value);
  // Shifting sends the low byte first whatever the host's byte order: 258 goes out as 02 01 00 00,
  // and -2 as FE FF FF FF.
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(u >> (8 * i));
  WriteRaw(b, 4);
}

void TTolvaCustomBinaryTransportStreamFormatter::WriteBoolean(std::string_view, bool value) {
  const uint8_t b = value ? 1 : 0;
  WriteRaw(&b, 1);
}

void TTolvaCustomBinaryTransportStreamFormatter::WriteString(std::string_view name, std::string_view value) {
  // The length field is a signed 32-bit integer, so a longer string would go out with a wrong or
  // negative length.
  if (value.size() > static_cast<size_t>(INT32_MAX)) {
    throw ETolvaException(kErrStringSize, "String size out of bounds.");
  }
  WriteInteger(name, static_cast<int32_t>(value.size()));
  if (!value.empty()) WriteRaw(value.data(), static_cast<int64_t>(value.size()));
}

void TTolvaCustomBinaryTransportStreamFormatter::WriteWideString(std::string_view name,
                                                                 std::u16string_view value) {
  // The length on the wire counts UTF-8 bytes, not UTF-16 units: U+00E9 is one unit but is written
  // with length 2.
  WriteString(name, Utf16ToUtf8(value));
}

void TTolvaCustomBinaryTransportStreamFormatter::WriteFloat(std::string_view name, double value) {
  if (raw_floats_) {
    uint64_t bits;
    // Copying the bit pattern into an integer avoids an aliasing violation and lets the shifts
    // below fix the byte order.
    std::memcpy(&bits, &value, 8);
    uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(bits >> (8 * i));
    WriteRaw(b, 8);
    return;
  }
  // Fixed text does not depend on FormatSettings. The other branch does, so the reader needs
  // matching settings to parse it.
  if (StringConversion == mwscFixed) {
    WriteString(name, FloatToStr(value, FixedFormatSettings()));
  } else {
    WriteString(name, FloatToStr(value, FormatSettings));
  }
}

void TTolvaCustomBinaryTransportStreamFormatter::WriteDateTime(std::string_view name, TDateTime value) {
  // Raw floats take precedence over StringConversion; a date-time is then just its numeric value
  // in 8 bytes.
  if (raw_floats_ || StringConversion != mwscFixed) {
    if (raw_floats_) {
      WriteFloat(name, value);
    } else {
      WriteString(name, DateTimeToStr(value, FormatSettings));
    }
    return;
  }
  // Here "nn" stands for minutes, since "mm" is the month. 5 March 2024, 14:07:09.042 becomes
  // "20240305140709042", the 17 digits that ReadDateTime splits by position.
  WriteString(name, FormatDateTime("yyyymmddhhnnsszzz", value));
}

void TTolvaCustomBinaryTransportStreamFormatter::WriteBounds(std::string_view name, int32_t low,
                                                             int32_t high) {
  WriteInteger(name, low);
  WriteInteger(name, high);
}

void TTolvaCustomBinaryTransportStreamFormatter::WriteStream(std::string_view name, TStream& source,
                                                             int64_t count) {
  if (count < 0 || count > INT32_MAX) throw ETolvaException(kErrStreamSize, "Stream size out of bounds.");
  // The size precedes the bytes, so count must be known up front and source must deliver exactly
  // that many. A count of 0 writes the size alone.
  WriteInteger(name, static_cast<int32_t>(count));
  if (count > 0) stream_->CopyFrom(source, count);
}

void TTolvaCustomBinaryTransportStreamFormatter::WriteVariant(std::string_view name, const Variant& value) {
  const TVarType type = value.Type();
  const bool object = VarIsObject(value);
  // ReadVariant chooses the decoding from this code alone, so it has to go first. Objects travel
  // under kObjectVariantWireCode in place of the variant's own type.
  WriteInteger(name, object ? kObjectVariantWireCode : static_cast<int32_t>(type));
  if (value.IsArray()) {
    const bool bytes = value.IsByteArray();
    if (value.ArrayDimCount() != 1) {
      throw ETolvaException(kErrDimensions, bytes ? "WriteVariantByteArray writes arrays of one dimension only."
                                                  : "WriteVariantArray writes arrays of one dimension only.");
    }
    WriteInteger(name, 1);
    const int32_t low = value.ArrayLowBound();
    const int32_t high = value.ArrayHighBound();
    WriteBounds(name, low, high);
    if (bytes) {
      const auto& data = value.Bytes();
      if (!data.empty()) WriteRaw(data.data(), static_cast<int64_t>(data.size()));
    } else {
      // A 64-bit index can step past a high bound of 2147483647, where a 32-bit one would
      // overflow. An empty array has high = low - 1, so the loop does not run.
      for (int64_t i = low; i <= high; ++i) WriteVariant(name, value.GetElement(static_cast<int32_t>(i)));
    }
    return;
  }
  switch (type) {
    case varEmpty:
    case varNull:
      return;
    case varSingle:
    case varDouble:
    case varCurrency:
      WriteFloat(name, value.AsDouble());
      return;
    case varDate:
      WriteDateTime(name, value.RawDouble());
      return;
    case varOleStr:
      WriteWideString(name, value.RawWideString());
      return;
    case varString:
      WriteString(name, value.RawString());
      return;
    default:
      if (object) {
        WriteObject(name, VarToObject(value));
      } else if (value.IsOrdinal()) {
        // An integer 42 follows its kind code as the length 2 and the characters "42"; ReadVariant
        // converts the text back by the code.
        WriteString(name, IntToStr(value.RawInt()));
      } else {
        WriteString(name, value.AsString());
      }
  }
}

void TTolvaCustomBinaryTransportStreamFormatter::WriteObject(std::string_view name, TObject* object) {
  // Casting a null pointer yields null, so a null object ends in the throw below before a class
  // name is written.
  auto* streamable = dynamic_cast<ITolvaObject*>(object);
  if (object != nullptr) WriteString(name, ClassNameOf(*object));
  if (streamable == nullptr) {
    throw ETolvaException(kErrObjectNotStreamable, "Object to stream must implement ITolvaObject interface.");
  }
  streamable->SaveToFormatter(*this);
  // The closing class name pairs with the last ReadString in ReadObject; dropping it on one side
  // would shift everything that follows.
  WriteString(name, ClassNameOf(*object));
}

// ---- reading ----

int32_t TTolvaCustomBinaryTransportStreamFormatter::ReadInteger(std::string_view) {
  uint8_t b[4];
  ReadRaw(b, 4);
  // The bytes are widened to unsigned before the shifts because b[3] << 24 as an int could run
  // into the sign bit. FF FF FF FF reads as -1.
  return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                              static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
}

bool TTolvaCustomBinaryTransportStreamFormatter::ReadBoolean(std::string_view) {
  uint8_t b;
  ReadRaw(&b, 1);
  return b == 1;
}

std::string TTolvaCustomBinaryTransportStreamFormatter::ReadString(std::string_view name) {
  const int32_t size = ReadInteger(name);
  // A negative length would turn into a huge size_t below. A MaxStringSize of 0 sets no limit.
  if (size < 0 || (Limits.MaxStringSize > 0 && size > Limits.MaxStringSize)) {
    throw ETolvaException(kErrStringSize, "String size out of bounds.");
  }
  // Comes before the allocation, so ten remaining bytes that claim a length of two billion raise
  // an error without the memory being requested.
  Need(size);
  std::string s(static_cast<size_t>(size), '\0');
  if (size > 0) stream_->ReadBuffer(s.data(), size);
  return s;
}

std::u16string TTolvaCustomBinaryTransportStreamFormatter::ReadWideString(std::string_view name) {
  return Utf8ToUtf16(ReadString(name));
}

double TTolvaCustomBinaryTransportStreamFormatter::ReadFloat(std::string_view name) {
  if (raw_floats_) {
    uint8_t b[8];
    ReadRaw(b, 8);
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(b[i]) << (8 * i);
    double value;
    std::memcpy(&value, &bits, 8);
    return value;
  }
  std::string text = ReadString(name);
  if (StringConversion != mwscFixed) return StrToFloat(text, FormatSettings);
  // Either separator is accepted: the first "," or "." is the decimal point.
  const size_t sep = text.find_first_of(",.");
  if (sep != std::string::npos) text[sep] = '.';
  return StrToFloat(text, FixedFormatSettings());
}

TDateTime TTolvaCustomBinaryTransportStreamFormatter::ReadDateTime(std::string_view name) {
  if (raw_floats_) return ReadFloat(name);
  const std::string text = ReadString(name);
  if (StringConversion != mwscFixed) return StrToDateTime(text, FormatSettings);
  // The exact length keeps the fixed offsets used by field within the text.
  if (text.size() != 17) {
    throw ETolvaException(kErrDateTimeLength, "Invalid DateTime string length. Should be 17 chars. " + text);
  }
  // Takes digits only, so signs and blanks are refused. With "20240305140709042", field(4, 2)
  // gives 3 and field(14, 3) gives 42. No field is longer than four digits, so v cannot overflow.
  auto field = [&text](size_t at, size_t length) {
    int32_t v = 0;
    for (size_t i = at; i < at + length; ++i) {
      if (text[i] < '0' || text[i] > '9') {
        throw EConvertError("'" + text.substr(at, length) + "' is not a valid integer value");
      }
      v = v * 10 + (text[i] - '0');
    }
    return static_cast<int>(v);
  };
  TDecodedDateTime parts;
  parts.Year = field(0, 4);
  parts.Month = field(4, 2);
  parts.Day = field(6, 2);
  parts.Hour = field(8, 2);
  parts.Minute = field(10, 2);
  parts.Second = field(12, 2);
  parts.MilliSecond = field(14, 3);
  return EncodeDateTime(parts);
}

void TTolvaCustomBinaryTransportStreamFormatter::ReadBounds(std::string_view name, int32_t& low,
                                                            int32_t& high) {
  low = ReadInteger(name);
  high = ReadInteger(name);
}

// Returns the number of bytes copied; for a size of 0, dest is left untouched.
int64_t TTolvaCustomBinaryTransportStreamFormatter::ReadStream(std::string_view name, TStream& dest) {
  const int32_t size = ReadInteger(name);
  if (size < 0 || (Limits.MaxStreamSize > 0 && size > Limits.MaxStreamSize)) {
    throw ETolvaException(kErrStreamSize, "Stream size out of bounds.");
  }
  Need(size);
  if (size > 0) dest.CopyFrom(*stream_, size);
  return size;
}

Variant TTolvaCustomBinaryTransportStreamFormatter::ReadArray(std::string_view name, TVarType code) {
  // The mask removes the array flag, leaving the element kind: 0x2011 becomes 0x11, the byte kind.
  const bool bytes = (code & varTypeMask) == varByte;
  // Held until the method returns, so arrays read as elements of this one count as deeper levels.
  NestingGuard guard(depth_);
  const int32_t dims = ReadInteger(name);
  if (dims != 1) {
    throw ETolvaException(kErrDimensions, bytes ? "ReadVariantByteArray only supports one dimension."
                                                : "ReadVariantArray only supports one dimension.");
  }
  int32_t low;
  int32_t high;
  ReadBounds(name, low, high);
  // Widened before the subtraction: bounds -2147483648 and 2147483647 give 4294967295 instead of
  // overflowing. Bounds 0 and 9 give 9, for ten elements.
  const int64_t span = static_cast<int64_t>(high) - low;  // count - 1
  if (bytes) {
    // A span of -1 is a valid empty array, such as bounds 0 and -1; anything lower is refused.
    if (span < -1 || (Limits.MaxBinaryArraySize > 0 && span + 1 > Limits.MaxBinaryArraySize)) {
      throw ETolvaException(kErrArraySize, "Binary array size out of bounds.");
    }
    Need(span + 1);
    // Straight from the memory stream's buffer: one copy, no zero fill first.
    std::vector<uint8_t> data;
    if (span + 1 > 0) {
      const uint8_t* from = stream_->Memory() + stream_->Position();
      data.assign(from, from + span + 1);
      // The copy bypassed the stream's read call, so the position is moved by hand. Without this
      // the next read would start at the array's first byte.
      stream_->Seek(span + 1, TSeekOrigin::soCurrent);
    }
    return Variant::ByteArray(std::move(data), low);
  }
  if (span < -1 || (Limits.MaxArraySize > 0 && span > Limits.MaxArraySize)) {
    throw ETolvaException(kErrArraySize, "Array size out of bounds.");
  }
  // Every element takes at least its 4-byte kind code.
  if (stream_->Remaining() / 4 < span + 1) RaiseTransportStreamTruncated();
  Variant array = Variant::ArrayCreate(low, high, varVariant);
  // Each element is a complete variant with its own kind code, so this recursion handles mixed
  // kinds and nested arrays.
  for (int64_t i = low; i <= high; ++i) array.PutElement(static_cast<int32_t>(i), ReadVariant(name));
  return array;
}

Variant TTolvaCustomBinaryTransportStreamFormatter::ReadVariant(std::string_view name) {
  const int32_t code = ReadInteger(name);
  // Checked on the full 32-bit value, before the cast to TVarType can narrow it.
  if (code < 0 || code > 0xFFFF) {
    // The text is taken off the stream before the refusal, so a damaged length raises its own
    // error instead of the cast error.
    ReadString(name);
    throw EVariantTypeCastError("Could not convert variant of type (String) into type (" +
                                std::to_string(code) + ")");
  }
  const TVarType type = static_cast<TVarType>(code);
  // Tested ahead of the switch because an array code combines the flag with an element kind and
  // matches none of the cases.
  if (type & varArray) return ReadArray(name, type);
  switch (code) {
    case varEmpty:
      return Variant();
    case varNull:
      return Variant::Null();
    case varSingle:
    case varDouble:
    case varCurrency:
      return Variant(ReadFloat(name));
    case varDate:
      return Variant::FromDateTime(ReadDateTime(name));
    case varOleStr:
      return Variant(ReadWideString(name));
    case kObjectVariantWireCode: {
      // An object's load may read further variants, so it counts as a level just as an array does.
      NestingGuard guard(depth_);
      return VarFromObject(ReadObject(name));
    }
    default:
      // The remaining kinds arrive as text and are converted to the kind the code names, so "42"
      // under an integer code becomes the integer 42.
      return Variant(ReadString(name)).AsType(type);
  }
}

std::unique_ptr<TObject> TTolvaCustomBinaryTransportStreamFormatter::ReadObject(std::string_view name) {
  const std::string class_name = ReadString(name);
  const TTolvaObjectFactory factory = TTolvaRegisteredStreamableObjectList::Instance().Find(class_name);
  if (!factory) throw ETolvaException(kErrObjectNotRegistered, "Object class " + class_name + " not registered.");
  // The unique_ptr owns the object from here on, so an exception during the cast check or the load
  // frees it.
  std::unique_ptr<TObject> object = factory();
  auto* streamable = dynamic_cast<ITolvaObject*>(object.get());
  if (streamable == nullptr) {
    throw ETolvaException(kErrNotAnObject, "Object to load must implement ITolvaObject interface.");
  }
  streamable->Initialize();
  streamable->LoadFromFormatter(*this);
  // Moves past the closing class name, whose text is not used; otherwise the next value would be
  // read from its length field.
  ReadString(name);
  return object;
}

}  // namespace halvo
