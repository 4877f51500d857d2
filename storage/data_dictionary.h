// The data dictionary: the complete definition of one table (files, fields and their record layout,
// indices, and the sub-engines that store records, BLOBs, auto-increment values and streams).
//
// Record image: fields in declaration order from offset 0, each at the sum of the lengths before it;
// the data length rounded up to 4; then one null bit per field in 32-bit little-endian words (field i
// at word i / 32, bit i % 32; a set bit means null).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <variant>

#include "storage/dictionary_item.h"
#include "storage/field_types.h"
#include "storage/ref_integrity_descriptor.h"

namespace halvo {

struct ThvLocaleDescriptor : ThvDictionaryItem {
  int32_t locale_id = 0;
  bool flags[5] = {};  // handed unchanged to the platform's string comparison
  int32_t code_page = 0;
  bool operator==(const ThvLocaleDescriptor&) const = default;
};

struct ThvFileDescriptor : ThvDictionaryItem {
  std::string extension;  // empty for file 0, the main file
  std::string description;
  int32_t block_size = 4096;
  int32_t initial_size = 4;
  int32_t grow_size = 1;
  bool operator==(const ThvFileDescriptor&) const = default;
};

struct ThvKeyFieldDescriptor : ThvDictionaryItem {
  std::string class_name = "ThvKeyFieldDescriptor";  // or ThvTextKeyFieldDescriptor, ThvExtTextKeyFieldDescriptor
  int32_t field = 0;
  std::string description;
  std::string engine;
  bool ascending = true;
  std::optional<ThvLocaleDescriptor> locale;
  int32_t override_length_bytes = 0;
  int32_t override_length_chars = 0;
  std::string null_behaviour = "nbTop";
  bool ignore_case = false;                     // text key fields
  std::optional<ThvLocaleDescriptor> ext_locale;  // extended text key fields
  bool operator==(const ThvKeyFieldDescriptor&) const = default;
};

struct ThvKeyDescriptor : ThvDictionaryItem {
  std::string class_name = "ThvRefKeyDescriptor";  // or ThvCompKeyDescriptor, ThvNoNullCompKeyDescriptor
  std::optional<std::vector<uint8_t>> filter;
  std::vector<ThvKeyFieldDescriptor> fields;  // composite keys
  bool operator==(const ThvKeyDescriptor&) const = default;
};

struct ThvDefaultValueDescriptor : ThvDictionaryItem {
  // ThvConstDefaultValueDescriptor, ThvCurrentDateTimeDefaultValueDescriptor, ThvCurrentUserDefaultValueDescriptor,
  // ThvAutoGuidDefaultValueDescriptor or ThvEmptyDefaultValueDescriptor.
  std::string class_name;
  bool apply_on_insert = true;
  bool apply_on_modify = false;
  bool overwrite_non_null = false;
  bool apply_at_server = true;
  bool apply_at_client = true;
  std::vector<uint8_t> constant;  // the record bytes of a constant default
  bool operator==(const ThvDefaultValueDescriptor&) const = default;
};

struct ThvValidationDescriptor : ThvDictionaryItem {
  // ThvMinMaxValidationDescriptor, ThvNoChangeValidationDescriptor or ThvSqlCheckValidationDescriptor.
  std::string class_name;
  std::string name;
  bool at_server = true;
  bool at_client = false;
  std::optional<std::vector<uint8_t>> minimum, maximum;  // min/max: record bytes of the field's length
  std::optional<ThvKeyFieldDescriptor> key_field;
  std::u16string condition;  // SQL check
  std::string error_message;
  bool operator==(const ThvValidationDescriptor&) const = default;
};

struct ThvValidationsDescriptor : ThvDictionaryItem {
  std::vector<ThvValidationDescriptor> validations;
  bool operator==(const ThvValidationsDescriptor&) const = default;
};

struct ThvFieldDescriptor : ThvDictionaryItem {
  std::string name;
  std::string description;
  ThvFieldType type = ThvFieldType::hvtInt32;
  int32_t units = 0;
  int32_t decimals = 0;
  bool required = false;
  bool hidden = false;
  int32_t offset = 0;
  int32_t length = 0;
  std::optional<ThvDefaultValueDescriptor> default_value;
  std::optional<ThvLocaleDescriptor> locale;
  std::optional<ThvValidationsDescriptor> validations;
  bool operator==(const ThvFieldDescriptor&) const = default;
};

struct ThvIndexDescriptor : ThvDictionaryItem {
  std::string class_name = "ThvIndexDescriptor";
  std::string name;
  std::string description;
  int32_t file_number = 0;
  std::string engine;
  int32_t duplicates = 2;  // 0 unique, 2 duplicates allowed, 1 left to the index engine
  ThvKeyDescriptor key;
  bool operator==(const ThvIndexDescriptor&) const = default;
};

struct ThvHeapDescriptor : ThvDictionaryItem {
  std::string engine;
  std::optional<std::string> block_heap_engine;
  bool operator==(const ThvHeapDescriptor&) const = default;
};

struct ThvRecordDescriptor : ThvDictionaryItem {
  std::string class_name = "ThvBaseRecordDescriptor";  // or ThvHeapRecordDescriptor
  std::string engine = "hv1xDefault";
  std::string section_name = "Record";
  int32_t file_number = 0;
  std::optional<ThvHeapDescriptor> heap;
  std::optional<std::string> compression_engine;
  bool operator==(const ThvRecordDescriptor&) const = default;
};

struct ThvBlobDescriptor : ThvDictionaryItem {
  std::string class_name = "ThvBaseBlobDescriptor";  // or ThvHeapBlobDescriptor
  std::string engine = "hv1xDefault";
  int32_t file_number = 0;
  std::optional<ThvHeapDescriptor> heap;
  bool operator==(const ThvBlobDescriptor&) const = default;
};

// A heap BLOB descriptor naming the default BLOB, heap and block heap engines: what a new table gets.
ThvBlobDescriptor DefaultBlobDescriptor();

struct ThvAutoIncDescriptor : ThvDictionaryItem {
  std::string class_name = "ThvBaseAutoIncDescriptor";  // or ThvAdvAutoIncDescriptor
  std::string engine = "hv1xDefault";
  int32_t file_number = 0;
  int32_t initial_value = 0;
  int32_t step = 1;
  bool operator==(const ThvAutoIncDescriptor&) const = default;
};

struct ThvStreamDescriptor : ThvDictionaryItem {
  std::string engine = "hv1xDefault";
  bool operator==(const ThvStreamDescriptor&) const = default;
};

// One custom descriptor: a named item of one of the classes below. The referential rules of a table
// are the one named "RefIntegrity".
struct ThvCustomDescriptor {
  std::string name;
  std::variant<ThvRefIntegrityDescriptor> descriptor;
  bool operator==(const ThvCustomDescriptor&) const = default;
};

struct ThvCustomDescsDescriptor : ThvDictionaryItem {
  std::vector<ThvCustomDescriptor> descriptors;
  // The descriptor of that name (case ignored), or nullptr.
  const ThvCustomDescriptor* Find(const std::string& name) const;
  bool operator==(const ThvCustomDescsDescriptor&) const = default;
};

struct ThvNestedTableDescriptor;

struct ThvTablesDescriptor : ThvDictionaryItem {
  std::vector<ThvNestedTableDescriptor> tables;
  bool operator==(const ThvTablesDescriptor&) const;
};

// What a table holds, the main table of a dictionary and each nested table alike.
class ThvBaseTableDescriptor {
 public:
  // ---- record image
  int FieldCount() const { return static_cast<int>(fields.size()); }
  const ThvFieldDescriptor& Field(int index) const;  // 9999 "Index out of bounds: %d"
  int FindField(const std::string& name) const;      // -1 when absent; case ignored
  int32_t RecordLength() const;                      // aligned data length + null-flag words
  bool IsNull(const uint8_t* record, int field) const;
  void SetNull(uint8_t* record, int field, bool null) const;
  // Copies the field's bytes to value unless the field is null; returns whether it was not null.
  bool GetValue(const uint8_t* record, int field, void* value) const;
  void SetValue(uint8_t* record, int field, const void* value) const;
  const uint8_t* FieldData(const uint8_t* record, int field) const;

  // Offsets and the two record lengths from the fields' types; dictionary version 1 does not round
  // the data length.
  void Layout(int32_t dictionary_version);
  // The nested table of that name directly below this one (case ignored), or nullptr.
  const ThvNestedTableDescriptor* FindNestedTable(const std::string& name) const;
  ThvNestedTableDescriptor* FindNestedTable(const std::string& name);
  bool operator==(const ThvBaseTableDescriptor&) const = default;

  ThvDictionaryItem table_item;
  std::optional<ThvLocaleDescriptor> locale;
  std::optional<ThvRecordDescriptor> record;
  std::optional<ThvBlobDescriptor> blob;
  ThvDictionaryItem fields_item;
  std::vector<ThvFieldDescriptor> fields;
  int32_t logical_length = 0;
  int32_t aligned_length = 0;
  std::optional<ThvValidationsDescriptor> table_validations;
  ThvDictionaryItem indices_item;
  std::string indices_engine = "hv1xDefault";
  std::vector<ThvIndexDescriptor> indices;
  int32_t default_index = 0;
  std::optional<ThvAutoIncDescriptor> auto_inc;
  std::optional<ThvCustomDescsDescriptor> custom_descs;
  std::optional<ThvTablesDescriptor> tables;
};

// A table kept inside another table's files. Its item ID is the owner ID that marks its blocks.
struct ThvNestedTableDescriptor : ThvBaseTableDescriptor {
  std::string name;
  int32_t OwnerId() const { return table_item.item_id; }
  bool operator==(const ThvNestedTableDescriptor&) const = default;
};

// ThvTablesDescriptor::operator== is written out in data_dictionary.cpp.

class ThvDataDictionary : public ThvBaseTableDescriptor {
 public:
  static constexpr int32_t kCurrentVersion = 3;

  // A new dictionary: version 3, "HV!2", default engines, one file, the "Sequential Access Index".
  ThvDataDictionary();

  // ---- building. The table-taking forms build a nested table (or this one). A reference returned
  // stays valid until the next item of its kind is added to the same table.
  ThvFieldDescriptor& AddField(const std::string& name, const std::string& description, ThvFieldType type,
                               int32_t units = 0, int32_t decimals = 0, bool required = false);
  ThvFieldDescriptor& AddField(ThvBaseTableDescriptor& table, const std::string& name, const std::string& description,
                               ThvFieldType type, int32_t units = 0, int32_t decimals = 0, bool required = false);
  void RemoveField(int index);
  void RemoveField(ThvBaseTableDescriptor& table, int index);
  ThvFileDescriptor& AddFile(const std::string& extension, const std::string& description, int32_t block_size = 4096);
  ThvIndexDescriptor& AddIndex(const std::string& name, const std::string& description, int32_t file_number,
                               const std::string& key_class = "ThvCompKeyDescriptor", const std::string& engine = "");
  ThvIndexDescriptor& AddIndex(ThvBaseTableDescriptor& table, const std::string& name, const std::string& description,
                               int32_t file_number, const std::string& key_class = "ThvCompKeyDescriptor",
                               const std::string& engine = "");
  void SetDefaultIndex(int index);
  void SetDefaultIndex(ThvBaseTableDescriptor& table, int index);
  // A nested table below table (the main table by default) with the default engines and the
  // "Sequential Access Index"; its owner ID is a new item ID. Names are unique among siblings
  // (10009) and must be valid names (10039).
  ThvNestedTableDescriptor& AddNestedTable(const std::string& name);
  ThvNestedTableDescriptor& AddNestedTable(ThvBaseTableDescriptor& table, const std::string& name);

  // ---- checking: raises the dictionary exception with the item's code
  void Check(bool upgrade = false);

  void Layout() { ThvBaseTableDescriptor::Layout(version); }
  int32_t BlockSizeOfFile(int file) const;
  bool operator==(const ThvDataDictionary&) const = default;

  // ---- the tree (the table's own part is in ThvBaseTableDescriptor)
  int32_t version = kCurrentVersion;
  std::string header_signature = "HV!2";
  std::string encryption_engine;
  bool read_only = false;
  std::string base_name;
  std::optional<ThvStreamDescriptor> stream;
  std::vector<ThvFileDescriptor> files;
  int32_t current_id = 0;
  ThvDictionaryItem files_item;

 private:
  int32_t NextId() { return ++current_id; }
  void RequireWritable() const;
  void CheckTable(ThvBaseTableDescriptor& table);
};

// True for a name of at most 128 characters, not empty, without leading or trailing blanks, made of
// blanks, letters, digits and the characters @ ! # $ % & ( ) + - . [ ] ^ _ { } ~.
bool IsValidName(const std::string& name);

// True for 1 to 32 letters, digits and the characters $ _ ! ~: a file extension that names no path.
bool IsValidFileExtension(const std::string& extension);

}  // namespace halvo
