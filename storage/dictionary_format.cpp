// The stored form of the data dictionary, written with the component encoding (component_stream.h):
//   identifier "HalvoDB", integer dictionary version, 4 raw bytes header signature, string encryption
//   engine; "StreamDescriptor" and "FilesDescriptor", each a boolean and, when present, a class name and
//   the descriptor; the table descriptor (item header, 1, "LocaleDescriptor" and the locale part, then
//   "RecordDescriptor", "BlobDescriptor", "FieldsDescriptor", "IndicesDescriptor", "AutoIncDescriptor",
//   "CustomDescsDescriptor", "TablesDescriptor", each a boolean and, when present, a class name and the
//   descriptor); identifier "CurrentID" and the last item ID given out.
// Every item begins with its header: integer item version (3), the custom strings as a list, the item
// ID and the constraint name. Each descriptor's own part follows as the functions below write it.
#include "storage/dictionary_format.h"

#include "storage/component_stream.h"
#include "storage/engine_error.h"

namespace halvo {

namespace {

// The writer puts this number in every item header. The reader takes 1 to 3, because headers of
// versions 1 and 2 differ only in ending after the custom strings.
constexpr int32_t kItemVersion = 3;
// Counted from 0 for the main table. A table at depth 15 may still hold nested tables, while one
// at depth 16 may not even carry an empty list of them.
constexpr int kMaxNesting = 16;

// ---- writing

class TWriter {
 public:
  // Takes the base type, so only the common header is written and the caller adds the descriptor's
  // own part. The bare integers that callers write next are layout numbers, which the reader
  // checks before it takes the values behind them. The strings carry no count: the list's end mark
  // closes them.
  void Item(const ThvDictionaryItem& item) {
    w.Integer(kItemVersion);
    w.ListBegin();
    for (const auto& s : item.custom_strings) w.String(s);
    w.ListEnd();
    w.Integer(item.item_id);
    w.String(item.constraint_name);
  }

  // The layout number comes before the presence flag, so a missing locale still takes an integer
  // and a false. TReader::Locale expects the same order.
  void Locale(const std::optional<ThvLocaleDescriptor>& locale) {
    w.Integer(1);
    w.Boolean(locale.has_value());
    if (!locale) return;
    w.String("ThvLocaleDescriptor");
    Item(*locale);
    w.Integer(1);
    w.Integer(locale->locale_id);
    // No count is stored for the flags. Their number is fixed by the descriptor's array, so
    // changing its size changes the stored layout.
    for (bool flag : locale->flags) w.Boolean(flag);
    w.Integer(locale->code_page);
  }

  // Writes neither the class name nor the field number. Key and Validations both write the class
  // name first, but only Key adds a field number, since the key field of a validation is stored
  // without one.
  void KeyField(const ThvKeyFieldDescriptor& k) {
    Item(k);
    w.Integer(2);
    w.String(k.description);
    w.String(k.engine);
    w.Boolean(k.ascending);
    Locale(k.locale);
    w.Integer(k.override_length_bytes);
    w.Integer(k.override_length_chars);
    w.String(k.null_behaviour);
    // Each level of the class hierarchy adds its own layout number and values. A plain key field
    // stops before this point, a text key field adds the case flag, and an extended text key field
    // adds the case flag and then a second locale.
    if (k.class_name != "ThvKeyFieldDescriptor") {
      w.Integer(1);
      w.Boolean(k.ignore_case);
    }
    if (k.class_name == "ThvExtTextKeyFieldDescriptor") {
      w.Integer(2);
      Locale(k.ext_locale);
    }
  }

  // The key's class name is not written here. Indices stores it ahead of the index name, so the
  // reader already knows which of the parts below to expect.
  void Key(const ThvKeyDescriptor& k) {
    Item(k);
    w.Ident("BKD");
    w.Integer(1);
    // An empty filter is distinct from no filter: the first is stored as true and a length of 0,
    // the second as false alone.
    w.Boolean(k.filter.has_value());
    if (k.filter) {
      w.Integer(static_cast<int64_t>(k.filter->size()));
      w.Raw(k.filter->data(), k.filter->size());
    }
    // A reference key stores no field list, not even a count of zero. The reader must leave at the
    // same point or it would take the next index's data for a count.
    if (k.class_name == "ThvRefKeyDescriptor") {
      w.Integer(1);
      return;
    }
    w.Integer(1);
    w.Integer(static_cast<int64_t>(k.fields.size()));
    for (const auto& f : k.fields) {
      w.String(f.class_name);
      w.Integer(f.field);
      KeyField(f);
    }
    // This class adds no values, only its layout number, which the reader still has to consume.
    if (k.class_name == "ThvNoNullCompKeyDescriptor") w.Integer(1);
  }

  // The caller writes the class name first, because the reader needs it to know whether a constant
  // follows the flags.
  void Default(const ThvDefaultValueDescriptor& d) {
    Item(d);
    w.Ident("BDVD");
    w.Integer(1);
    for (bool b : {d.apply_on_insert, d.apply_on_modify, d.overwrite_non_null, d.apply_at_server, d.apply_at_client})
      w.Boolean(b);
    if (d.class_name == "ThvConstDefaultValueDescriptor") {
      w.Integer(1);
      // The constant is stored without a length, and the reader takes as many bytes as the field
      // is long. It must therefore hold exactly the field's length, or everything after it is read
      // from the wrong place.
      w.Raw(d.constant.data(), d.constant.size());
    }
  }

  // Serves both the validations of one field and those of a whole table; the caller writes the
  // class name that tells them apart. The class of each validation decides which of the three
  // endings below it gets.
  void Validations(const ThvValidationsDescriptor& v) {
    Item(v);
    w.Integer(1);
    w.Integer(static_cast<int64_t>(v.validations.size()));
    for (const auto& x : v.validations) {
      w.String(x.class_name);
      w.String(x.name);
      Item(x);
      w.Integer(1);
      w.Boolean(x.at_server);
      w.Boolean(x.at_client);
      w.Integer(1);
      auto key_field = [&] {
        w.Boolean(x.key_field.has_value());
        if (x.key_field) {
          w.String(x.key_field->class_name);
          KeyField(*x.key_field);
        }
      };
      if (x.class_name == "ThvMinMaxValidationDescriptor") {
        // Each bound is a flag and, when set, raw bytes without a length. For a 4-byte field with
        // only a maximum this gives false, true and 4 bytes. The bytes must match the field's
        // length, as with a constant default.
        for (const auto* bound : {&x.minimum, &x.maximum}) {
          w.Boolean(bound->has_value());
          if (*bound) w.Raw((*bound)->data(), (*bound)->size());
        }
        key_field();
      } else if (x.class_name == "ThvNoChangeValidationDescriptor") {
        key_field();
      } else {
        w.WideString(x.condition);
        w.String(x.error_message);
      }
    }
  }

  void Heap(const ThvHeapDescriptor& h) {
    Item(h);
    w.Integer(2);
    w.String(h.engine);
    w.Boolean(h.block_heap_engine.has_value());
    if (h.block_heap_engine) {
      w.String("ThvBaseBlockHeapDescriptor");
      // The block heap is kept in memory as an engine name only, so a default header is written to
      // fill its place. The reader reads that header into a local item and drops it.
      Item(ThvDictionaryItem{});
      w.Integer(1);
      w.String(*h.block_heap_engine);
    }
  }

  // A field's name, type and size come before its item header, and its offset, length and optional
  // parts after it. The length has to precede the default and the bounds, because the reader sizes
  // their raw bytes by it.
  void Fields(const ThvBaseTableDescriptor& d) {
    Item(d.fields_item);
    w.Integer(2);
    w.Integer(d.FieldCount());
    for (const auto& f : d.fields) {
      w.String("ThvFieldDescriptor");
      w.String(f.name);
      w.String(f.description);
      // The type is stored by name, so the stream does not depend on the numeric order of the
      // enumeration.
      w.Ident(FieldTypeInfo(f.type).stored_name);
      w.Integer(f.units);
      w.Integer(f.decimals);
      w.Boolean(f.required);
      Item(f);
      w.Integer(3);
      w.Integer(f.offset);
      w.Integer(f.length);
      w.Boolean(f.default_value.has_value());
      if (f.default_value) {
        w.String(f.default_value->class_name);
        Default(*f.default_value);
      }
      w.Boolean(f.hidden);
      Locale(f.locale);
      w.Boolean(f.validations.has_value());
      if (f.validations) {
        w.String("ThvFieldValidationsDescriptor");
        Validations(*f.validations);
      }
    }
    w.Integer(d.logical_length);
    w.Integer(d.aligned_length);
    w.Boolean(d.table_validations.has_value());
    if (d.table_validations) {
      w.String("ThvFieldsValidationsDescriptor");
      Validations(*d.table_validations);
    }
  }

  void Indices(const ThvBaseTableDescriptor& d) {
    Item(d.indices_item);
    w.Integer(1);
    w.String(d.indices_engine);
    w.Integer(static_cast<int64_t>(d.indices.size()));
    for (const auto& i : d.indices) {
      w.String(i.class_name);
      w.String(i.key.class_name);
      w.String(i.name);
      w.Integer(i.file_number);
      Item(i);
      // Layout 1 has just a boolean for duplicates, which covers the values 0 (false) and 2
      // (true). Only the value 1 needs layout 2 and a full integer, so an index without it keeps
      // the form that engines before 2.04 can read. CheckTarget refuses the value 1 for those
      // engines.
      bool third = i.duplicates == 1;
      w.Integer(third ? 2 : 1);
      w.String(i.engine);
      w.String(i.description);
      if (third) {
        w.Integer(i.duplicates);
      } else {
        w.Boolean(i.duplicates == 2);
      }
      Key(i.key);
    }
    w.Integer(1);
    w.Integer(d.default_index);
  }

  // The table descriptor, of the main table and of each nested table alike.
  void Table(const ThvBaseTableDescriptor& d) {
    // The identifiers below act as signposts: the reader expects them by name and in this order,
    // so a part that was written wrongly is noticed at the next one. An absent part still writes
    // its identifier and a false.
    Item(d.table_item);
    w.Integer(1);
    w.Ident("LocaleDescriptor");
    Locale(d.locale);
    w.Ident("RecordDescriptor");
    w.Boolean(d.record.has_value());
    if (d.record) {
      const ThvRecordDescriptor& r = *d.record;
      w.String(r.class_name);
      Item(r);
      w.Integer(2);
      w.String(r.engine);
      w.Integer(r.file_number);
      // The base record class ends after the file number. The heap class adds a third layer with
      // an optional heap and an optional compression engine, and the reader chooses by the same
      // class name.
      if (r.class_name == "ThvHeapRecordDescriptor") {
        w.Integer(3);
        w.Boolean(r.heap.has_value());
        if (r.heap) {
          w.String("ThvBaseHeapDescriptor");
          Heap(*r.heap);
        }
        w.Boolean(r.compression_engine.has_value());
        if (r.compression_engine) {
          w.String("ThvRecordCompressionDescriptor");
          // As with the block heap, compression is held as an engine name only, so its item header
          // is written with default values.
          Item(ThvDictionaryItem{});
          w.Integer(1);
          w.String(*r.compression_engine);
        }
      }
    }
    w.Ident("BlobDescriptor");
    w.Boolean(d.blob.has_value());
    if (d.blob) {
      const ThvBlobDescriptor& b = *d.blob;
      w.String(b.class_name);
      Item(b);
      w.Integer(2);
      w.String(b.engine);
      w.Integer(b.file_number);
      if (b.class_name == "ThvHeapBlobDescriptor") {
        w.Integer(2);
        w.Boolean(b.heap.has_value());
        if (b.heap) {
          w.String("ThvBaseHeapDescriptor");
          Heap(*b.heap);
        }
      }
    }
    w.Ident("FieldsDescriptor");
    // Fields and indices are written as present even when their lists are empty; the count inside
    // is then 0.
    w.Boolean(true);
    w.String("ThvFieldsDescriptor");
    Fields(d);
    w.Ident("IndicesDescriptor");
    w.Boolean(true);
    w.String("ThvMainIndicesDescriptor");
    Indices(d);
    w.Ident("AutoIncDescriptor");
    w.Boolean(d.auto_inc.has_value());
    if (d.auto_inc) {
      const ThvAutoIncDescriptor& a = *d.auto_inc;
      w.String(a.class_name);
      Item(a);
      w.Integer(1);
      w.String(a.engine);
      w.Integer(a.file_number);
      if (a.class_name == "ThvAdvAutoIncDescriptor") {
        w.Integer(2);
        w.Integer(a.initial_value);
        w.Integer(a.step);
      }
    }
    w.Ident("CustomDescsDescriptor");
    w.Boolean(d.custom_descs.has_value());
    if (d.custom_descs) {
      w.String("ThvCustomDescsDescriptor");
      CustomDescs(*d.custom_descs);
    }
    w.Ident("TablesDescriptor");
    w.Boolean(d.tables.has_value());
    if (d.tables) {
      w.String("ThvTablesDescriptor");
      Item(*d.tables);
      w.Integer(1);
      w.Integer(static_cast<int64_t>(d.tables->tables.size()));
      for (const auto& t : d.tables->tables) {
        w.String("ThvNestedTableDescriptor");
        w.String(t.name);
        // The nested table's class and name come first, then the same layout as for the main
        // table. The recursion ends at tables that have no nested tables.
        Table(t);
      }
    }
  }

  void CustomDescs(const ThvCustomDescsDescriptor& c) {
    Item(c);
    w.Integer(1);
    w.Integer(static_cast<int64_t>(c.descriptors.size()));
    for (const auto& custom : c.descriptors) {
      // Referential integrity is the one kind of custom descriptor this layout stores. If the
      // variant holds another kind, std::get throws and the write is abandoned.
      const auto& rules = std::get<ThvRefIntegrityDescriptor>(custom.descriptor);
      w.String("ThvRefIntegrityDescriptor");
      w.String(custom.name);
      RefIntegrity(rules);
    }
  }

  // References, their sources and their actions are stored as lists closed by an end mark instead
  // of being preceded by a count.
  void RefIntegrity(const ThvRefIntegrityDescriptor& rules) {
    Item(rules);
    w.Integer(1);
    w.ListBegin();
    for (const auto& reference : rules.references) {
      w.String("ThvReferenceDescriptor");
      // The target's class name goes ahead of the reference's own header, while the target's
      // header comes after it. The reader needs the class to choose among the target layouts
      // below.
      w.String(reference.target.class_name);
      Item(reference);
      w.Integer(1);
      const ThvTargetCursorDescriptor& target = reference.target;
      Item(target);
      w.Integer(1);
      // A table target has a layout of its own with a name and a password. Of the remaining target
      // classes, the relative one stores a table name and the others store just the layout number.
      if (target.class_name == "ThvTableTargetCursorDescriptor") {
        w.Integer(2);
        w.String(target.table_name);
        w.String(target.password);
      } else {
        w.Integer(1);
        if (target.class_name == "ThvRelativeTargetCursorDescriptor") w.String(target.table_name);
      }
      w.String(reference.target_index);
      w.ListBegin();
      for (const auto& source : reference.sources) {
        w.String("ThvFieldSourceDescriptor");
        Item(source);
        // Two layers follow each other: layout 2 with the skip-on-null flag, then layout 1 with
        // the field number. Actions have the same first layer, but nothing after the 1.
        w.Integer(2);
        w.Boolean(source.skip_on_null);
        w.Integer(1);
        w.Integer(source.field);
      }
      w.ListEnd();
      w.ListBegin();
      for (const auto& action : reference.actions) {
        w.String(action.class_name);
        Item(action);
        w.Integer(2);
        w.Boolean(action.skip_on_null);
        w.Integer(1);
      }
      w.ListEnd();
    }
    w.ListEnd();
  }

  void Write(const ThvDataDictionary& d) {
    w.Ident("HalvoDB");
    w.Integer(d.version);
    std::string signature = d.header_signature;
    // The reader takes exactly 4 raw bytes, so a shorter signature is padded with spaces and a
    // longer one cut. "AB" is stored as "AB" and two spaces, and reads back with them.
    signature.resize(4, ' ');
    w.Raw(signature.data(), 4);
    w.String(d.encryption_engine);
    w.Ident("StreamDescriptor");
    w.Boolean(d.stream.has_value());
    if (d.stream) {
      w.String("ThvBaseStreamDescriptor");
      Item(*d.stream);
      w.Integer(1);
      w.String(d.stream->engine);
    }
    w.Ident("FilesDescriptor");
    w.Boolean(true);
    w.String("ThvFilesDescriptor");
    Item(d.files_item);
    w.Integer(1);
    w.Integer(static_cast<int64_t>(d.files.size()));
    for (size_t i = 0; i < d.files.size(); ++i) {
      const ThvFileDescriptor& f = d.files[i];
      w.String("ThvFileDescriptor");
      // The first file gets a fixed string in place of its extension, so whatever that descriptor
      // holds as extension does not survive a write followed by a read.
      w.String(i == 0 ? "" : f.extension);
      Item(f);
      w.Integer(1);
      w.String(f.description);
      w.Integer(f.block_size);
      w.Integer(f.initial_size);
      w.Integer(f.grow_size);
    }
    Table(d);
    w.Ident("CurrentID");
    w.Integer(d.current_id);
  }

  // All methods append to this one stream, so the order of their calls is the stored layout. Any
  // change in that order needs the same change in TReader.
  ThvComponentWriter w;
};

// ---- reading

class TReader {
 public:
  TReader(const uint8_t* data, size_t size) : r(data, size) {}

  // Being marked as not returning lets ClassName end with this call without a return value.
  [[noreturn]] void Unsupported(const char* kind, const std::string& class_name) {
    throw EhvDataDictionaryException(hverr::kClassNotSupported,
                                     Format("%s class is not supported: %s", kind, class_name.c_str()));
  }

  // A class name that must be one of the choices.
  template <typename Choices>
  std::string ClassName(const char* kind, const Choices& choices) {
    // The name is consumed from the stream and compared exactly, case included. Callers that
    // ignore the result use the call as a check that the one class they can read is there.
    std::string name = r.String();
    for (const char* c : choices)
      if (name == c) return name;
    Unsupported(kind, name);
  }
  std::string ClassName(const char* kind, std::initializer_list<const char*> choices) {
    // A braced list cannot deduce the template's parameter, hence this overload. The explicit
    // template argument sends the call to the template; without it the overload would call itself.
    return ClassName<std::initializer_list<const char*>>(kind, choices);
  }

  // A count of items that each take at least one byte: never more than the bytes left.
  size_t Count() {
    int64_t n = r.Integer();
    // The sign is tested before the cast, which would turn -1 into a huge number. Comparing with
    // the bytes left stops an absurd count before its loop starts: a count of 5 with 3 bytes left
    // is refused.
    if (n < 0 || static_cast<uint64_t>(n) > r.Remaining()) r.Incompatible("a count is out of range");
    return static_cast<size_t>(n);
  }

  // Strings are appended, so the item passed in should be new. Callers read it right after
  // constructing the descriptor or taking the first values stored ahead of the header.
  void Item(ThvDictionaryItem& item) {
    int64_t version = r.Integer();
    if (version < 1 || version > kItemVersion) r.Incompatible("an item version is unknown");
    r.ListBegin();
    while (!r.AtListEnd()) item.custom_strings.push_back(r.String());
    r.ListEnd();
    // Older headers end after the custom strings, so the ID and the constraint name keep the
    // values the item was constructed with.
    if (version >= 3) {
      item.item_id = r.Int32();
      item.constraint_name = r.String();
    }
  }

  std::optional<ThvLocaleDescriptor> Locale() {
    r.ExpectInteger(1);
    if (!r.Boolean()) return std::nullopt;
    ClassName("LocaleDescriptor", {"ThvLocaleDescriptor"});
    ThvLocaleDescriptor l;
    Item(l);
    r.ExpectInteger(1);
    l.locale_id = r.Int32();
    for (bool& flag : l.flags) flag = r.Boolean();
    l.code_page = r.Int32();
    return l;
  }

  // The class name is passed in because it was read before the header. The field number is left
  // unset here; Key fills it in afterwards.
  ThvKeyFieldDescriptor KeyField(const std::string& class_name) {
    ThvKeyFieldDescriptor k;
    k.class_name = class_name;
    Item(k);
    r.ExpectInteger(2);
    k.description = r.String();
    k.engine = r.String();
    k.ascending = r.Boolean();
    k.locale = Locale();
    k.override_length_bytes = r.Int32();
    k.override_length_chars = r.Int32();
    k.null_behaviour = r.String();
    if (class_name != "ThvKeyFieldDescriptor") {
      r.ExpectInteger(1);
      k.ignore_case = r.Boolean();
    }
    if (class_name == "ThvExtTextKeyFieldDescriptor") {
      r.ExpectInteger(2);
      k.ext_locale = Locale();
    }
    return k;
  }

  std::string KeyFieldClass() {
    return ClassName("KeyFieldDescriptor",
                     {"ThvKeyFieldDescriptor", "ThvTextKeyFieldDescriptor", "ThvExtTextKeyFieldDescriptor"});
  }

  ThvKeyDescriptor Key(const std::string& class_name) {
    ThvKeyDescriptor k;
    k.class_name = class_name;
    Item(k);
    r.Expect("BKD");
    r.ExpectInteger(1);
    if (r.Boolean()) {
      int64_t length = r.Integer();
      // The length is checked against the bytes left before Raw is asked for them, so a damaged
      // length is reported as such. Zero is accepted and gives an empty filter.
      if (length < 0 || static_cast<uint64_t>(length) > r.Remaining()) r.Incompatible("a filter length is out of range");
      k.filter = r.Raw(static_cast<size_t>(length));
    }
    r.ExpectInteger(1);
    if (class_name == "ThvRefKeyDescriptor") return k;
    for (size_t n = Count(); n > 0; --n) {
      std::string field_class = KeyFieldClass();
      // The field number is stored between the class name and the key field's body, so it is held
      // here until KeyField has built the object it belongs to.
      int32_t field = r.Int32();
      ThvKeyFieldDescriptor f = KeyField(field_class);
      f.field = field;
      k.fields.push_back(std::move(f));
    }
    if (class_name == "ThvNoNullCompKeyDescriptor") r.ExpectInteger(1);
    return k;
  }

  ThvDefaultValueDescriptor Default(const std::string& class_name, int32_t field_length) {
    ThvDefaultValueDescriptor d;
    d.class_name = class_name;
    Item(d);
    r.Expect("BDVD");
    r.ExpectInteger(1);
    d.apply_on_insert = r.Boolean();
    d.apply_on_modify = r.Boolean();
    d.overwrite_non_null = r.Boolean();
    d.apply_at_server = r.Boolean();
    d.apply_at_client = r.Boolean();
    if (class_name == "ThvConstDefaultValueDescriptor") {
      r.ExpectInteger(1);
      // The stream gives no length for the constant. Fields has by now compared field_length with
      // what the type yields, so it can serve as the byte count.
      d.constant = r.Raw(static_cast<size_t>(field_length));
    }
    return d;
  }

  // field_length is the length of the field the validations belong to, or -1 for the validations
  // of a table, which have no single field to size a bound.
  ThvValidationsDescriptor Validations(int32_t field_length) {
    ThvValidationsDescriptor v;
    Item(v);
    r.ExpectInteger(1);
    for (size_t n = Count(); n > 0; --n) {
      ThvValidationDescriptor x;
      x.class_name = ClassName("ValidationDescriptor", {"ThvMinMaxValidationDescriptor",
                                                        "ThvNoChangeValidationDescriptor",
                                                        "ThvSqlCheckValidationDescriptor"});
      x.name = r.String();
      Item(x);
      r.ExpectInteger(1);
      x.at_server = r.Boolean();
      x.at_client = r.Boolean();
      r.ExpectInteger(1);
      auto key_field = [&] {
        if (r.Boolean()) {
          std::string key_class = KeyFieldClass();
          x.key_field = KeyField(key_class);
        }
      };
      if (x.class_name == "ThvMinMaxValidationDescriptor") {
        // Bounds of a table validation have no field; they cannot be stored.
        if (field_length < 0) r.Incompatible("a table validation has bounds");
        // A bound that is absent is left unset, which differs from one whose bytes are all zero.
        if (r.Boolean()) x.minimum = r.Raw(static_cast<size_t>(field_length));
        if (r.Boolean()) x.maximum = r.Raw(static_cast<size_t>(field_length));
        key_field();
      } else if (x.class_name == "ThvNoChangeValidationDescriptor") {
        key_field();
      } else {
        x.condition = r.WideString();
        x.error_message = r.String();
      }
      v.validations.push_back(std::move(x));
    }
    return v;
  }

  ThvHeapDescriptor Heap() {
    ThvHeapDescriptor h;
    Item(h);
    r.ExpectInteger(2);
    h.engine = r.String();
    if (r.Boolean()) {
      ClassName("BlockHeapDescriptor", {"ThvBaseBlockHeapDescriptor"});
      ThvDictionaryItem item;
      Item(item);
      r.ExpectInteger(1);
      h.block_heap_engine = r.String();
    }
    return h;
  }

  void Fields(ThvBaseTableDescriptor& d) {
    Item(d.fields_item);
    r.ExpectInteger(2);
    for (size_t n = Count(); n > 0; --n) {
      ClassName("FieldDescriptor", {"ThvFieldDescriptor"});
      ThvFieldDescriptor f;
      f.name = r.String();
      f.description = r.String();
      std::string type = r.Ident();
      // Sets f.type as well as reporting success. The type must be known before NormalizeField can
      // work out the expected length.
      if (!FieldTypeFromStoredName(type, f.type))
        throw EhvDataDictionaryException(hverr::kInvalidFieldType, Format("%s Unknown field type \"%s\"", kOrgMessage, type.c_str()));
      f.units = r.Int32();
      f.decimals = r.Int32();
      f.required = r.Boolean();
      Item(f);
      r.ExpectInteger(3);
      f.offset = r.Int32();
      f.length = r.Int32();
      // The length decides how many raw bytes defaults and bounds take: it must be what the type gives.
      ThvNormalizedField normal = NormalizeField(f.type, f.units, f.decimals, f.required);
      if (f.length != normal.length) r.Incompatible("a field length does not match its type");
      if (r.Boolean()) {
        std::string default_class = ClassName(
            "DefaultValueDescriptor", {"ThvConstDefaultValueDescriptor", "ThvCurrentDateTimeDefaultValueDescriptor",
                                       "ThvCurrentUserDefaultValueDescriptor", "ThvAutoGuidDefaultValueDescriptor",
                                       "ThvEmptyDefaultValueDescriptor"});
        f.default_value = Default(default_class, f.length);
      }
      f.hidden = r.Boolean();
      f.locale = Locale();
      if (r.Boolean()) {
        ClassName("ValidationsDescriptor", {"ThvFieldValidationsDescriptor"});
        f.validations = Validations(f.length);
      }
      d.fields.push_back(std::move(f));
    }
    d.logical_length = r.Int32();
    d.aligned_length = r.Int32();
    if (r.Boolean()) {
      ClassName("ValidationsDescriptor", {"ThvFieldsValidationsDescriptor"});
      // The -1 makes Validations refuse minimum and maximum bounds, as it would have no byte count
      // for them.
      d.table_validations = Validations(-1);
    }
  }

  void Indices(ThvBaseTableDescriptor& d) {
    Item(d.indices_item);
    r.ExpectInteger(1);
    d.indices_engine = r.String();
    for (size_t n = Count(); n > 0; --n) {
      ThvIndexDescriptor i;
      i.class_name = ClassName("IndexDescriptor", {"ThvIndexDescriptor"});
      // Both class names come before the index's name, so the key's class is kept until Key is
      // called at the end of the entry.
      std::string key_class =
          ClassName("KeyDescriptor", {"ThvRefKeyDescriptor", "ThvCompKeyDescriptor", "ThvNoNullCompKeyDescriptor"});
      i.name = r.String();
      i.file_number = r.Int32();
      Item(i);
      int64_t version = r.Integer();
      if (version != 1 && version != 2) r.Incompatible("an index version is unknown");
      i.engine = r.String();
      i.description = r.String();
      if (version == 1) {
        // Layout 1 knows two settings, and true stands for 2, not 1. This mirrors the writer: an
        // index written with duplicates 2 is stored as true and comes back as 2.
        i.duplicates = r.Boolean() ? 2 : 0;
      } else {
        i.duplicates = r.Int32();
      }
      i.key = Key(key_class);
      d.indices.push_back(std::move(i));
    }
    r.ExpectInteger(1);
    d.default_index = r.Int32();
  }

  // The table descriptor, of the main table and of each nested table alike; depth counts the
  // tables it is nested in.
  void Table(ThvBaseTableDescriptor& d, int depth) {
    // Mirrors TWriter::Table step by step. Each Expect has to come before its presence flag, and
    // an absent part leaves the member of d as it was.
    Item(d.table_item);
    r.ExpectInteger(1);
    r.Expect("LocaleDescriptor");
    d.locale = Locale();
    r.Expect("RecordDescriptor");
    if (r.Boolean()) {
      ThvRecordDescriptor rec;
      rec.class_name = ClassName("RecordDescriptor", {"ThvBaseRecordDescriptor", "ThvHeapRecordDescriptor"});
      Item(rec);
      r.ExpectInteger(2);
      rec.engine = r.String();
      rec.file_number = r.Int32();
      if (rec.class_name == "ThvHeapRecordDescriptor") {
        r.ExpectInteger(3);
        if (r.Boolean()) {
          ClassName("HeapDescriptor", {"ThvBaseHeapDescriptor"});
          rec.heap = Heap();
        }
        if (r.Boolean()) {
          ClassName("RecordCompressionDescriptor", {"ThvRecordCompressionDescriptor"});
          ThvDictionaryItem item;
          Item(item);
          r.ExpectInteger(1);
          rec.compression_engine = r.String();
        }
      }
      d.record = rec;
    }
    r.Expect("BlobDescriptor");
    if (r.Boolean()) {
      ThvBlobDescriptor b;
      b.class_name = ClassName("BlobDescriptor", {"ThvBaseBlobDescriptor", "ThvHeapBlobDescriptor"});
      Item(b);
      r.ExpectInteger(2);
      b.engine = r.String();
      b.file_number = r.Int32();
      if (b.class_name == "ThvHeapBlobDescriptor") {
        r.ExpectInteger(2);
        if (r.Boolean()) {
          ClassName("HeapDescriptor", {"ThvBaseHeapDescriptor"});
          b.heap = Heap();
        }
      }
      d.blob = b;
    }
    r.Expect("FieldsDescriptor");
    if (r.Boolean()) {
      ClassName("FieldsDescriptor", {"ThvFieldsDescriptor"});
      Fields(d);
    }
    r.Expect("IndicesDescriptor");
    if (r.Boolean()) {
      ClassName("IndicesDescriptor", {"ThvMainIndicesDescriptor"});
      Indices(d);
    }
    r.Expect("AutoIncDescriptor");
    if (r.Boolean()) {
      ThvAutoIncDescriptor a;
      a.class_name = ClassName("AutoIncDescriptor", {"ThvBaseAutoIncDescriptor", "ThvAdvAutoIncDescriptor"});
      Item(a);
      r.ExpectInteger(1);
      a.engine = r.String();
      a.file_number = r.Int32();
      if (a.class_name == "ThvAdvAutoIncDescriptor") {
        r.ExpectInteger(2);
        a.initial_value = r.Int32();
        a.step = r.Int32();
      }
      d.auto_inc = a;
    }
    r.Expect("CustomDescsDescriptor");
    if (r.Boolean()) {
      ClassName("CustomDescsDescriptor", {"ThvCustomDescsDescriptor"});
      d.custom_descs = CustomDescs();
    }
    r.Expect("TablesDescriptor");
    if (r.Boolean()) {
      ClassName("TablesDescriptor", {"ThvTablesDescriptor"});
      // Each level costs this reader a frame: a stream may not nest deeper than tables sensibly go.
      if (depth >= kMaxNesting) r.Incompatible("nested tables are nested too deeply");
      // The member is set before the count is read, so a stored list with no tables stays distinct
      // from no list at all.
      d.tables = ThvTablesDescriptor{};
      Item(*d.tables);
      r.ExpectInteger(1);
      for (size_t n = Count(); n > 0; --n) {
        ClassName("NestedTableDescriptor", {"ThvNestedTableDescriptor"});
        ThvNestedTableDescriptor t;
        t.name = r.String();
        // The nested table is read completely, with everything inside it, before it is added to
        // its parent. The depth grows by one per level, which is what the limit above counts.
        Table(t, depth + 1);
        d.tables->tables.push_back(std::move(t));
      }
    }
  }

  ThvCustomDescsDescriptor CustomDescs() {
    ThvCustomDescsDescriptor c;
    Item(c);
    r.ExpectInteger(1);
    for (size_t n = Count(); n > 0; --n) {
      ClassName("CustomDescriptor", {"ThvRefIntegrityDescriptor"});
      ThvCustomDescriptor custom;
      custom.name = r.String();
      custom.descriptor = RefIntegrity();
      c.descriptors.push_back(std::move(custom));
    }
    return c;
  }

  // A version that carries the skip-on-null flag (2) or not (1, from engines before 2.0).
  bool SkipOnNull() {
    int64_t version = r.Integer();
    if (version != 1 && version != 2) r.Incompatible("a source or action version is unknown");
    // The order of the operands matters. In version 1 no flag is stored, so the boolean must not
    // be read; the && stops before it and the result is false. In version 2 the flag is read and
    // returned.
    return version == 2 && r.Boolean();
  }

  ThvRefIntegrityDescriptor RefIntegrity() {
    ThvRefIntegrityDescriptor rules;
    Item(rules);
    r.ExpectInteger(1);
    r.ListBegin();
    while (!r.AtListEnd()) {
      ClassName("ReferenceDescriptor", {"ThvReferenceDescriptor"});
      ThvReferenceDescriptor reference;
      ThvTargetCursorDescriptor& target = reference.target;
      // Read into the reference's target before the reference's own header, in the order the
      // writer uses. The class name picks the branch taken further down.
      target.class_name = ClassName("TargetCursorDescriptor", kTargetCursorClasses);
      Item(reference);
      r.ExpectInteger(1);
      Item(target);
      r.ExpectInteger(1);
      if (target.class_name == "ThvTableTargetCursorDescriptor") {
        int64_t version = r.Integer();
        if (version != 1 && version != 2) r.Incompatible("a target version is unknown");
        target.table_name = r.String();
        // Layout 1 ends after the table name, so the password keeps its constructed value. The
        // writer produces layout 2.
        if (version == 2) target.password = r.String();
      } else {
        r.ExpectInteger(1);
        if (target.class_name == "ThvRelativeTargetCursorDescriptor") target.table_name = r.String();
      }
      reference.target_index = r.String();
      r.ListBegin();
      while (!r.AtListEnd()) {
        ClassName("SourceDescriptor", {"ThvFieldSourceDescriptor"});
        ThvFieldSourceDescriptor source;
        Item(source);
        source.skip_on_null = SkipOnNull();
        r.ExpectInteger(1);
        source.field = r.Int32();
        reference.sources.push_back(std::move(source));
      }
      r.ListEnd();
      r.ListBegin();
      while (!r.AtListEnd()) {
        ThvActionDescriptor action;
        action.class_name = ClassName("ActionDescriptor", kActionClasses);
        Item(action);
        action.skip_on_null = SkipOnNull();
        r.ExpectInteger(1);
        reference.actions.push_back(std::move(action));
      }
      r.ListEnd();
      rules.references.push_back(std::move(reference));
    }
    r.ListEnd();
    return rules;
  }

  ThvDataDictionary Read() {
    ThvDataDictionary d;
    // The parts below are appended to or set only when the stream has them. Resetting them first
    // makes sure that nothing a newly constructed dictionary may already hold gets mixed into the
    // result.
    d.files.clear();
    d.indices.clear();
    d.stream.reset();
    d.record.reset();
    d.blob.reset();
    r.Expect("HalvoDB");
    d.version = r.Int32();
    // Together with the next check this lets exactly the current version through. The two differ
    // in the message: a number below 1 or above the current one is unknown, while 1 up to the one
    // before the current is too old.
    if (d.version < 1 || d.version > ThvDataDictionary::kCurrentVersion) r.Incompatible("the dictionary version is unknown");
    // Versions 1 and 2 were stored in an older layout that this reader does not take.
    if (d.version < ThvDataDictionary::kCurrentVersion) r.Incompatible("the dictionary layout is too old");
    std::vector<uint8_t> signature = r.Raw(4);
    d.header_signature.assign(signature.begin(), signature.end());
    d.encryption_engine = r.String();
    r.Expect("StreamDescriptor");
    if (r.Boolean()) {
      ClassName("StreamDescriptor", {"ThvBaseStreamDescriptor"});
      ThvStreamDescriptor s;
      Item(s);
      r.ExpectInteger(1);
      s.engine = r.String();
      d.stream = s;
    }
    r.Expect("FilesDescriptor");
    if (r.Boolean()) {
      ClassName("FilesDescriptor", {"ThvFilesDescriptor"});
      Item(d.files_item);
      r.ExpectInteger(1);
      for (size_t n = Count(); n > 0; --n) {
        ClassName("FileDescriptor", {"ThvFileDescriptor"});
        ThvFileDescriptor f;
        f.extension = r.String();
        Item(f);
        r.ExpectInteger(1);
        f.description = r.String();
        f.block_size = r.Int32();
        f.initial_size = r.Int32();
        f.grow_size = r.Int32();
        d.files.push_back(std::move(f));
      }
    }
    Table(d, 0);
    r.Expect("CurrentID");
    d.current_id = r.Int32();
    return d;
  }

  // All methods read from this one position, so they must be called in the order the writer stored
  // things. There is no going back to an earlier value.
  ThvComponentReader r;
};

// Calls f for the table and every table nested in it.
template <typename F>
void ForEachTable(const ThvBaseTableDescriptor& table, F&& f) {
  // The outer table is visited before the tables inside it. An exception thrown by f ends the
  // whole walk, which CheckTarget relies on to report the first problem found.
  f(table);
  if (table.tables)
    for (const auto& nested : table.tables->tables) ForEachTable(nested, f);
}

// Refuses what an engine of target_version could not read from the layout written here.
void CheckTarget(const ThvDataDictionary& d, uint32_t target_version) {
  // Write stores d.version but uses the current layout whatever that number is. An older number
  // would label the stream wrongly, and ReadDictionary would refuse it.
  if (d.version < ThvDataDictionary::kCurrentVersion)
    throw EhvDataDictionaryException(
        hverr::kIncompatibleStream,
        Format("%s Dictionary version %d must be upgraded before it is written", kOrgMessage, d.version));
  // The target version has two digits each for minor parts, so 20000 is 2.0 and 20400 is 2.04.
  // Below 20000 this branch ends in an exception either way; the scan for GUID and BCD fields only
  // selects the more specific error.
  if (target_version < 20000) {
    ForEachTable(d, [](const ThvBaseTableDescriptor& table) {
      for (const auto& f : table.fields)
        if (f.type == ThvFieldType::hvtGUID || f.type == ThvFieldType::hvtBCD || f.type == ThvFieldType::hvtFmtBCD)
          throw EhvDataDictionaryException(hverr::kIncompatibleStream, "Higher dictionary version required");
    });
    // Those engines read dictionary versions 1 and 2 only, whose older layout is not written here.
    throw EhvDataDictionaryException(
        hverr::kIncompatibleVersion,
        Format("%s Dictionaries for engines before version 2.0 cannot be written", kOrgMessage));
  }
  // An index with duplicates 1 is refused for target 20300 and accepted for 20400. Nested tables
  // are searched too, since their indices go through the same writer.
  if (target_version < 20400) {
    ForEachTable(d, [](const ThvBaseTableDescriptor& table) {
      for (const auto& index : table.indices)
        if (index.duplicates == 1)
          throw EhvDataDictionaryException(
              hverr::kIncompatibleVersion,
              Format("%s Index \"%s\" has a duplicates setting that engines before version 2.04 do not know",
                     kOrgMessage, index.name.c_str()));
    });
  }
}

}  // namespace

// The target is checked before the writer exists, so a dictionary that is refused produces no
// bytes.
std::vector<uint8_t> WriteDictionary(const ThvDataDictionary& dictionary, uint32_t target_version) {
  CheckTarget(dictionary, target_version);
  TWriter writer;
  writer.Write(dictionary);
  return writer.w.Bytes();
}

// The dictionary is returned only after the whole layout has been read. Any mismatch throws, so
// the caller does not get one that is filled halfway.
ThvDataDictionary ReadDictionary(const uint8_t* data, size_t size) {
  TReader reader(data, size);
  return reader.Read();
}

}  // namespace halvo
