// Key engines: they build an index's keys from record images and compare stored keys.
//
// Composite key layout: a null bitmap of (key field count + 7) div 8 bytes (bit i % 8 of byte i / 8
// set when key field i is null; a fresh key has every bit set), then each key field's bytes in
// key-field order, each of the key field's key length (the field's length or the key field
// descriptor's shorter override). A key field's bytes are the field's record encoding; text is cut to
// the key length through wide characters, so that a cut never splits a character, and zero-filled.
// The key of the "Sequential Access Index" is the 8-byte record reference (little-endian).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "storage/data_dictionary.h"
#include "storage/record_key_compare.h"

namespace halvo {

using ThvRecordRef = uint64_t;

// Field count meaning "every key field" in partial comparisons.
constexpr int kAllKeyFields = -1;

class ThvBaseKeyEngine {
 public:
  virtual ~ThvBaseKeyEngine() = default;

  // The engine for a key descriptor of the dictionary (which must outlive it): ThvRefKeyDescriptor,
  // ThvCompKeyDescriptor or ThvNoNullCompKeyDescriptor; another class fails with 15503.
  static std::unique_ptr<ThvBaseKeyEngine> Create(const ThvBaseTableDescriptor& dictionary, const ThvKeyDescriptor& key);

  virtual uint32_t KeyLength() const = 0;
  // True when the key is the record reference itself.
  virtual bool IsReferenceKey() const { return false; }
  virtual int KeyFieldCount() const { return 0; }

  // Builds the key of the record at reference ref into key (KeyLength() bytes); false when the record
  // is not in this index (filtered out).
  virtual bool BuildKey(const uint8_t* record, ThvRecordRef ref, uint8_t* key) const = 0;
  // <0, 0, >0. Only the first field_count key fields take part (every one for kAllKeyFields) and,
  // when partial_chars >= 0, the first partial_chars characters of the key field after them.
  virtual int CompareKeys(const uint8_t* a, const uint8_t* b, int field_count = kAllKeyFields,
                          int partial_chars = -1) const = 0;
  // Two record images by their key fields.
  virtual int CompareRecords(const uint8_t* a, const uint8_t* b) const = 0;
  // The key as text for messages: the key fields' values separated by ", ", NULL for a null one.
  virtual std::string KeyText(const uint8_t* key) const = 0;

  // The test that the key descriptor's filter stands for; the storage layer cannot evaluate filter
  // expressions itself. A key with a filter and no test set refuses to build keys (12289).
  void SetFilter(std::function<bool(const uint8_t* record)> filter) { filter_ = std::move(filter); }

 protected:
  // True when the record passes the filter (or there is none).
  bool PassesFilter(const uint8_t* record) const;
  bool has_filter_ = false;

 private:
  std::function<bool(const uint8_t*)> filter_;
};

class ThvRefKeyEngine : public ThvBaseKeyEngine {
 public:
  explicit ThvRefKeyEngine(const ThvKeyDescriptor& key);
  uint32_t KeyLength() const override { return 8; }
  bool IsReferenceKey() const override { return true; }
  bool BuildKey(const uint8_t* record, ThvRecordRef ref, uint8_t* key) const override;
  int CompareKeys(const uint8_t* a, const uint8_t* b, int field_count, int partial_chars) const override;
  int CompareRecords(const uint8_t*, const uint8_t*) const override { return 0; }
  std::string KeyText(const uint8_t* key) const override;
};

// One key field of a composite key: where its bytes lie in the key and how it is built and ordered.
class ThvCompositeKeyFieldEngine {
 public:
  enum class TNullBehaviour { nbTop, nbBottom, nbAsAscend, nbFilterNull, nbFilterNonNull };

  ThvCompositeKeyFieldEngine(const ThvBaseTableDescriptor& dictionary, const ThvKeyFieldDescriptor& descriptor,
                             int number, uint32_t offset);

  uint32_t Offset() const { return offset_; }
  uint32_t Length() const { return static_cast<uint32_t>(order_.Length()); }
  int Number() const { return number_; }
  TNullBehaviour NullBehaviour() const { return null_behaviour_; }
  const TKeyFieldOrder& Order() const { return order_; }

  // Copies the non-null field of record into key bytes (Length() bytes), text cut whole characters.
  void Build(const uint8_t* record, uint8_t* bytes) const;

 private:
  const ThvBaseTableDescriptor& dictionary_;
  TKeyFieldOrder order_;
  int number_;
  uint32_t offset_;
  TNullBehaviour null_behaviour_;
};

class ThvCompKeyEngine : public ThvBaseKeyEngine {
 public:
  // Raises 10001 for a key without fields or one naming no field, 10004 for an unknown null behaviour
  // or locale.
  ThvCompKeyEngine(const ThvBaseTableDescriptor& dictionary, const ThvKeyDescriptor& key);
  uint32_t KeyLength() const override { return length_; }
  int KeyFieldCount() const override { return static_cast<int>(fields_.size()); }
  bool BuildKey(const uint8_t* record, ThvRecordRef ref, uint8_t* key) const override;
  int CompareKeys(const uint8_t* a, const uint8_t* b, int field_count, int partial_chars) const override;
  int CompareRecords(const uint8_t* a, const uint8_t* b) const override { return records_.Compare(a, b); }
  std::string KeyText(const uint8_t* key) const override;

  const ThvCompositeKeyFieldEngine& KeyField(int i) const { return fields_[static_cast<size_t>(i)]; }
  static bool IsNull(const uint8_t* key, int i) { return (key[i / 8] >> (i % 8)) & 1; }

 private:
  const ThvBaseTableDescriptor& dictionary_;
  std::vector<ThvCompositeKeyFieldEngine> fields_;
  TRecordKeyComparer records_;
  uint32_t bitmap_length_;
  uint32_t length_;
};

// A composite key that also leaves out records whose key fields are all null.
class ThvNoNullCompKeyEngine : public ThvCompKeyEngine {
 public:
  using ThvCompKeyEngine::ThvCompKeyEngine;
  bool BuildKey(const uint8_t* record, ThvRecordRef ref, uint8_t* key) const override;
};

}  // namespace halvo
