/*
 * Moves single field values between variants and the bytes of a record, guided by the field's
 * descriptor. PutFieldValue converts into a scratch buffer and then copies that into the record,
 * while GetFieldValue decodes the same layout in place. The two switches must stay in step with
 * each other and with CompareFieldValues, which reads these bytes too. Values that do not fit
 * raise kOutOfRange, and types without a case raise 10002.
 */
#include "storage/field_converter.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/byte_order.h"
#include "platform/guid.h"
#include "storage/engine_error.h"
#include "storage/field_values.h"

namespace halvo {

namespace {

using T = ThvFieldType;

[[noreturn]] void OutOfRange() { throw EhvBaseException(hverr::kOutOfRange); }

// Both limits are inclusive: for hvtByte 255 passes and 256 raises kOutOfRange. The check comes
// before the callers' narrowing casts, which would otherwise turn 256 into 0.
int64_t Ranged(const Variant& value, int64_t low, int64_t high) {
  int64_t v = value.AsInt64();
  if (v < low || v > high) OutOfRange();
  return v;
}

// Gives PackFmtBcd a decimal text for any source. Strings pass through unchanged, and currency is
// written from its whole units so that no digits are lost by going through a double.
std::string DecimalText(const Variant& value) {
  if (value.IsStr()) return value.AsString();
  if (value.Type() == varCurrency) {
    int64_t units = value.AsCurrency();
    // Negating in unsigned arithmetic also works for the lowest int64_t, whose magnitude has no
    // signed form.
    uint64_t magnitude = units < 0 ? 0 - static_cast<uint64_t>(units) : static_cast<uint64_t>(units);
    char text[40];
    // The sign is written apart because the integer part may be 0: -50 units give "-0.0050". The
    // four-digit padding keeps 10005 units as "1.0005" rather than "1.5".
    std::snprintf(text, sizeof text, "%s%llu.%04llu", units < 0 ? "-" : "", static_cast<unsigned long long>(magnitude / 10000),
                  static_cast<unsigned long long>(magnitude % 10000));
    return text;
  }
  if (value.IsOrdinal()) return std::to_string(value.AsInt64());
  double d = value.AsDouble();
  // Infinity and NaN would print as words instead of digits, so they are refused first.
  if (!std::isfinite(d)) OutOfRange();
  // The largest double has 309 digits before the point; with sign, point and 17 decimals it still
  // fits.
  char text[400];
  std::snprintf(text, sizeof text, "%.17f", d);
  return text;
}

}  // namespace

// cut_text matters only for characters, strings and byte arrays: "abcdef" in a field of 4 units is
// stored as "abcd" when it is true and raises kOutOfRange when it is false. Numbers out of range
// are refused either way.
void PutFieldValue(const ThvBaseTableDescriptor& dictionary, uint8_t* record, int field, const Variant& value,
                   bool cut_text) {
  const ThvFieldDescriptor& f = dictionary.Field(field);
  // No value bytes are written for a null, so readers must test the null flag before they decode
  // the field, as GetFieldValue does.
  if (value.IsNull() || value.IsEmpty()) {
    dictionary.SetNull(record, field, true);
    return;
  }
  uint8_t* at = record + f.offset;
  // Starts as zeros, which pads short strings and byte arrays and keeps bytes of an earlier,
  // longer value from remaining behind the new one.
  std::vector<uint8_t> bytes(static_cast<size_t>(f.length), 0);
  uint8_t* b = bytes.data();
  switch (f.type) {
    case T::hvtBoolean: b[0] = value.AsBoolean() ? 1 : 0; break;
    case T::hvtChar: {
      std::string text = value.AsString();
      if (text.size() > 1 && !cut_text)
        throw EhvBaseException(hverr::kOutOfRange, Format("Source string data is too wide for the target field (%d)", 1));
      // An empty text is stored as a zero byte, which GetFieldValue returns as a string of one
      // zero character, not as an empty one.
      b[0] = text.empty() ? 0 : static_cast<uint8_t>(text[0]);
      break;
    }
    case T::hvtWideChar: {
      std::u16string text = value.AsWideString();
      if (text.size() > 1 && !cut_text)
        throw EhvBaseException(hverr::kOutOfRange,
                               Format("Source string data is too wide (%d) for the target field (%d)",
                                      static_cast<int>(text.size() * 2), 2));
      PutU16(b, text.empty() ? 0 : text[0]);
      break;
    }
    case T::hvtByte: b[0] = static_cast<uint8_t>(Ranged(value, 0, 255)); break;
    case T::hvtInt8: b[0] = static_cast<uint8_t>(Ranged(value, -128, 127)); break;
    case T::hvtWord16: PutU16(b, static_cast<uint16_t>(Ranged(value, 0, 65535))); break;
    case T::hvtInt16: PutU16(b, static_cast<uint16_t>(Ranged(value, -32768, 32767))); break;
    case T::hvtWord32: case T::hvtAutoInc: case T::hvtRecRev:
      PutU32(b, static_cast<uint32_t>(Ranged(value, 0, 4294967295LL)));
      break;
    case T::hvtInt32: PutU32(b, static_cast<uint32_t>(Ranged(value, INT32_MIN, INT32_MAX))); break;
    case T::hvtInt64: PutU64(b, static_cast<uint64_t>(value.AsInt64())); break;
    case T::hvtSingle: {
      float v = value.AsSingle();
      std::memcpy(b, &v, 4);
      break;
    }
    case T::hvtDouble: {
      double v = value.AsDouble();
      std::memcpy(b, &v, 8);
      break;
    }
    case T::hvtExtended: DoubleToExtended(value.AsDouble(), b); break;
    case T::hvtCurrency: PutU64(b, static_cast<uint64_t>(value.AsCurrency())); break;
    case T::hvtBCD: {
      // Rounded to the field's decimals in whole units of 1/10000, half away from zero.
      int64_t units = value.AsCurrency();
      // With 2 decimals step is 100: 12345 units (1.2345) leave a rest of 45 and become 12300,
      // while 12350 becomes 12400. The rest takes the sign of units, so -12350 becomes -12400.
      // With 4 decimals step is 1 and nothing changes.
      int64_t step = 1;
      for (int i = f.decimals; i < 4; ++i) step *= 10;
      int64_t rest = units % step;
      units -= rest;
      if (2 * (rest < 0 ? -rest : rest) >= step) units += rest < 0 ? -step : step;
      PutU64(b, static_cast<uint64_t>(units));
      break;
    }
    case T::hvtDate: PutI32(b, DateToDayNumber(value.AsDateTime())); break;
    case T::hvtTime: PutI32(b, TimeToMilliseconds(value.AsDateTime())); break;
    case T::hvtDateTime: {
      double stored = DateTimeToStored(value.AsDateTime());
      std::memcpy(b, &stored, 8);
      break;
    }
    case T::hvtByteArray: {
      std::vector<uint8_t> source;
      if (value.IsByteArray()) {
        // The stored form has no length of its own, so a source of 3 bytes in a field of 8 is read
        // back as 8 bytes with zeros at the end.
        source = value.Bytes();
      } else {
        std::string text = value.AsString();
        source.assign(text.begin(), text.end());
      }
      if (source.size() > bytes.size() && !cut_text)
        throw EhvBaseException(hverr::kOutOfRange,
                               Format("Source string data is too wide for the target field (%d)", f.units));
      std::memcpy(b, source.data(), std::min(source.size(), bytes.size()));
      break;
    }
    case T::hvtShortString: case T::hvtNullString: {
      std::string text = value.AsString();
      // The limit is units, not length, because length also covers the length byte or the closing
      // zero.
      if (text.size() > static_cast<size_t>(f.units)) {
        if (!cut_text)
          throw EhvBaseException(hverr::kOutOfRange,
                                 Format("Source string data is too wide for the target field (%d)", f.units));
        text.resize(static_cast<size_t>(f.units));
      }
      if (f.type == T::hvtShortString) {
        b[0] = static_cast<uint8_t>(text.size());
        std::memcpy(b + 1, text.data(), text.size());
      } else {
        std::memcpy(b, text.data(), text.size());  // the zero byte after it is already there
      }
      break;
    }
    case T::hvtWideString: {
      std::u16string text = value.AsWideString();
      // Counted in 16-bit units, while the message gives both sizes in bytes, hence the doubling.
      if (text.size() > static_cast<size_t>(f.units)) {
        if (!cut_text)
          throw EhvBaseException(hverr::kOutOfRange,
                                 Format("Source string data is too wide (%d) for the target field (%d)",
                                        static_cast<int>(text.size() * 2), f.units * 2));
        text.resize(static_cast<size_t>(f.units));
      }
      for (size_t i = 0; i < text.size(); ++i) PutU16(b + 2 * i, text[i]);
      break;
    }
    case T::hvtGUID: {
      std::array<uint8_t, 16> guid{};
      // Exactly 16 raw bytes are taken as they are and must be in the order of TGuid::ToBytes; any
      // other value is parsed as GUID text.
      if (value.IsByteArray() && value.Bytes().size() == 16) {
        std::memcpy(guid.data(), value.Bytes().data(), 16);
      } else {
        std::optional<TGuid> parsed = TGuid::TryParse(value.AsString());
        if (!parsed) throw EhvBaseException(hverr::kOutOfRange, "Invalid GUID value");
        guid = parsed->ToBytes();
      }
      std::memcpy(b, guid.data(), 16);
      break;
    }
    case T::hvtFmtBCD: {
      std::vector<uint8_t> packed = PackFmtBcd(DecimalText(value), f.units, f.decimals);
      std::memcpy(b, packed.data(), std::min(packed.size(), bytes.size()));
      break;
    }
    default:
      throw EhvBaseException(10002);  // "Invalid field transformation."
  }
  // The record is first touched here, so a conversion that throws above leaves both the old value
  // and its null flag as they were.
  std::memcpy(at, b, bytes.size());
  dictionary.SetNull(record, field, false);
}

// The variant's type follows the field's type and not what was once put in: a GUID comes back as
// text even if it was stored from raw bytes, and an hvtBCD field comes back as currency.
Variant GetFieldValue(const ThvBaseTableDescriptor& dictionary, const uint8_t* record, int field) {
  const ThvFieldDescriptor& f = dictionary.Field(field);
  if (dictionary.IsNull(record, field)) return Variant::Null();
  const uint8_t* b = record + f.offset;
  switch (f.type) {
    case T::hvtBoolean: return Variant(b[0] != 0);
    case T::hvtChar: return Variant(std::string(1, static_cast<char>(b[0])));
    case T::hvtWideChar: return Variant(std::u16string(1, static_cast<char16_t>(GetU16(b))));
    case T::hvtByte: return Variant(b[0]);
    case T::hvtInt8: return Variant(static_cast<int8_t>(b[0]));
    case T::hvtWord16: return Variant(GetU16(b));
    case T::hvtInt16: return Variant(static_cast<int16_t>(GetU16(b)));
    case T::hvtWord32: case T::hvtAutoInc: case T::hvtRecRev: return Variant(GetU32(b));
    case T::hvtInt32: return Variant(GetI32(b));
    case T::hvtInt64: return Variant(static_cast<long long>(GetU64(b)));
    case T::hvtSingle: {
      float v;
      // Copied bytewise because a field's offset in the record need not be aligned for a float.
      std::memcpy(&v, b, 4);
      return Variant(v);
    }
    case T::hvtDouble: {
      double v;
      std::memcpy(&v, b, 8);
      return Variant(v);
    }
    case T::hvtExtended: return Variant(ExtendedToDouble(b));
    case T::hvtCurrency: case T::hvtBCD: return Variant::FromCurrency(static_cast<int64_t>(GetU64(b)));
    case T::hvtDate: return Variant::FromDateTime(DayNumberToDate(GetI32(b)));
    case T::hvtTime: return Variant::FromDateTime(MillisecondsToTime(GetI32(b)));
    case T::hvtDateTime: {
      double stored;
      std::memcpy(&stored, b, 8);
      return Variant::FromDateTime(StoredToDateTime(stored));
    }
    case T::hvtByteArray: return Variant::ByteArray(std::vector<uint8_t>(b, b + f.length));
    case T::hvtShortString:
      // The stored length is capped at units, so a larger length byte cannot lead the read past
      // the field.
      return Variant(std::string(reinterpret_cast<const char*>(b + 1), std::min<size_t>(b[0], static_cast<size_t>(f.units))));
    case T::hvtNullString: {
      size_t n = 0;
      while (n < static_cast<size_t>(f.units) && b[n] != 0) ++n;
      return Variant(std::string(reinterpret_cast<const char*>(b), n));
    }
    case T::hvtWideString: {
      std::u16string text;
      // The bound is tested before the unit is read, so a completely filled field ends the loop
      // without a read beyond it.
      for (size_t i = 0; i < static_cast<size_t>(f.units) && GetU16(b + 2 * i) != 0; ++i)
        text.push_back(static_cast<char16_t>(GetU16(b + 2 * i)));
      return Variant(text);
    }
    case T::hvtGUID: return Variant(TGuid::FromBytes(b).ToString());
    case T::hvtFmtBCD: return Variant(UnpackFmtBcd(b, f.length));
    default:
      throw EhvBaseException(10002);  // "Invalid field transformation."
  }
}

}  // namespace halvo
