// The data dictionary to and from its stored form (the "DICT" stream of a table file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "storage/data_dictionary.h"

namespace halvo {

std::vector<uint8_t> WriteDictionary(const ThvDataDictionary& dictionary);
// Raises EhvDataDictionaryException: 15498 "Incompatible stream" for bad tags, lengths and versions,
// 15499 "%s class is not supported: %s" for unknown classes. The result is not yet checked (Check()).
ThvDataDictionary ReadDictionary(const uint8_t* data, size_t size);

}  // namespace halvo
