// A dictionary stream comes from a table file that may be damaged or made by someone else: any bytes
// must be read, or refused with an engine error, and nothing worse; a dictionary that was read and
// passes its check must survive its own round trip.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "storage/dictionary_format.h"
#include "storage/engine_error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    halvo::ThvDataDictionary dictionary = halvo::ReadDictionary(data, size);
    dictionary.Check();
    std::vector<uint8_t> bytes = halvo::WriteDictionary(dictionary);
    halvo::ThvDataDictionary back = halvo::ReadDictionary(bytes.data(), bytes.size());
    if (!(back == dictionary)) __builtin_trap();
    if (halvo::WriteDictionary(back) != bytes) __builtin_trap();
  } catch (const halvo::EhvBaseException&) {
    // refused: what is wanted
  }
  return 0;
}
