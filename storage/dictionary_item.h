// What every item of a data dictionary carries: its custom strings, its ID (unique within the
// dictionary, given out from the dictionary's CurrentID counter) and a constraint name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace halvo {

struct ThvDictionaryItem {
  std::vector<std::string> custom_strings;
  int32_t item_id = 0;
  std::string constraint_name;
  bool operator==(const ThvDictionaryItem&) const = default;
};

}  // namespace halvo
