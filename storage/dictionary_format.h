// The data dictionary to and from its stored form (the "DICT" stream of a table file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "storage/data_dictionary.h"
#include "storage/engine_version.h"

namespace halvo {

// Writes for an engine of target_version (times 10000). Dictionary version 3 is written for engines
// from 2.0 on; an index's duplicates setting 1 needs 2.04 or later, and older targets, which read
// only dictionary versions 1 and 2, are refused: both with 12039 "Server is incompatible version."
// (15498 "Higher dictionary version required" for a field type those versions lack). A dictionary
// of version 1 or 2 must be upgraded (Check(true)) first, else 15498.
std::vector<uint8_t> WriteDictionary(const ThvDataDictionary& dictionary, uint32_t target_version = kEngineVersion);
// Raises EhvDataDictionaryException: 15498 "Incompatible stream" for bad tags, lengths and versions,
// 15499 "%s class is not supported: %s" for unknown classes. The result is not yet checked (Check()).
ThvDataDictionary ReadDictionary(const uint8_t* data, size_t size);

}  // namespace halvo
