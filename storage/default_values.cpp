/*
 * Fills fields of a record buffer with their default values. The constructor walks the dictionary
 * once and does the work that does not depend on a record, such as padding constants and encoding
 * the user name. ApplyInsert and ApplyModify both go through Apply, which picks the entries meant
 * for that event and hands them to ApplyOne to write in place. Times and GUIDs are made in that
 * last step, so they are fresh for each record. Entries hold field numbers and the handler holds a
 * reference to the dictionary, which must therefore outlive it and keep its field order.
 */
#include "storage/default_values.h"

#include <cstring>

#include "platform/byte_order.h"
#include "platform/date_time.h"
#include "platform/guid.h"
#include "platform/text.h"
#include "storage/engine_error.h"
#include "storage/field_values.h"

namespace halvo {

namespace {

// The user name in the field's encoding; empty when the type holds no text.
std::vector<uint8_t> UserNameBytes(const ThvFieldDescriptor& f, const std::string& user_name) {
  // The buffer starts as f.length zeros, so whatever the name does not fill stays zero. An empty
  // user name thus still gives a non-empty vector for a text type, and the field becomes an empty
  // string instead of staying null.
  std::vector<uint8_t> bytes(static_cast<size_t>(f.length), 0);
  std::u16string wide = Utf8ToUtf16(user_name);
  std::string ansi = Utf16ToAnsi(wide);
  switch (f.type) {
    case ThvFieldType::hvtNullString: {
      size_t n = std::min<size_t>(ansi.size(), static_cast<size_t>(f.units));
      std::memcpy(bytes.data(), ansi.data(), n);
      return bytes;
    }
    case ThvFieldType::hvtShortString: {
      size_t n = std::min<size_t>(ansi.size(), static_cast<size_t>(f.units));
      // The length byte comes first and the text after it: "root" in a field of 10 units gives 4,
      // the four letters, then zeros. A longer name is cut to 10 bytes.
      bytes[0] = static_cast<uint8_t>(n);
      std::memcpy(bytes.data() + 1, ansi.data(), n);
      return bytes;
    }
    case ThvFieldType::hvtWideString: {
      size_t n = std::min<size_t>(wide.size(), static_cast<size_t>(f.units));
      for (size_t i = 0; i < n; ++i) PutU16(bytes.data() + 2 * i, wide[i]);
      return bytes;
    }
    default:
      return {};
  }
}

}  // namespace

ThvDefaultValueHandler::ThvDefaultValueHandler(const ThvDataDictionary& dictionary, const std::string& user_name)
    : dictionary_(dictionary) {
  for (int i = 0; i < dictionary.FieldCount(); ++i) {
    const ThvFieldDescriptor& f = dictionary.Field(i);
    if (!f.default_value || !f.default_value->apply_at_server) continue;
    const ThvDefaultValueDescriptor& d = *f.default_value;
    TDefault entry{i, TKind::kEmpty, d.apply_on_insert, d.apply_on_modify, d.overwrite_non_null, {}};
    if (d.class_name == "ThvConstDefaultValueDescriptor") {
      entry.kind = TKind::kConstant;
      entry.bytes = d.constant;
      // ApplyOne copies exactly f.length bytes from this vector. A 2-byte constant for a 4-byte
      // field gains two zero bytes here, and a longer constant is cut.
      entry.bytes.resize(static_cast<size_t>(f.length), 0);
    } else if (d.class_name == "ThvCurrentDateTimeDefaultValueDescriptor") {
      entry.kind = TKind::kCurrentDateTime;
    } else if (d.class_name == "ThvCurrentUserDefaultValueDescriptor") {
      entry.kind = TKind::kCurrentUser;
      entry.bytes = UserNameBytes(f, user_name);
    } else if (d.class_name == "ThvAutoGuidDefaultValueDescriptor") {
      entry.kind = TKind::kAutoGuid;
    } else if (d.class_name == "ThvEmptyDefaultValueDescriptor") {
      entry.kind = TKind::kEmpty;
    } else {
      std::string engine = d.class_name;
      // The message names the engine, not the descriptor: "ThvXDefaultValueDescriptor" is reported
      // as "ThvXDefaultValueEngine". The 10 is the length of "Descriptor".
      if (size_t at = engine.rfind("Descriptor"); at != std::string::npos) engine.replace(at, 10, "Engine");
      throw EhvDataDictionaryException(hverr::kUnknownEngine,
                                       Format("Unknown %s engine: \"%s\"", "DefaultValue", engine.c_str()));
    }
    defaults_.push_back(std::move(entry));
  }
}

void ThvDefaultValueHandler::ApplyInsert(uint8_t* record) const { Apply(record, true); }
void ThvDefaultValueHandler::ApplyModify(uint8_t* record) const { Apply(record, false); }

void ThvDefaultValueHandler::Apply(uint8_t* record, bool insert) const {
  for (bool overwriting : {false, true})
    for (const TDefault& d : defaults_) {
      if ((insert ? !d.on_insert : !d.on_modify) || d.overwrite != overwriting) continue;
      // Null is tested on the record as it stands at this moment, so a value already stored by the
      // caller wins over a default that does not overwrite.
      if (!overwriting && !dictionary_.IsNull(record, d.field)) continue;
      ApplyOne(record, d);
    }
}

void ThvDefaultValueHandler::ApplyOne(uint8_t* record, const TDefault& d) const {
  const ThvFieldDescriptor& f = dictionary_.Field(d.field);
  uint8_t* at = record + f.offset;
  switch (d.kind) {
    case TKind::kConstant:
      std::memcpy(at, d.bytes.data(), static_cast<size_t>(f.length));
      break;
    case TKind::kCurrentDateTime: {
      TDateTime now = Now();
      if (f.type == ThvFieldType::hvtDate) PutI32(at, DateToDayNumber(now));
      if (f.type == ThvFieldType::hvtTime) PutI32(at, TimeToMilliseconds(now));
      if (f.type == ThvFieldType::hvtDateTime) {
        double stored = DateTimeToStored(now);
        std::memcpy(at, &stored, 8);
      }
      break;  // the bytes of other types are left as they are
    }
    case TKind::kCurrentUser:
      // Returning here skips SetNull as well as the copy, so both the bytes and the null flag keep
      // their state.
      if (d.bytes.empty()) return;  // the user name cannot be held by this type: the field stays null
      std::memcpy(at, d.bytes.data(), static_cast<size_t>(f.length));
      break;
    case TKind::kAutoGuid: {
      std::optional<TGuid> guid = TGuid::TryCreate();
      if (!guid || f.length != 16) return;  // no GUID could be made: the field stays null
      std::array<uint8_t, 16> bytes = guid->ToBytes();
      std::memcpy(at, bytes.data(), 16);
      break;
    }
    case TKind::kEmpty:
      std::memset(at, 0, static_cast<size_t>(f.length));
      break;
  }
  dictionary_.SetNull(record, d.field, false);
}

}  // namespace halvo
