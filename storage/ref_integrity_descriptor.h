// The referential rules of a table, kept in its dictionary as the custom descriptor named
// "RefIntegrity": per reference, the target (this table, another table of the database, or a nested
// table by a relative name), the target's index, the fields of this table that match the leading key
// fields of that index, and the actions run when records are inserted, modified or deleted. The table
// cursors build their referential engines from these.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "storage/dictionary_item.h"

namespace halvo {

inline constexpr const char* kTargetCursorClasses[] = {
    "ThvCloneTargetCursorDescriptor", "ThvTableTargetCursorDescriptor", "ThvRelativeTargetCursorDescriptor"};

inline constexpr const char* kActionClasses[] = {
    "ThvTargetRequiredActionDescriptor", "ThvBlockDeleteActionDescriptor",     "ThvBlockModifyActionDescriptor",
    "ThvCascadeDeleteActionDescriptor",  "ThvClearDeleteActionDescriptor",     "ThvSetDefaultDeleteActionDescriptor",
    "ThvCascadeModifyActionDescriptor",  "ThvClearModifyActionDescriptor",     "ThvSetDefaultModifyActionDescriptor"};

struct ThvTargetCursorDescriptor : ThvDictionaryItem {
  std::string class_name = "ThvCloneTargetCursorDescriptor";  // one of kTargetCursorClasses
  std::string table_name;  // the table and relative kinds
  std::string password;    // the table kind: for opening the target table
  bool operator==(const ThvTargetCursorDescriptor&) const = default;
};

struct ThvFieldSourceDescriptor : ThvDictionaryItem {
  int32_t field = 0;
  bool skip_on_null = false;
  bool operator==(const ThvFieldSourceDescriptor&) const = default;
};

struct ThvActionDescriptor : ThvDictionaryItem {
  std::string class_name = "ThvTargetRequiredActionDescriptor";  // one of kActionClasses
  bool skip_on_null = false;
  bool operator==(const ThvActionDescriptor&) const = default;
};

struct ThvReferenceDescriptor : ThvDictionaryItem {
  ThvTargetCursorDescriptor target;
  std::string target_index;
  std::vector<ThvFieldSourceDescriptor> sources;  // source i matches key field i of the target index
  std::vector<ThvActionDescriptor> actions;
  bool operator==(const ThvReferenceDescriptor&) const = default;
};

struct ThvRefIntegrityDescriptor : ThvDictionaryItem {
  std::vector<ThvReferenceDescriptor> references;
  bool operator==(const ThvRefIntegrityDescriptor&) const = default;
};

}  // namespace halvo
