// Reads arbitrary bytes as the HTTP messages a client sends on one keep-alive connection, arriving
// in pieces of a size the first byte chooses. Any error the reader raises is fine; a crash, a
// sanitizer report, a hang, a read past the bytes that arrived or a body that does not match its
// Content-Length is a finding.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/exception.h"
#include "transport/http_message_reader.h"

using namespace halvo;

namespace {

class TPieceSource : public IHttpByteSource {
 public:
  TPieceSource(const uint8_t* data, size_t size, size_t piece) : data_(data), size_(size), piece_(piece) {}

  size_t WaitForBytes() override {
    if (arrived_ == taken_) Arrive();
    return arrived_ - taken_;
  }
  std::vector<uint8_t> Peek(size_t count) override {
    const size_t n = std::min(count, arrived_ - taken_);
    return std::vector<uint8_t>(data_ + taken_, data_ + taken_ + n);
  }
  void Take(TStream& dest, int64_t count) override {
    if (count < 0) std::abort();
    while (arrived_ - taken_ < static_cast<size_t>(count)) Arrive();
    dest.WriteBuffer(data_ + taken_, count);
    taken_ += static_cast<size_t>(count);
  }
  size_t Taken() const { return taken_; }

 private:
  void Arrive() {
    if (arrived_ == size_) throw EReadError("closed");
    arrived_ = std::min(size_, arrived_ + piece_);
  }
  const uint8_t* data_;
  size_t size_;
  size_t piece_;
  size_t arrived_ = 0;
  size_t taken_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  TPieceSource source(data + 1, size - 1, data[0] % 64 + 1);
  for (int message = 0; message < 4; ++message) {
    TTolvaHTTPTransportStreamHelper helper;
    helper.MaxHeaderSize = 256;
    TMemoryStream body;
    const size_t before = source.Taken();
    try {
      ReadHttpMessage(source, helper, body, 4096, message % 2 == 0);
    } catch (const Exception&) {
      return 0;
    }
    const std::optional<int64_t> length = helper.ContentLength("");
    if (length && body.Size() != *length) std::abort();
    if (source.Taken() - before < static_cast<size_t>(body.Size())) std::abort();
  }
  return 0;
}
