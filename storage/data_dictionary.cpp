#include "storage/data_dictionary.h"

#include <strings.h>

#include <cctype>

#include <cstring>
#include <set>

#include "platform/byte_order.h"
#include "storage/block_format.h"
#include "storage/engine_error.h"

namespace halvo {

namespace {

bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

[[noreturn]] void Fail(int32_t code, const std::string& text) { throw EhvDataDictionaryException(code, text); }

}  // namespace

bool IsValidFileExtension(const std::string& extension) {
  if (extension.empty() || extension.size() > 32) return false;
  for (char c : extension)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '$' && c != '_' && c != '!' && c != '~') return false;
  return true;
}

bool IsValidName(const std::string& name) {
  if (name.empty() || name.size() > 128 || name.front() == ' ' || name.back() == ' ') return false;
  static const std::string kAllowed = " @!#$%&()+-.[]^_{}~";
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && kAllowed.find(c) == std::string::npos) return false;
  return true;
}

ThvDataDictionary::ThvDataDictionary() {
  stream = ThvStreamDescriptor{};
  ThvFileDescriptor file;
  file.description = "Data/DataDict File";
  files.push_back(file);
  record = ThvRecordDescriptor{};
  blob = ThvBlobDescriptor{};
  ThvIndexDescriptor sequential;
  sequential.name = "Sequential Access Index";
  sequential.key.class_name = "ThvRefKeyDescriptor";
  indices.push_back(sequential);
  Layout();
}

void ThvDataDictionary::RequireWritable() const {
  if (read_only) Fail(hverr::kReadOnlyDictionary, "");
}

ThvFieldDescriptor& ThvDataDictionary::AddField(const std::string& name, const std::string& description,
                                                ThvFieldType type, int32_t units, int32_t decimals, bool required) {
  RequireWritable();
  if (!IsValidName(name)) Fail(hverr::kInvalidFieldName, "");
  if (FindField(name) >= 0) Fail(hverr::kNameNotUnique, Format("Duplicated field name: %s", name.c_str()));
  ThvNormalizedField normal = NormalizeField(type, units, decimals, required);
  for (const auto& f : fields) {
    if (type == ThvFieldType::hvtAutoInc && f.type == type) Fail(hverr::kDuplicatedAutoInc, "Duplicated autoinc field");
    if (type == ThvFieldType::hvtRecRev && f.type == type) Fail(hverr::kDuplicatedRecRev, "Duplicated RecRev field");
  }
  ThvFieldDescriptor field;
  field.item_id = NextId();
  field.name = name;
  field.description = description;
  field.type = type;
  field.units = normal.units;
  field.decimals = normal.decimals;
  field.required = normal.required;
  field.length = normal.length;
  fields.push_back(field);
  if (type == ThvFieldType::hvtAutoInc && !auto_inc) auto_inc = ThvAutoIncDescriptor{};
  if (IsBlobType(type) && !blob) blob = ThvBlobDescriptor{};
  Layout();
  return fields.back();
}

void ThvDataDictionary::RemoveField(int index) {
  RequireWritable();
  Field(index);
  fields.erase(fields.begin() + index);
  Layout();
}

ThvFileDescriptor& ThvDataDictionary::AddFile(const std::string& extension, const std::string& description,
                                              int32_t block_size) {
  RequireWritable();
  if (!IsValidFileExtension(extension))
    Fail(hverr::kInvalidFileExtension, Format("Invalid file extension: \"%s\"", extension.c_str()));
  for (const auto& f : files)
    if (SameName(f.extension, extension))
      Fail(hverr::kNameNotUnique, Format("Duplicated file extension: \"%s\"", extension.c_str()));
  BlockSizeIndexOf(block_size);
  ThvFileDescriptor file;
  file.item_id = NextId();
  file.extension = extension;
  file.description = description;
  file.block_size = block_size;
  files.push_back(file);
  return files.back();
}

ThvIndexDescriptor& ThvDataDictionary::AddIndex(const std::string& name, const std::string& description,
                                                int32_t file_number, const std::string& key_class,
                                                const std::string& engine) {
  RequireWritable();
  if (!IsValidName(name)) Fail(hverr::kInvalidName, "");
  for (const auto& i : indices)
    if (SameName(i.name, name)) Fail(hverr::kNameNotUnique, Format("Duplicated index name: %s", name.c_str()));
  if (file_number < 0 || file_number >= static_cast<int32_t>(files.size()))
    Fail(hverr::kInvalidDescriptorNumber, Format("Index out of bounds: %d", file_number));
  ThvIndexDescriptor index;
  index.item_id = NextId();
  index.name = name;
  index.description = description;
  index.file_number = file_number;
  index.engine = engine;
  index.key.class_name = key_class;
  indices.push_back(index);
  return indices.back();
}

void ThvDataDictionary::SetDefaultIndex(int index) {
  RequireWritable();
  if (index < 0 || index >= static_cast<int>(indices.size()))
    Fail(hverr::kInvalidDescriptorNumber, Format("Index out of bounds: %d", index));
  default_index = index;
}

void ThvDataDictionary::Layout() {
  int32_t offset = 0;
  for (auto& f : fields) {
    f.offset = offset;
    offset += f.length;
  }
  logical_length = offset;
  aligned_length = version == 1 ? offset : (offset + 3) / 4 * 4;
}

int32_t ThvDataDictionary::RecordLength() const {
  return aligned_length + (static_cast<int32_t>(fields.size()) + 31) / 32 * 4;
}

void ThvDataDictionary::Check(bool upgrade) {
  if (upgrade) {
    if (version < kCurrentVersion) version = kCurrentVersion;
    if (header_signature == "HV!1") header_signature = "HV!2";
  }
  // Files.
  if (files.empty()) Fail(hverr::kInvalidRecordStructure, "FilesDescriptor requires a minimum of one file");
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string& ext = files[i].extension;
    if (i == 0 ? !ext.empty() : !IsValidFileExtension(ext))
      Fail(hverr::kInvalidFileExtension, Format("Invalid file extension: \"%s\"", ext.c_str()));
    for (size_t j = 0; j < i; ++j)
      if (i > 0 && SameName(files[j].extension, ext))
        Fail(hverr::kNameNotUnique, Format("Duplicated file extension: \"%s\"", ext.c_str()));
    BlockSizeIndexOf(files[i].block_size);
    if (files[i].initial_size < 0 || files[i].grow_size < 0)
      Fail(hverr::kInvalidDescriptor, Format("Invalid file sizes for file %d", static_cast<int>(i)));
  }
  if (!stream) Fail(hverr::kInvalidDescriptor, "A stream descriptor is required");
  // Fields.
  if (fields.empty()) Fail(hverr::kInvalidRecordStructure, "FieldsDescriptor requires a minimum of one field");
  int32_t offset = 0;
  int autoincs = 0, recrevs = 0;
  for (size_t i = 0; i < fields.size(); ++i) {
    const ThvFieldDescriptor& f = fields[i];
    int n = static_cast<int>(i);
    if (!IsValidName(f.name)) Fail(hverr::kInvalidFieldName, "");
    for (size_t j = 0; j < i; ++j)
      if (SameName(fields[j].name, f.name)) Fail(hverr::kNameNotUnique, Format("Duplicated field name: %s", f.name.c_str()));
    if (static_cast<size_t>(f.type) >= kFieldTypeCount) Fail(hverr::kInvalidFieldType, "");
    ThvNormalizedField normal = NormalizeField(f.type, f.units, f.decimals, f.required);
    const char* name = f.name.c_str();
    if (f.offset != offset)
      Fail(hverr::kInvalidRecordStructure,
           Format("fdOffset is wrong for field %d (%s). Expected %d found %d.", n, name, offset, f.offset));
    if (f.units != normal.units)
      Fail(hverr::kInvalidRecordStructure,
           Format("fdUnits is wrong for field %d (%s). Expected %d found %d.", n, name, normal.units, f.units));
    if (f.decimals != normal.decimals)
      Fail(hverr::kInvalidRecordStructure,
           Format("fdDecPl is wrong for field %d (%s). Expected %d found %d.", n, name, normal.decimals, f.decimals));
    if (f.required != normal.required)
      Fail(hverr::kInvalidRecordStructure, Format("fdRequired is wrong for field %d (%s). Expected %s found %s.", n,
                                                  name, normal.required ? "True" : "False", f.required ? "True" : "False"));
    if (f.length != normal.length)
      Fail(hverr::kInvalidRecordStructure,
           Format("fdLength is wrong for field %d (%s). Expected %d found %d.", n, name, normal.length, f.length));
    offset += f.length;
    if (f.type == ThvFieldType::hvtAutoInc && ++autoincs > 1) Fail(hverr::kDuplicatedAutoInc, "Duplicated autoinc field");
    if (f.type == ThvFieldType::hvtRecRev && ++recrevs > 1) Fail(hverr::kDuplicatedRecRev, "Duplicated RecRev field");
    if (f.type == ThvFieldType::hvtAutoInc && !auto_inc) auto_inc = ThvAutoIncDescriptor{};
    if (IsBlobType(f.type) && !blob) blob = ThvBlobDescriptor{};
    if (f.default_value && !f.default_value->constant.empty() &&
        f.default_value->constant.size() != static_cast<size_t>(f.length))
      Fail(hverr::kInvalidFieldDescriptor, Format("Default value of field %d (%s) has the wrong size", n, name));
  }
  int32_t aligned = version == 1 ? offset : (offset + 3) / 4 * 4;
  if (logical_length != offset || aligned_length != aligned)
    Fail(hverr::kInvalidRecordStructure, Format("Record length is wrong. Expected %d found %d.", offset, logical_length));
  // Indices.
  if (default_index < 0 || default_index >= static_cast<int32_t>(indices.size()))
    Fail(hverr::kInvalidDescriptorNumber, Format("Index out of bounds: %d", default_index));
  for (const auto& index : indices) {
    if (index.file_number < 0 || index.file_number >= static_cast<int32_t>(files.size()))
      Fail(hverr::kInvalidDescriptorNumber, Format("Index out of bounds: %d", index.file_number));
    for (const auto& key : index.key.fields)
      if (key.field < 0 || key.field >= static_cast<int32_t>(fields.size()))
        Fail(hverr::kInvalidDescriptorNumber, Format("Index out of bounds: %d", key.field));
  }
  auto check_file = [&](int32_t file) {
    if (file < 0 || file >= static_cast<int32_t>(files.size()))
      Fail(hverr::kInvalidDescriptorNumber, Format("Index out of bounds: %d", file));
  };
  if (record) check_file(record->file_number);
  if (blob) check_file(blob->file_number);
  if (auto_inc) check_file(auto_inc->file_number);
}

const ThvFieldDescriptor& ThvDataDictionary::Field(int index) const {
  if (index < 0 || index >= FieldCount())
    throw EhvDataDictionaryException(hverr::kInvalidDescriptorNumber, Format("Index out of bounds: %d", index));
  return fields[static_cast<size_t>(index)];
}

int ThvDataDictionary::FindField(const std::string& name) const {
  for (size_t i = 0; i < fields.size(); ++i)
    if (SameName(fields[i].name, name)) return static_cast<int>(i);
  return -1;
}

bool ThvDataDictionary::IsNull(const uint8_t* record, int field) const {
  Field(field);
  uint32_t word = GetU32(record + aligned_length + 4 * (field / 32));
  return (word >> (field % 32)) & 1;
}

void ThvDataDictionary::SetNull(uint8_t* record, int field, bool null) const {
  Field(field);
  uint8_t* at = record + aligned_length + 4 * (field / 32);
  uint32_t word = GetU32(at);
  uint32_t bit = uint32_t{1} << (field % 32);
  PutU32(at, null ? word | bit : word & ~bit);
}

bool ThvDataDictionary::GetValue(const uint8_t* record, int field, void* value) const {
  if (IsNull(record, field)) return false;
  const ThvFieldDescriptor& f = Field(field);
  std::memcpy(value, record + f.offset, static_cast<size_t>(f.length));
  return true;
}

void ThvDataDictionary::SetValue(uint8_t* record, int field, const void* value) const {
  const ThvFieldDescriptor& f = Field(field);
  std::memcpy(record + f.offset, value, static_cast<size_t>(f.length));
  SetNull(record, field, false);
}

const uint8_t* ThvDataDictionary::FieldData(const uint8_t* record, int field) const {
  return record + Field(field).offset;
}

int32_t ThvDataDictionary::BlockSizeOfFile(int file) const {
  if (file < 0 || file >= static_cast<int>(files.size()))
    throw EhvDataDictionaryException(hverr::kInvalidDescriptorNumber, Format("Index out of bounds: %d", file));
  return files[static_cast<size_t>(file)].block_size;
}

}  // namespace halvo
