// Whole-buffer compression in the zlib format (RFC 1950: a two-byte header, raw deflate data and
// an Adler-32 checksum), used by the compressed message formats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/exception.h"

namespace halvo {

// The compression library refused the data: not a zlib stream, damaged, truncated, or followed by
// bytes that do not belong to it.
class EZlibError : public Exception {
 public:
  using Exception::Exception;
};

// One complete zlib stream of the bytes; level 0 (store) to 9 (smallest).
std::vector<uint8_t> ZlibCompress(const uint8_t* data, size_t size, int level = 9);

// The bytes of the one zlib stream that data holds. Inflating stops as soon as the output would
// pass maxSize bytes (0: no limit) and raises ETolvaException 0x4001011 "Transportstream size out
// of bounds.", so a small input cannot make the output grow without bound. Raises EZlibError for
// data that is not exactly one valid zlib stream.
std::vector<uint8_t> ZlibDecompress(const uint8_t* data, size_t size, size_t maxSize);

}  // namespace halvo
