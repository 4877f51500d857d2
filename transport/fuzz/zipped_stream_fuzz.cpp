// Inflates arbitrary bytes as the data stream of a ZIPPED request and reads the request inside.
// Any error raised is fine; a crash, a sanitizer report, a hang or an output beyond the limit is a
// finding. The first byte also chooses whether the bytes are compressed first, so that the reader
// behind the inflate is reached as well.
#include <cstdint>
#include <cstdlib>

#include "platform/exception.h"
#include "transport/message_streams.h"
#include "transport/zipped_transport_stream.h"
#include "transport/zlib_codec.h"

using namespace halvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  constexpr int64_t kLimit = 1 << 20;
  TMemoryStream bytes;
  if (data[0] & 1) {
    bytes.WriteBuffer(data + 1, static_cast<int64_t>(size - 1));
    ZipDataStream(bytes);
  } else if (size > 1) {
    bytes.WriteBuffer(data + 1, static_cast<int64_t>(size - 1));
  }
  try {
    TMemoryStream copy(bytes.Bytes());
    UnzipDataStream(copy, kLimit);
    if (copy.Size() > kLimit) std::abort();
  } catch (const Exception&) {
  }
  auto stream = ZippedStandardTransportStreamController().CreateStream(mwmtRequest);
  stream->DataStream().WriteBuffer(bytes.Memory(), bytes.Size());
  try {
    stream->FirstMessage();
    do {
      stream->EnsureUnstreamState(7);
    } while (stream->NextMessage());
  } catch (const Exception&) {
  }
  return 0;
}
