/*
 * Converts record images to stored bytes and back, using a layout taken from the table descriptor
 * at construction and no state between calls. The smart engine stores no lengths of its own: the
 * null flags come first to tell which fields follow, and both directions measure a field with
 * StoredLength, so they must agree on it.
 */
#include "storage/record_compression.h"

#include <algorithm>
#include <cstring>

#include "storage/engine_error.h"

namespace halvo {

namespace {

[[noreturn]] void RaiseUndecodable() {
  throw EhvFileException(hverr::kCorruptFile, Format("%s A stored record does not decode", kOrgMessage));
}

// The bytes a field of length bytes takes in the stored form (strings up to and including their end,
// else all), found within the first available bytes at field; 0 when those do not hold it all.
size_t StoredLength(ThvFieldType type, const uint8_t* field, size_t length, size_t available) {
  size_t window = std::min(length, available);
  switch (type) {
    case ThvFieldType::hvtShortString: {
      if (window == 0) return 0;
      // The length byte is capped at the field's room: in a 21-byte field a length byte of 5 takes
      // 6 bytes, and one of 200 takes 21.
      size_t n = 1 + std::min<size_t>(field[0], length - 1);
      return n <= available ? n : 0;
    }
    case ThvFieldType::hvtNullString:
      if (const void* zero = std::memchr(field, 0, window)) return static_cast<size_t>(static_cast<const uint8_t*>(zero) - field) + 1;
      break;
    case ThvFieldType::hvtWideString:
      // Steps by whole units, so in the bytes 41 00 00 42 the two middle zeros are not taken for
      // an end.
      for (size_t i = 0; i + 1 < window; i += 2)
        if (field[i] == 0 && field[i + 1] == 0) return i + 2;
      break;
    default:
      break;
  }
  return available >= length ? length : 0;  // a text without its end fills the field
}

}  // namespace

ThvNullRecordCompressionEngine::ThvNullRecordCompressionEngine(const ThvBaseTableDescriptor& table)
    : record_length_(static_cast<size_t>(table.RecordLength())) {}

void ThvNullRecordCompressionEngine::Compress(const uint8_t* record, std::vector<uint8_t>& out) const {
  out.insert(out.end(), record, record + record_length_);
}

void ThvNullRecordCompressionEngine::Decompress(const uint8_t* data, size_t length, uint8_t* record) const {
  if (length != record_length_) RaiseUndecodable();
  std::memcpy(record, data, length);
}

ThvSmartRecordCompressionEngine::ThvSmartRecordCompressionEngine(const ThvBaseTableDescriptor& table)
    : record_length_(static_cast<size_t>(table.RecordLength())),
      flags_offset_(static_cast<size_t>(table.aligned_length)),
      flag_bytes_((table.fields.size() + 7) / 8) {
  for (const ThvFieldDescriptor& f : table.fields)
    fields_.push_back({f.type, static_cast<uint32_t>(f.offset), static_cast<uint32_t>(f.length)});
}

bool ThvSmartRecordCompressionEngine::IsNull(const uint8_t* record, size_t field) const {
  // Field 10 is bit 2 of flag byte 1.
  return (record[flags_offset_ + field / 8] >> (field % 8)) & 1;
}

size_t ThvSmartRecordCompressionEngine::MaxCompressedLength() const {
  size_t n = flag_bytes_;
  for (const TField& f : fields_) n += f.length;
  return n;
}

void ThvSmartRecordCompressionEngine::Compress(const uint8_t* record, std::vector<uint8_t>& out) const {
  out.insert(out.end(), record + flags_offset_, record + flags_offset_ + flag_bytes_);
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (IsNull(record, i)) continue;
    const TField& f = fields_[i];
    const uint8_t* field = record + f.offset;
    // The field's own length is also the available length, so the search for a string's end stays
    // inside the field.
    out.insert(out.end(), field, field + StoredLength(f.type, field, f.length, f.length));
  }
}

void ThvSmartRecordCompressionEngine::Decompress(const uint8_t* data, size_t length, uint8_t* record) const {
  // Leaves null fields and the bytes after a string's end as zero, whatever the caller's buffer
  // held.
  std::memset(record, 0, record_length_);
  if (length < flag_bytes_) RaiseUndecodable();
  // Must precede the loop, which asks IsNull about the image being rebuilt.
  std::memcpy(record + flags_offset_, data, flag_bytes_);
  size_t at = flag_bytes_;
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (IsNull(record, i)) continue;
    const TField& f = fields_[i];
    size_t take = StoredLength(f.type, data + at, f.length, length - at);
    // Zero means the data ends before the field does.
    if (take == 0) RaiseUndecodable();
    std::memcpy(record + f.offset, data + at, take);
    at += take;
  }
  // Bytes left over mean that the data does not match this table's layout.
  if (at != length) RaiseUndecodable();
}

}  // namespace halvo
