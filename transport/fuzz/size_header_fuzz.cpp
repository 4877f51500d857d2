// Fuzz target: the size header a client sends before each stream. Whatever the bytes, decoding
// either raises the middleware's exception or yields a size that encodes back to a header that
// decodes to the same size.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "transport/size_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace halvo;
  if (size >= kCheckedSizeHeaderLength) {
    try {
      const uint32_t n = DecodeCheckedSizeHeader(data);
      const auto again = EncodeCheckedSizeHeader(n);
      if (DecodeCheckedSizeHeader(again.data()) != n) std::abort();
    } catch (const ETolvaException& e) {
      if (e.Code() != kInvalidSizeHeader) std::abort();
    }
  }
  if (size >= kPlainSizeHeaderLength) {
    const int32_t n = DecodePlainSizeHeader(data);
    const auto again = EncodePlainSizeHeader(static_cast<uint32_t>(n));
    if (std::memcmp(again.data(), data, kPlainSizeHeaderLength) != 0) std::abort();
  }
  return 0;
}
