#include "tools/client/client_connection.h"

#include "transport/size_header.h"
#include "transport/tolva_exception.h"

namespace halvo {

TTolvaClientConnection::TTolvaClientConnection(const std::string& host, uint16_t port, bool verifyTransfer,
                                               int timeoutMs)
    : socket_(TSocket::Connect(host, port)), verifyTransfer_(verifyTransfer) {
  socket_->SetTimeout(timeoutMs);
}

void TTolvaClientConnection::Send(const std::vector<uint8_t>& stream) {
  std::vector<uint8_t> frame;
  const auto size = static_cast<uint32_t>(stream.size());
  if (verifyTransfer_) {
    const auto header = EncodeCheckedSizeHeader(size);
    frame.assign(header.begin(), header.end());
  } else {
    const auto header = EncodePlainSizeHeader(size);
    frame.assign(header.begin(), header.end());
  }
  frame.insert(frame.end(), stream.begin(), stream.end());
  socket_->WriteAll(frame.data(), frame.size());
}

std::vector<uint8_t> TTolvaClientConnection::Receive(int64_t maxSize) {
  int64_t size;
  if (verifyTransfer_) {
    uint8_t header[kCheckedSizeHeaderLength];
    socket_->ReadExact(header, sizeof(header));
    size = DecodeCheckedSizeHeader(header);
  } else {
    uint8_t header[kPlainSizeHeaderLength];
    socket_->ReadExact(header, sizeof(header));
    size = DecodePlainSizeHeader(header);
  }
  if (size < 0 || (maxSize > 0 && size > maxSize)) {
    throw ETolvaException(0x4001011, "Transportstream size out of bounds.");
  }
  std::vector<uint8_t> stream(static_cast<size_t>(size));
  socket_->ReadExact(stream.data(), stream.size());
  return stream;
}

std::vector<uint8_t> TTolvaClientConnection::Exchange(const std::vector<uint8_t>& stream) {
  Send(stream);
  return Receive();
}

}  // namespace halvo
