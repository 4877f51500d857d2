/*
 * Wraps the complete encoded bytes of a transport stream in a one-byte marker plus a zlib stream,
 * and unwraps them again. The stream template's EncodeData and DecodeData hooks call the two
 * buffer functions, which work in place on the data stream. The controllers' CreateStream methods
 * share one factory template that picks the zipped class for a message kind.
 */
#include "transport/zipped_transport_stream.h"

#include "transport/message_type.h"
#include "transport/tolva_exception.h"
#include "transport/zlib_codec.h"

namespace halvo {

void ZipDataStream(TMemoryStream& data) {
  std::vector<uint8_t> packed = ZlibCompress(data.Memory(), static_cast<size_t>(data.Size()), 9);
  // Goes in after compression, so the marker itself stays uncompressed: 20 packed bytes become 21
  // in the stream.
  packed.insert(packed.begin(), kZippedStreamMarker);
  data.Clear();
  data.WriteBuffer(packed.data(), static_cast<int64_t>(packed.size()));
  data.SetPosition(0);
}

void UnzipDataStream(TMemoryStream& data, int64_t maxSize) {
  // The size test must come first, since an empty stream has no byte 0 to read. A lone marker
  // passes here and fails in ZlibDecompress as data that ends early.
  if (data.Size() < 1 || data.Memory()[0] != kZippedStreamMarker) {
    throw ETolvaException(kUnknownZippedFormat, "Unknown stream format.");
  }
  // Inflates into a separate buffer before data is cleared, so an exception leaves the compressed
  // bytes in place. A maxSize of 0 would mean no limit; DecodeData replaces such values
  // beforehand.
  const std::vector<uint8_t> bytes =
      ZlibDecompress(data.Memory() + 1, static_cast<size_t>(data.Size() - 1), static_cast<size_t>(maxSize));
  data.Clear();
  data.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  data.SetPosition(0);
}

namespace {

template <class TRequest, class TResponse, class TMessage>
std::unique_ptr<TTolvaCustomTransportStream> CreateZipped(const TTolvaCustomTransportStreamController& controller,
                                                          int kind) {
  switch (kind) {
    case mwmtRequest:
    case mwmtServiceCall:
      return std::make_unique<TTolvaZippedTransportStream<TRequest>>(controller);
    case mwmtResponse:
      return std::make_unique<TTolvaZippedTransportStream<TResponse>>(controller);
    case mwmtNone:
    case mwmtMessage:
    case mwmtSubscribe:
    case mwmtUnsubscribe:
    case mwmtCache:
    case mwmtThrottle:
      // Only the message class is given the kind, because it serves several of them.
      return std::make_unique<TTolvaZippedTransportStream<TMessage>>(controller, kind);
    default:
      return nullptr;
  }
}

}  // namespace

std::unique_ptr<TTolvaCustomTransportStream> TTolvaZippedStandardTransportStreamController::CreateStream(
    int kind) const {
  auto stream = CreateZipped<TTolvaStandardRequestTransportStream, TTolvaStandardResponseTransportStream,
                             TTolvaStandardMessageTransportStream>(*this, kind);
  if (!stream) RaiseUnsupportedKind(kind);
  return stream;
}

std::unique_ptr<TTolvaCustomTransportStream> TTolvaZippedHTTPStandardTransportStreamController::CreateStream(
    int kind) const {
  auto stream = CreateZipped<TTolvaHTTPStandardRequestTransportStream, TTolvaHTTPStandardResponseTransportStream,
                             TTolvaHTTPStandardMessageTransportStream>(*this, kind);
  if (!stream) RaiseUnsupportedKind(kind);
  return stream;
}

const TTolvaZippedStandardTransportStreamController& ZippedStandardTransportStreamController() {
  // Built once, on the first call, and shared by later callers.
  static const TTolvaZippedStandardTransportStreamController controller;
  return controller;
}

const TTolvaZippedHTTPStandardTransportStreamController& ZippedHTTPStandardTransportStreamController() {
  static const TTolvaZippedHTTPStandardTransportStreamController controller;
  return controller;
}

}  // namespace halvo
