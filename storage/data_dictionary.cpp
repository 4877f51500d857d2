/*
 * Builds, lays out and checks the description of a table and of the tables nested in it. The
 * building methods reject a read-only dictionary first, then test their arguments, and only then
 * draw an item ID and change the tree. Layout turns the field lengths into offsets and record
 * lengths, and the record accessors use those numbers to find values and null bits in a raw
 * record. Check tests a finished tree, including parts that were set directly through the public
 * members, by deriving the expected values again and comparing. Nested tables share the
 * dictionary's files and its ID counter.
 */
#include "storage/data_dictionary.h"

#include <strings.h>

#include <algorithm>
#include <cctype>

#include <cstring>
#include <set>
#include <utility>

#include "platform/byte_order.h"
#include "storage/block_format.h"
#include "storage/engine_error.h"
#include "storage/table_names.h"

namespace halvo {

// The cast selects the comparison of the inherited item part; without it this operator would call
// itself. Equal sizes are settled before the loop, so one index serves both vectors. The order of
// the tables counts: the same tables in another order are unequal.
bool ThvTablesDescriptor::operator==(const ThvTablesDescriptor& other) const {
  // Written out: clang 14 crashes on the defaulted form of this recursive comparison.
  if (!(static_cast<const ThvDictionaryItem&>(*this) == other) || tables.size() != other.tables.size()) return false;
  for (size_t i = 0; i < tables.size(); ++i)
    if (!(tables[i] == other.tables[i])) return false;
  return true;
}

namespace {

// Compares names without regard to case. The sizes must match first, since strncasecmp looks at no
// more than the given length and would otherwise take "Name" and "NameList" as equal.
bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

[[noreturn]] void Fail(int32_t code, const std::string& text) { throw EhvDataDictionaryException(code, text); }

// Owner IDs above this are the free block map's and the child header overflow's.
constexpr int32_t kHighestNestedOwner = 0x7FFFFFFD;

// The referential rules that the dictionary can check alone: sources name fields
// of this table, and table targets name tables that can be opened as files.
void CheckRefIntegrity(const ThvBaseTableDescriptor& table, const ThvRefIntegrityDescriptor& rules) {
  // Source fields are positions in this table, not item IDs: with three fields, 0 to 2 pass and 3
  // fails. A rule set without references passes at once.
  for (const auto& reference : rules.references) {
    for (const auto& source : reference.sources)
      if (source.field < 0 || source.field >= table.FieldCount())
        Fail(hverr::kInvalidDescriptor, Format("Invalid field number: %d", source.field));
    for (const auto& action : reference.actions)
      if (std::find(std::begin(kActionClasses), std::end(kActionClasses), action.class_name) == std::end(kActionClasses))
        Fail(hverr::kClassNotSupported, Format("ActionDescriptor class is not supported: %s", action.class_name.c_str()));
    // Class names are compared exactly, case included, unlike the names of fields and indices. A
    // listed class that is neither of the two handled below passes without a look at its table
    // name.
    const ThvTargetCursorDescriptor& target = reference.target;
    if (std::find(std::begin(kTargetCursorClasses), std::end(kTargetCursorClasses), target.class_name) ==
        std::end(kTargetCursorClasses))
      Fail(hverr::kClassNotSupported,
           Format("TargetCursorDescriptor class is not supported: %s", target.class_name.c_str()));
    if (target.class_name == "ThvTableTargetCursorDescriptor") {
      try {
        CheckTableFileName(target.table_name);
      } catch (const EhvBaseException& e) {
        throw EhvDataDictionaryException(e.Code(), e.Text());  // a dictionary failure like every other check
      }
    } else if (target.class_name == "ThvRelativeTargetCursorDescriptor") {
      // Parts of a relative name are names, or "." and ".." that step to this table and its parent.
      size_t start = 0;
      // Takes the name apart at each colon: "..:Orders" gives ".." and then "Orders". An empty
      // name, a doubled colon or a trailing one gives an empty part, which IsValidName rejects.
      // After a trailing colon start equals the size, which substr still accepts.
      for (;;) {
        size_t colon = target.table_name.find(':', start);
        std::string part = target.table_name.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (part != "." && part != ".." && !IsValidName(part)) Fail(hverr::kInvalidTableName, "");
        if (colon == std::string::npos) break;
        start = colon + 1;
      }
    }
  }
}

// The index has no key fields and lies in file 0. New tables get it as their first index, so the
// initial default_index of 0 is in range from the start. It draws no item ID.
ThvIndexDescriptor SequentialIndex() {
  ThvIndexDescriptor sequential;
  sequential.name = "Sequential Access Index";
  sequential.key.class_name = "ThvRefKeyDescriptor";
  return sequential;
}

}  // namespace

bool IsValidFileExtension(const std::string& extension) {
  if (extension.empty() || extension.size() > 32) return false;
  // The cast matters: isalnum is undefined for a negative char, which bytes above 127 can be where
  // char is signed.
  for (char c : extension)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '$' && c != '_' && c != '!' && c != '~') return false;
  return true;
}

// The empty test comes first because front and back need at least one character. A colon is not in
// the allowed set, which leaves it free to separate the parts of a relative table name.
bool IsValidName(const std::string& name) {
  if (name.empty() || name.size() > 128 || name.front() == ' ' || name.back() == ' ') return false;
  static const std::string kAllowed = " @!#$%&()+-.[]^_{}~";
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && kAllowed.find(c) == std::string::npos) return false;
  return true;
}

ThvBlobDescriptor DefaultBlobDescriptor() {
  ThvBlobDescriptor descriptor;
  descriptor.class_name = "ThvHeapBlobDescriptor";
  // The optional must hold a descriptor before the two lines below reach through it. The BLOB
  // engine and file number keep their defaults, "hv1xDefault" and 0.
  descriptor.heap = ThvHeapDescriptor{};
  descriptor.heap->engine = "hv1xDefault";
  descriptor.heap->block_heap_engine = "hv1xDefault";
  return descriptor;
}

// The main file is pushed directly because AddFile refuses the empty extension that Check requires
// of file 0. Nothing here calls NextId, so the first item added later gets ID 1. There are no
// fields yet, so both record lengths are 0 and Check fails until one is added.
ThvDataDictionary::ThvDataDictionary() {
  stream = ThvStreamDescriptor{};
  ThvFileDescriptor file;
  file.description = "Data/DataDict File";
  files.push_back(file);
  record = ThvRecordDescriptor{};
  blob = DefaultBlobDescriptor();
  indices.push_back(SequentialIndex());
  Layout();
}

// Each building method calls this, directly or through its table-taking form, before it touches
// anything. Check does not call it, and neither does direct access to the public members.
void ThvDataDictionary::RequireWritable() const {
  if (read_only) Fail(hverr::kReadOnlyDictionary, "");
}

ThvFieldDescriptor& ThvDataDictionary::AddField(const std::string& name, const std::string& description,
                                                ThvFieldType type, int32_t units, int32_t decimals, bool required) {
  return AddField(*this, name, description, type, units, decimals, required);
}

// Every explicit check stands before NextId, so a rejected field leaves both the table and the ID
// counter as they were. The field goes at the end, so the offsets of the earlier fields stay the
// same.
ThvFieldDescriptor& ThvDataDictionary::AddField(ThvBaseTableDescriptor& table, const std::string& name,
                                                const std::string& description, ThvFieldType type, int32_t units,
                                                int32_t decimals, bool required) {
  RequireWritable();
  auto& fields = table.fields;
  auto& auto_inc = table.auto_inc;
  auto& blob = table.blob;
  if (!IsValidName(name)) Fail(hverr::kInvalidFieldName, "");
  if (table.FindField(name) >= 0) Fail(hverr::kNameNotUnique, Format("Duplicated field name: %s", name.c_str()));
  // The normalized units, decimals, required flag and length are stored in place of the arguments.
  // CheckTable normalizes the stored values again and rejects any difference, so normalizing twice
  // must give the same result as once.
  ThvNormalizedField normal = NormalizeField(type, units, decimals, required);
  // A table holds at most one field of each of these two types; the other types may repeat.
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
  // A descriptor already present is kept with its settings; a default is made only where the table
  // has none.
  if (type == ThvFieldType::hvtAutoInc && !auto_inc) auto_inc = ThvAutoIncDescriptor{};
  if (IsBlobType(type) && !blob) blob = DefaultBlobDescriptor();
  // Must follow push_back: until then the new field's offset is 0 and the record lengths leave it
  // out.
  table.Layout(version);
  return fields.back();
}

void ThvDataDictionary::RemoveField(int index) { RemoveField(*this, index); }

void ThvDataDictionary::RemoveField(ThvBaseTableDescriptor& table, int index) {
  RequireWritable();
  // Called for its range check alone, so a bad index throws before erase could use it.
  table.Field(index);
  table.fields.erase(table.fields.begin() + index);
  // The fields behind the gap move down. Lengths 4, 2 and 8 lie at offsets 0, 4 and 6; without the
  // middle one the last moves to 4 and the logical length drops from 14 to 12. Records written
  // with the old layout no longer match.
  table.Layout(version);
}

ThvFileDescriptor& ThvDataDictionary::AddFile(const std::string& extension, const std::string& description,
                                              int32_t block_size) {
  RequireWritable();
  if (!IsValidFileExtension(extension))
    Fail(hverr::kInvalidFileExtension, Format("Invalid file extension: \"%s\"", extension.c_str()));
  for (const auto& f : files)
    if (SameName(f.extension, extension))
      Fail(hverr::kNameNotUnique, Format("Duplicated file extension: \"%s\"", extension.c_str()));
  // The result is dropped: the call matters only where it throws, and it stands ahead of NextId so
  // that a refused size uses up no ID. Check makes the same call for each file.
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
  return AddIndex(*this, name, description, file_number, key_class, engine);
}

ThvIndexDescriptor& ThvDataDictionary::AddIndex(ThvBaseTableDescriptor& table, const std::string& name,
                                                const std::string& description, int32_t file_number,
                                                const std::string& key_class, const std::string& engine) {
  RequireWritable();
  auto& indices = table.indices;
  if (!IsValidName(name)) Fail(hverr::kInvalidName, "");
  for (const auto& i : indices)
    if (SameName(i.name, name)) Fail(hverr::kNameNotUnique, Format("Duplicated index name: %s", name.c_str()));
  // The limit is the dictionary's file count even when table is a nested one, since only the
  // dictionary has files. A file must therefore be added before an index that lies in it.
  if (file_number < 0 || file_number >= static_cast<int32_t>(files.size()))
    Fail(hverr::kInvalidDescriptorNumber, Format("Index out of bounds: %d", file_number));
  ThvIndexDescriptor index;
  index.item_id = NextId();
  index.name = name;
  index.description = description;
  index.file_number = file_number;
  index.engine = engine;
  // The key starts without fields; the caller adds them through the returned reference. Their
  // field numbers are tested later, in CheckTable.
  index.key.class_name = key_class;
  indices.push_back(index);
  return indices.back();
}

void ThvDataDictionary::SetDefaultIndex(int index) { SetDefaultIndex(*this, index); }

// The index is a position in this table's own list, so the index must be added before it can be
// made the default.
void ThvDataDictionary::SetDefaultIndex(ThvBaseTableDescriptor& table, int index) {
  RequireWritable();
  if (index < 0 || index >= static_cast<int>(table.indices.size()))
    Fail(hverr::kInvalidDescriptorNumber, Format("Index out of bounds: %d", index));
  table.default_index = index;
}

ThvNestedTableDescriptor& ThvDataDictionary::AddNestedTable(const std::string& name) {
  return AddNestedTable(*this, name);
}

// Name uniqueness is tested among the direct children of table only, so the same name may occur at
// another level. The new table has no fields and needs at least one before Check accepts the
// dictionary.
ThvNestedTableDescriptor& ThvDataDictionary::AddNestedTable(ThvBaseTableDescriptor& table, const std::string& name) {
  RequireWritable();
  if (!IsValidName(name) || name.find(':') != std::string::npos) Fail(hverr::kInvalidTableName, "");
  if (table.FindNestedTable(name))
    Fail(hverr::kNameNotUnique, Format("Duplicated nested table name: %s", name.c_str()));
  ThvNestedTableDescriptor nested;
  nested.name = name;
  // This ID is also the table's owner ID. Since NextId counts up from current_id and serves all
  // kinds of items, the values need not be consecutive among nested tables.
  nested.table_item.item_id = NextId();
  nested.record = ThvRecordDescriptor{};
  nested.blob = DefaultBlobDescriptor();
  nested.indices.push_back(SequentialIndex());
  nested.Layout(version);
  // The container exists only once there is a nested table to hold, so an absent one and an empty
  // one both mean that there are none.
  if (!table.tables) table.tables = ThvTablesDescriptor{};
  table.tables->tables.push_back(std::move(nested));
  return table.tables->tables.back();
}

// Looks at direct children only; a deeper table is reached by calling this again on the result.
// The pointer leads into the vector and is lost when that reallocates.
const ThvNestedTableDescriptor* ThvBaseTableDescriptor::FindNestedTable(const std::string& name) const {
  if (!tables) return nullptr;
  for (const auto& t : tables->tables)
    if (SameName(t.name, name)) return &t;
  return nullptr;
}

ThvNestedTableDescriptor* ThvBaseTableDescriptor::FindNestedTable(const std::string& name) {
  // as_const picks the const overload; a plain call would come back here without end. Casting
  // const away is allowed because this object is itself not const.
  return const_cast<ThvNestedTableDescriptor*>(std::as_const(*this).FindNestedTable(name));
}

const ThvCustomDescriptor* ThvCustomDescsDescriptor::Find(const std::string& name) const {
  for (const auto& d : descriptors)
    if (SameName(d.name, name)) return &d;
  return nullptr;
}

// Fields are packed without gaps, so a value may lie unaligned. Lengths 1, 4 and 2 give offsets 0,
// 1 and 5 and a logical length of 7; the aligned length is (7 + 3) / 4 * 4 = 8, or 7 in dictionary
// version 1. Call it after any change to the fields or their lengths.
void ThvBaseTableDescriptor::Layout(int32_t dictionary_version) {
  int32_t offset = 0;
  for (auto& f : fields) {
    f.offset = offset;
    offset += f.length;
  }
  logical_length = offset;
  aligned_length = dictionary_version == 1 ? offset : (offset + 3) / 4 * 4;
}

// The flag words are rounded up to whole ones: 32 fields need (32 + 31) / 32 = 1 word, 33 need 2.
// With an aligned length of 8, 33 fields make a record of 16 bytes. The result is current only
// after Layout.
int32_t ThvBaseTableDescriptor::RecordLength() const {
  return aligned_length + (static_cast<int32_t>(fields.size()) + 31) / 32 * 4;
}

// Throws at the first failure. It is not const even without upgrade, since CheckTable may fill in
// missing auto-increment and BLOB descriptors.
void ThvDataDictionary::Check(bool upgrade) {
  if (upgrade) {
    if (version < kCurrentVersion) version = kCurrentVersion;
    if (header_signature == "HV!1") header_signature = "HV!2";
  }
  // Files.
  if (files.empty()) Fail(hverr::kInvalidRecordStructure, "FilesDescriptor requires a minimum of one file");
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string& ext = files[i].extension;
    // File 0 must have an empty extension and every other file a valid one, so an empty extension
    // marks the main file alone.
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
  // Covers the nested tables too, by recursion. The walk below is separate because owner IDs must
  // differ across the whole tree, which a check of one table at a time cannot see.
  CheckTable(*this);
  // Nested tables mark their blocks with their item IDs: each must be a real owner of its own.
  std::set<int32_t> owners;
  // A stack in place of recursion. The pointers stay good because nothing changes the tables
  // during the walk. The main table only starts it; its own ID is not tested.
  std::vector<const ThvBaseTableDescriptor*> pending{this};
  while (!pending.empty()) {
    const ThvBaseTableDescriptor* table = pending.back();
    pending.pop_back();
    if (!table->tables) continue;
    for (const auto& nested : table->tables->tables) {
      int32_t owner = nested.OwnerId();
      // The range tests come first, so only a usable ID enters the set. insert reports false in
      // second when the ID is already there, whether at this level or any other.
      if (owner <= 0 || owner > kHighestNestedOwner || !owners.insert(owner).second)
        Fail(hverr::kInvalidDescriptor, Format("Nested table %s has an invalid ID %d", nested.name.c_str(), owner));
      pending.push_back(&nested);
    }
  }
}

// Works out the layout afresh from the field types and compares it with the stored numbers; it
// does not repair them. Fields come first because the later checks of record length, keys and
// referential rules rely on them.
void ThvDataDictionary::CheckTable(ThvBaseTableDescriptor& table) {
  auto& fields = table.fields;
  auto& indices = table.indices;
  auto& auto_inc = table.auto_inc;
  auto& blob = table.blob;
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
    // Must precede NormalizeField, so that only types below kFieldTypeCount reach it. The cast
    // turns a negative value into a huge one, so a single comparison covers both ends.
    if (static_cast<size_t>(f.type) >= kFieldTypeCount) Fail(hverr::kInvalidFieldType, "");
    ThvNormalizedField normal = NormalizeField(f.type, f.units, f.decimals, f.required);
    const char* name = f.name.c_str();
    // offset is the sum of the lengths checked so far, thus the only place where this field may
    // start. A gap, an overlap or a changed order all show up here.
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
    // Adds what the field type needs when the table lacks it. The file checks further down then
    // cover the new descriptor as well.
    if (f.type == ThvFieldType::hvtAutoInc && !auto_inc) auto_inc = ThvAutoIncDescriptor{};
    if (IsBlobType(f.type) && !blob) blob = DefaultBlobDescriptor();
    // The constant is held as record bytes, so it must fill the field exactly: a field of length 4
    // needs 4 bytes. An empty constant is passed over.
    if (f.default_value && !f.default_value->constant.empty() &&
        f.default_value->constant.size() != static_cast<size_t>(f.length))
      Fail(hverr::kInvalidFieldDescriptor, Format("Default value of field %d (%s) has the wrong size", n, name));
  }
  // The same rounding as in Layout; the two must change together, or freshly laid out tables would
  // fail here.
  int32_t aligned = version == 1 ? offset : (offset + 3) / 4 * 4;
  if (table.logical_length != offset || table.aligned_length != aligned)
    Fail(hverr::kInvalidRecordStructure,
         Format("Record length is wrong. Expected %d found %d.", offset, table.logical_length));
  // Indices.
  if (table.default_index < 0 || table.default_index >= static_cast<int32_t>(indices.size()))
    Fail(hverr::kInvalidDescriptorNumber, Format("Index out of bounds: %d", table.default_index));
  // Key fields are positions in this table's field list, while file numbers refer to the
  // dictionary's files, so the two limits differ for a nested table. An index without key fields
  // passes.
  for (const auto& index : indices) {
    if (index.file_number < 0 || index.file_number >= static_cast<int32_t>(files.size()))
      Fail(hverr::kInvalidDescriptorNumber, Format("Index out of bounds: %d", index.file_number));
    for (const auto& key : index.key.fields)
      if (key.field < 0 || key.field >= static_cast<int32_t>(fields.size()))
        Fail(hverr::kInvalidDescriptorNumber, Format("Index out of bounds: %d", key.field));
  }
  // Shared by the record, BLOB and auto-increment descriptors. An absent descriptor is skipped, so
  // a table without one is accepted.
  auto check_file = [&](int32_t file) {
    if (file < 0 || file >= static_cast<int32_t>(files.size()))
      Fail(hverr::kInvalidDescriptorNumber, Format("Index out of bounds: %d", file));
  };
  if (table.record) check_file(table.record->file_number);
  if (blob) check_file(blob->file_number);
  if (auto_inc) check_file(auto_inc->file_number);
  if (table.custom_descs) {
    const auto& customs = table.custom_descs->descriptors;
    for (size_t i = 0; i < customs.size(); ++i) {
      if (!IsValidName(customs[i].name)) Fail(hverr::kInvalidName, "");
      for (size_t j = 0; j < i; ++j)
        if (SameName(customs[j].name, customs[i].name))
          Fail(hverr::kNameNotUnique, Format("Duplicated custom descriptor name: %s", customs[i].name.c_str()));
      // The rules are tested against the table that carries them, so inside a nested table the
      // source numbers mean that table's fields.
      if (const auto* rules = std::get_if<ThvRefIntegrityDescriptor>(&customs[i].descriptor))
        CheckRefIntegrity(table, *rules);
    }
  }
  if (table.tables) {
    const auto& nested = table.tables->tables;
    for (size_t i = 0; i < nested.size(); ++i) {
      if (!IsValidName(nested[i].name) || nested[i].name.find(':') != std::string::npos)
        Fail(hverr::kInvalidTableName, "");
      for (size_t j = 0; j < i; ++j)
        if (SameName(nested[j].name, nested[i].name))
          Fail(hverr::kNameNotUnique, Format("Duplicated nested table name: %s", nested[i].name.c_str()));
    }
    // Descends only after the names at this level have passed. The loop variable is a non-const
    // reference because the call may add descriptors to the nested table.
    for (auto& t : table.tables->tables) CheckTable(t);
  }
}

// The accessors below rely on this bounds check, some calling it only for that, so a bad number
// throws before any record memory is read or written.
const ThvFieldDescriptor& ThvBaseTableDescriptor::Field(int index) const {
  if (index < 0 || index >= FieldCount())
    throw EhvDataDictionaryException(hverr::kInvalidDescriptorNumber, Format("Index out of bounds: %d", index));
  return fields[static_cast<size_t>(index)];
}

// Returns a position, which shifts when an earlier field is removed; look the name up again after
// RemoveField.
int ThvBaseTableDescriptor::FindField(const std::string& name) const {
  for (size_t i = 0; i < fields.size(); ++i)
    if (SameName(fields[i].name, name)) return static_cast<int>(i);
  return -1;
}

// Field 35 is bit 3 of word 1, so its word begins 4 bytes past the aligned length. The record must
// be RecordLength bytes long, which cannot be checked from the pointer.
bool ThvBaseTableDescriptor::IsNull(const uint8_t* record, int field) const {
  Field(field);
  uint32_t word = GetU32(record + aligned_length + 4 * (field / 32));
  return (word >> (field % 32)) & 1;
}

void ThvBaseTableDescriptor::SetNull(uint8_t* record, int field, bool null) const {
  Field(field);
  uint8_t* at = record + aligned_length + 4 * (field / 32);
  uint32_t word = GetU32(at);
  uint32_t bit = uint32_t{1} << (field % 32);
  // Rewrites the whole word with one bit changed, which keeps the flags of the up to 31 other
  // fields in it. The field's data bytes stay as they are, also when it becomes null.
  PutU32(at, null ? word | bit : word & ~bit);
}

// value needs room for the field's full length. For a null field it is left untouched, so the
// caller must look at the result before using it.
bool ThvBaseTableDescriptor::GetValue(const uint8_t* record, int field, void* value) const {
  if (IsNull(record, field)) return false;
  const ThvFieldDescriptor& f = Field(field);
  std::memcpy(value, record + f.offset, static_cast<size_t>(f.length));
  return true;
}

void ThvBaseTableDescriptor::SetValue(uint8_t* record, int field, const void* value) const {
  const ThvFieldDescriptor& f = Field(field);
  std::memcpy(record + f.offset, value, static_cast<size_t>(f.length));
  // Storing a value also clears the null bit; otherwise a field that was null would still read as
  // null. To make a field null, call SetNull.
  SetNull(record, field, false);
}

// Points into the record itself and ignores the null flag: for a null field it leads to whatever
// bytes were there before. Test IsNull first where that matters.
const uint8_t* ThvBaseTableDescriptor::FieldData(const uint8_t* record, int field) const {
  return record + Field(field).offset;
}

int32_t ThvDataDictionary::BlockSizeOfFile(int file) const {
  if (file < 0 || file >= static_cast<int>(files.size()))
    throw EhvDataDictionaryException(hverr::kInvalidDescriptorNumber, Format("Index out of bounds: %d", file));
  return files[static_cast<size_t>(file)].block_size;
}

}  // namespace halvo
