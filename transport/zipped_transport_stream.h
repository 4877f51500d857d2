// The "ZIPPED" and "ZIPPED_HTTP" stream formats: the STANDARD and the HTTP formats with the whole
// encoded stream compressed.
//
// Data stream layout:
//   1 byte   0x5A ("Z")
//   rest     the zlib form (RFC 1950, deflate at level 9) of the complete STANDARD bytes: message
//            header, then every message's header and body
// The compressed form replaces the data stream at the start of write step 6, before any
// compression or encryption of the transport; reading inflates it at the end of read step 3, after
// those were undone. Inflating stops at the transport's maximum stream size. Over HTTP,
// Content-length is the compressed size.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "platform/stream.h"
#include "transport/custom_transport.h"
#include "transport/http_transport_stream.h"
#include "transport/standard_transport_stream.h"

namespace halvo {

constexpr uint8_t kZippedStreamMarker = 0x5A;
// Raised as ETolvaException with "Unknown stream format." for data without the marker.
constexpr int kUnknownZippedFormat = 0x4600001;
// The bound on an inflated stream when its transport sets none.
constexpr int64_t kDefaultZippedStreamLimit = 64 * 1024 * 1024;

// Replaces the bytes of data by their compressed layout, positioned at the start.
void ZipDataStream(TMemoryStream& data);
// Replaces the compressed layout in data by the bytes it holds, positioned at the start. Raises
// ETolvaException kUnknownZippedFormat without the marker, 0x4001011 when the bytes would pass
// maxSize, EZlibError for damaged compressed data.
void UnzipDataStream(TMemoryStream& data, int64_t maxSize);

// The zipped form of a stream class of the STANDARD or the HTTP format.
template <class TBase>
class TTolvaZippedTransportStream : public TBase {
 public:
  template <class... TArgs>
  explicit TTolvaZippedTransportStream(TArgs&&... args) : TBase(std::forward<TArgs>(args)...) {
    this->Identifier = "STANDARD";  // what the compressed bytes are
  }

 protected:
  void EncodeData() override { ZipDataStream(this->DataStream()); }
  void DecodeData() override {
    int64_t limit = this->Transport != nullptr ? this->Transport->MaxTransportStreamSize() : 0;
    if (limit <= 0) limit = kDefaultZippedStreamLimit;
    UnzipDataStream(this->DataStream(), limit);
  }
};

class TTolvaZippedStandardTransportStreamController : public TTolvaStandardTransportStreamController {
 public:
  std::string Identifier() const override { return "ZIPPED"; }
  // Kinds 1 and 3: request; 2: response; 0 and 4 to 8: message streams; 9 and above: none.
  std::unique_ptr<TTolvaCustomTransportStream> CreateStream(int kind) const override;
};

class TTolvaZippedHTTPStandardTransportStreamController : public TTolvaHTTPStandardTransportStreamController {
 public:
  std::string Identifier() const override { return "ZIPPED_HTTP"; }
  std::unique_ptr<TTolvaCustomTransportStream> CreateStream(int kind) const override;
};

const TTolvaZippedStandardTransportStreamController& ZippedStandardTransportStreamController();
const TTolvaZippedHTTPStandardTransportStreamController& ZippedHTTPStandardTransportStreamController();

}  // namespace halvo
