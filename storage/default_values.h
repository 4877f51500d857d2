// Default values that a table cursor applies on insert and modify: built from the field descriptors
// whose default is applied at the server. First every default that does not overwrite fills its field
// when the field is null, then every overwriting default is applied regardless. Applying writes the
// field's bytes and clears its null flag.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "storage/data_dictionary.h"

namespace halvo {

class ThvDefaultValueHandler {
 public:
  // user_name is the session's user, converted once for current-user defaults. Raises 15503
  // "Unknown DefaultValue engine: \"%s\"" for a descriptor class it has no engine for.
  ThvDefaultValueHandler(const ThvDataDictionary& dictionary, const std::string& user_name);

  void ApplyInsert(uint8_t* record) const;
  void ApplyModify(uint8_t* record) const;
  bool Empty() const { return defaults_.empty(); }

 private:
  enum class TKind { kConstant, kCurrentDateTime, kCurrentUser, kAutoGuid, kEmpty };
  struct TDefault {
    int field;
    TKind kind;
    bool on_insert, on_modify, overwrite;
    std::vector<uint8_t> bytes;  // the constant, or the converted user name (empty: cannot be converted)
  };
  void Apply(uint8_t* record, bool insert) const;
  void ApplyOne(uint8_t* record, const TDefault& d) const;

  const ThvDataDictionary& dictionary_;
  std::vector<TDefault> defaults_;
};

}  // namespace halvo
