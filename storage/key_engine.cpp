/*
 * Turns record images into fixed-length index keys, orders such keys and prints them for messages.
 * Create picks the engine by the descriptor's class name; a composite engine then places one field
 * engine per key field behind the null bitmap. BuildKey runs the filter first and lets each field
 * engine write its slice of the caller's buffer; CompareKeys and KeyText read the slices back
 * through the same offsets and bitmap. A key with a filter needs SetFilter before its first
 * BuildKey, which throws otherwise.
 */
#include "storage/key_engine.h"

#include <algorithm>
#include <cstring>

#include "platform/byte_order.h"
#include "platform/text.h"
#include "platform/variant.h"
#include "storage/engine_error.h"
#include "storage/field_converter.h"

namespace halvo {

namespace {

using T = ThvFieldType;

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The characters of wide that fit max_units code units, a surrogate pair kept whole.
size_t WholeUnits(const std::u16string& wide, size_t max_units) {
  size_t n = 0;
  while (n < wide.size()) {
    size_t step = IsHighSurrogate(wide[n]) && n + 1 < wide.size() && IsLowSurrogate(wide[n + 1]) ? 2 : 1;
    // Stops before a pair that would not fit: with max_units 3 and two surrogate pairs, n reaches
    // 2, the next step would make 4, and 2 is returned.
    if (n + step > max_units) break;
    n += step;
  }
  return n;
}

// 8-bit text cut to max_bytes by going through wide characters, one whole character at a time.
std::string CutNarrow(std::string_view text, size_t max_bytes) {
  std::u16string wide = AnsiToUtf16(text);
  std::string out;
  size_t i = 0;
  while (i < wide.size()) {
    size_t step = IsHighSurrogate(wide[i]) && i + 1 < wide.size() && IsLowSurrogate(wide[i + 1]) ? 2 : 1;
    // Converting one character at a time shows its size in bytes. With max_bytes 3, two one-byte
    // characters and a two-byte one would need 4, so the result ends after 2.
    std::string piece = Utf16ToAnsi(wide.substr(i, step));
    if (out.size() + piece.size() > max_bytes) break;
    out += piece;
    i += step;
  }
  return out;
}

ThvCompositeKeyFieldEngine::TNullBehaviour NullBehaviourOf(const std::string& name) {
  using N = ThvCompositeKeyFieldEngine::TNullBehaviour;
  if (name == "nbTop" || name.empty()) return N::nbTop;
  if (name == "nbBottom") return N::nbBottom;
  if (name == "nbAsAscend") return N::nbAsAscend;
  if (name == "nbFilterNull") return N::nbFilterNull;
  if (name == "nbFilterNonNull") return N::nbFilterNonNull;
  throw EhvBaseException(hverr::kInvalidDescriptor, Format("Unknown null behaviour: %s", name.c_str()));
}

}  // namespace

std::unique_ptr<ThvBaseKeyEngine> ThvBaseKeyEngine::Create(const ThvBaseTableDescriptor& dictionary,
                                                           const ThvKeyDescriptor& key) {
  std::unique_ptr<ThvBaseKeyEngine> engine;
  if (key.class_name == "ThvRefKeyDescriptor") engine = std::make_unique<ThvRefKeyEngine>(key);
  else if (key.class_name == "ThvCompKeyDescriptor") engine = std::make_unique<ThvCompKeyEngine>(dictionary, key);
  else if (key.class_name == "ThvNoNullCompKeyDescriptor")
    engine = std::make_unique<ThvNoNullCompKeyEngine>(dictionary, key);
  else
    throw EhvBaseException(hverr::kUnknownEngine, Format("Unknown %s engine: \"%s\"", "Key", key.class_name.c_str()));
  engine->has_filter_ = key.filter.has_value();
  return engine;
}

bool ThvBaseKeyEngine::PassesFilter(const uint8_t* record) const {
  if (!has_filter_) return true;
  if (!filter_) throw EhvBaseException(hverr::kNotSupported, "Index filters need a filter evaluation");
  return filter_(record);
}

// ---- reference key

ThvRefKeyEngine::ThvRefKeyEngine(const ThvKeyDescriptor&) {}

bool ThvRefKeyEngine::BuildKey(const uint8_t* record, ThvRecordRef ref, uint8_t* key) const {
  if (!PassesFilter(record)) return false;
  PutU64(key, ref);
  return true;
}

int ThvRefKeyEngine::CompareKeys(const uint8_t* a, const uint8_t* b, int, int) const {
  // Decoded before comparing, because little-endian bytes do not sort by value: 256 is stored as
  // 00 01 and would come before 1, stored as 01 00.
  uint64_t x = GetU64(a), y = GetU64(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

std::string ThvRefKeyEngine::KeyText(const uint8_t* key) const {
  return std::to_string(GetU64(key));
}

// ---- composite key fields

ThvCompositeKeyFieldEngine::ThvCompositeKeyFieldEngine(const ThvBaseTableDescriptor& dictionary,
                                                       const ThvKeyFieldDescriptor& descriptor, int number,
                                                       uint32_t offset)
    : dictionary_(dictionary),
      order_(dictionary, descriptor),
      number_(number),
      offset_(offset),
      null_behaviour_(NullBehaviourOf(descriptor.null_behaviour)) {}

void ThvCompositeKeyFieldEngine::Build(const uint8_t* record, uint8_t* bytes) const {
  const uint8_t* p = dictionary_.FieldData(record, order_.Field());
  const size_t length = Length();
  const size_t field_length = static_cast<size_t>(dictionary_.Field(order_.Field()).length);
  // For text, zeroing first keeps whatever lies behind its end in the record out of the key.
  std::memset(bytes, 0, length);
  switch (order_.Type()) {
    case T::hvtShortString: {
      // The stored count is capped at the field's capacity, so a damaged one cannot read past the
      // field. The key gets its own length byte with the cut size: a key length of 5 leaves 4
      // bytes for text.
      size_t n = std::min<size_t>(p[0], field_length - 1);
      std::string text = CutNarrow(std::string_view(reinterpret_cast<const char*>(p + 1), n), length - 1);
      bytes[0] = static_cast<uint8_t>(text.size());
      std::memcpy(bytes + 1, text.data(), text.size());
      break;
    }
    case T::hvtNullString: {
      size_t n = 0;
      while (n < field_length && p[n] != 0) ++n;
      std::string text = CutNarrow(std::string_view(reinterpret_cast<const char*>(p), n), length);
      std::memcpy(bytes, text.data(), text.size());
      break;
    }
    case T::hvtWideString: {
      std::u16string wide;
      for (size_t i = 0; i + 1 < field_length; i += 2) {
        char16_t c = GetU16(p + i);
        if (c == 0) break;
        wide.push_back(c);
      }
      size_t n = WholeUnits(wide, length / 2);
      for (size_t i = 0; i < n; ++i) PutU16(bytes + 2 * i, wide[i]);
      break;
    }
    default:
      std::memcpy(bytes, p, length);
  }
}

// ---- composite keys

ThvCompKeyEngine::ThvCompKeyEngine(const ThvBaseTableDescriptor& dictionary, const ThvKeyDescriptor& key)
    : dictionary_(dictionary), records_(dictionary, key) {
  if (key.fields.empty()) throw EhvBaseException(hverr::kInvalidFieldDescriptor, "A composite key needs key fields");
  // Rounded up to whole bytes: 8 fields need 1 byte, 9 need 2. Three fields of 4, 10 and 8 bytes
  // get the offsets 1, 5 and 15 and a key length of 23.
  bitmap_length_ = static_cast<uint32_t>((key.fields.size() + 7) / 8);
  uint32_t offset = bitmap_length_;
  for (size_t i = 0; i < key.fields.size(); ++i) {
    fields_.emplace_back(dictionary, key.fields[i], static_cast<int>(i), offset);
    offset += fields_.back().Length();
  }
  length_ = offset;
}

bool ThvCompKeyEngine::BuildKey(const uint8_t* record, ThvRecordRef, uint8_t* key) const {
  using N = ThvCompositeKeyFieldEngine::TNullBehaviour;
  if (!PassesFilter(record)) return false;
  std::memset(key, 0, length_);
  // A null field then needs no write: its bit stays set and its bytes stay zero. Bits beyond the
  // last field stay set too, so unused bits do not differ between keys.
  std::memset(key, 0xFF, bitmap_length_);
  for (const ThvCompositeKeyFieldEngine& field : fields_) {
    if (dictionary_.IsNull(record, field.Order().Field())) {
      // A false return can leave key partly filled, so its content counts only after true.
      if (field.NullBehaviour() == N::nbFilterNull) return false;
      continue;
    }
    if (field.NullBehaviour() == N::nbFilterNonNull) return false;
    field.Build(record, key + field.Offset());
    // Marks the field as not null: field 9 clears bit 1 of byte 1, with the mask 0xFD.
    key[field.Number() / 8] &= static_cast<uint8_t>(~(1u << (field.Number() % 8)));
  }
  return true;
}

int ThvCompKeyEngine::CompareKeys(const uint8_t* a, const uint8_t* b, int field_count, int partial_chars) const {
  int count = static_cast<int>(fields_.size());
  int full = field_count < 0 || field_count > count ? count : field_count;
  // One more field may take part as a prefix. With 3 key fields, field_count 1 and partial_chars
  // 2, full is 1 and last is 2: field 0 is compared whole, field 1 by 2 characters. With all
  // fields full, partial_chars has no effect.
  int last = partial_chars >= 0 && full < count ? full + 1 : full;
  for (int i = 0; i < last; ++i) {
    const ThvCompositeKeyFieldEngine& field = fields_[static_cast<size_t>(i)];
    bool null_a = IsNull(a, i), null_b = IsNull(b, i);
    int order;
    if (null_a || null_b) order = field.Order().CompareNulls(null_a, null_b);
    else order = field.Order().CompareValues(a + field.Offset(), b + field.Offset(), i < full ? -1 : partial_chars);
    if (order != 0) return order;
  }
  return 0;
}

std::string ThvCompKeyEngine::KeyText(const uint8_t* key) const {
  std::string text;
  std::vector<uint8_t> record(static_cast<size_t>(dictionary_.RecordLength()));
  for (const ThvCompositeKeyFieldEngine& field : fields_) {
    if (!text.empty()) text += ", ";
    if (IsNull(key, field.Number())) {
      text += "NULL";
      continue;
    }
    int number = field.Order().Field();
    uint8_t* p = record.data() + dictionary_.Field(number).offset;
    // The key field may be shorter than the field, so the bytes it does not cover must be zero
    // before the value is read.
    std::memset(p, 0, static_cast<size_t>(dictionary_.Field(number).length));
    std::memcpy(p, key + field.Offset(), field.Length());
    dictionary_.SetNull(record.data(), number, false);
    try {
      text += GetFieldValue(dictionary_, record.data(), number).AsString();
    } catch (const Exception&) {
      // A value that cannot be converted is shown as its key bytes in hex, so a message can still
      // be made.
      static const char kHex[] = "0123456789ABCDEF";
      for (uint32_t i = 0; i < field.Length(); ++i) {
        text += kHex[key[field.Offset() + i] >> 4];
        text += kHex[key[field.Offset() + i] & 15];
      }
    }
  }
  return text;
}

bool ThvNoNullCompKeyEngine::BuildKey(const uint8_t* record, ThvRecordRef ref, uint8_t* key) const {
  if (!ThvCompKeyEngine::BuildKey(record, ref, key)) return false;
  // Reads the null bits the base build has just written; one clear bit is enough to keep the
  // record.
  for (int i = 0; i < KeyFieldCount(); ++i)
    if (!IsNull(key, i)) return true;
  return false;
}

}  // namespace halvo
