#include "transport/zlib_codec.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <string>

#include "transport/tolva_exception.h"

namespace halvo {

namespace {

constexpr int kSizeOutOfBounds = 0x4001011;
// Output grows in pieces of this size, so memory follows what the data really inflates to.
constexpr size_t kInflatePiece = 64 * 1024;

std::string ZlibMessage(const z_stream& z, int rc) {
  std::string text = "zlib: ";
  text += z.msg != nullptr ? z.msg : zError(rc);
  return text;
}

// Releases the library's state however the function is left.
struct TInflateGuard {
  z_stream* z;
  ~TInflateGuard() { inflateEnd(z); }
};

}  // namespace

std::vector<uint8_t> ZlibCompress(const uint8_t* data, size_t size, int level) {
  if (size > std::numeric_limits<uLong>::max()) throw EZlibError("zlib: input too large");
  uLongf bound = compressBound(static_cast<uLong>(size));
  std::vector<uint8_t> out(bound);
  // compress2 reads nothing for an empty input but wants a valid pointer.
  static const uint8_t kNothing = 0;
  const int rc = compress2(out.data(), &bound, size == 0 ? &kNothing : data, static_cast<uLong>(size), level);
  if (rc != Z_OK) throw EZlibError(std::string("zlib: ") + zError(rc));
  out.resize(bound);
  return out;
}

std::vector<uint8_t> ZlibDecompress(const uint8_t* data, size_t size, size_t maxSize) {
  z_stream z{};
  int rc = inflateInit(&z);
  if (rc != Z_OK) throw EZlibError(ZlibMessage(z, rc));
  TInflateGuard guard{&z};

  std::vector<uint8_t> out;
  size_t consumed = 0;
  for (;;) {
    // avail_in is 32 bits wide: feed larger inputs in slices.
    if (z.avail_in == 0 && consumed < size) {
      const size_t slice = std::min<size_t>(size - consumed, std::numeric_limits<uInt>::max());
      z.next_in = const_cast<Bytef*>(data + consumed);
      z.avail_in = static_cast<uInt>(slice);
      consumed += slice;
    }
    size_t room = kInflatePiece;
    if (maxSize > 0) {
      // One byte beyond the limit is asked for, so that reaching it exactly is told apart from
      // passing it.
      room = std::min(room, maxSize + 1 - out.size());
    }
    const size_t before = out.size();
    out.resize(before + room);
    z.next_out = out.data() + before;
    z.avail_out = static_cast<uInt>(room);
    rc = inflate(&z, Z_NO_FLUSH);
    out.resize(before + (room - z.avail_out));
    if (maxSize > 0 && out.size() > maxSize) {
      throw ETolvaException(kSizeOutOfBounds, "Transportstream size out of bounds.");
    }
    if (rc == Z_STREAM_END) break;
    if (rc == Z_BUF_ERROR && z.avail_in == 0 && consumed == size) {
      throw EZlibError("zlib: the compressed data ends early");
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) throw EZlibError(ZlibMessage(z, rc));
  }
  if (z.avail_in != 0 || consumed != size) {
    throw EZlibError("zlib: bytes follow the end of the compressed data");
  }
  return out;
}

}  // namespace halvo
