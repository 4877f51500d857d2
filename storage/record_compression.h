// Record compression engines of the variable record engine: they turn a record image into the bytes
// stored in the heap and back.
//
// The null engine stores the image as it is. The "Smart" engine writes
//   1. the null flags as (field count + 7) div 8 bytes, taken from the start of the null-flag words;
//   2. for every field that is not null, in field order: a ShortString's length byte and that many
//      characters, a NullString's characters up to and including the zero byte, a WideString's UTF-16
//      units up to and including a zero unit, all bytes of any other type.
// Null fields take no space. Decompression clears the image, puts the null flags back and restores
// every non-null field in its place.
#pragma once

#include <cstdint>
#include <vector>

#include "storage/data_dictionary.h"

namespace halvo {

class ThvBaseRecordCompressionEngine {
 public:
  virtual ~ThvBaseRecordCompressionEngine() = default;
  // Appends the stored form of record to out.
  virtual void Compress(const uint8_t* record, std::vector<uint8_t>& out) const = 0;
  // Restores a record image from length stored bytes; raises 8962 for bytes that do not decode.
  virtual void Decompress(const uint8_t* data, size_t length, uint8_t* record) const = 0;
  // The most bytes Compress writes for one record.
  virtual size_t MaxCompressedLength() const = 0;
};

class ThvNullRecordCompressionEngine : public ThvBaseRecordCompressionEngine {
 public:
  explicit ThvNullRecordCompressionEngine(const ThvBaseTableDescriptor& table);
  void Compress(const uint8_t* record, std::vector<uint8_t>& out) const override;
  void Decompress(const uint8_t* data, size_t length, uint8_t* record) const override;
  size_t MaxCompressedLength() const override { return record_length_; }

 private:
  size_t record_length_;
};

class ThvSmartRecordCompressionEngine : public ThvBaseRecordCompressionEngine {
 public:
  explicit ThvSmartRecordCompressionEngine(const ThvBaseTableDescriptor& table);
  void Compress(const uint8_t* record, std::vector<uint8_t>& out) const override;
  void Decompress(const uint8_t* data, size_t length, uint8_t* record) const override;
  size_t MaxCompressedLength() const override;

 private:
  struct TField {
    ThvFieldType type;
    uint32_t offset;
    uint32_t length;
  };
  bool IsNull(const uint8_t* record, size_t field) const;

  std::vector<TField> fields_;
  size_t record_length_;
  size_t flags_offset_;  // the aligned data length: where the null-flag words start
  size_t flag_bytes_;
};

}  // namespace halvo
