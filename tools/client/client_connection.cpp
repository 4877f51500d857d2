/*
 * Wraps each outgoing stream in the chosen framing and undoes the same framing on the answer.
 * Compression is the inner layer: Send zips before Frame adds the header, and Receive strips the
 * header before it unzips. The mode flags are read on every call, so they must not change between
 * a Send and its Receive, and they must match what the server expects.
 */
#include "tools/client/client_connection.h"

#include "transport/http_message_reader.h"
#include "transport/http_transport_stream_helper.h"
#include "transport/size_header.h"
#include "transport/tolva_exception.h"
#include "transport/zipped_transport_stream.h"

namespace halvo {

TTolvaClientConnection::TTolvaClientConnection(const std::string& host, uint16_t port, bool verifyTransfer,
                                               int timeoutMs)
    : socket_(TSocket::Connect(host, port)), verifyTransfer_(verifyTransfer) {
  socket_->SetTimeout(timeoutMs);
}

std::vector<uint8_t> TTolvaClientConnection::Frame(const std::vector<uint8_t>& stream) const {
  std::vector<uint8_t> frame;
  // Each kind of header counts the bytes that follow it, which are the compressed ones when Send
  // has zipped.
  if (http_) {
    TTolvaHTTPTransportStreamHelper helper;
    helper.HTTPVersion = "1.1";
    const std::string header = helper.RequestHeader(static_cast<int64_t>(stream.size()), "application/octet-stream");
    frame.assign(header.begin(), header.end());
  } else if (verifyTransfer_) {
    const auto header = EncodeCheckedSizeHeader(static_cast<uint32_t>(stream.size()));
    frame.assign(header.begin(), header.end());
  } else {
    const auto header = EncodePlainSizeHeader(static_cast<uint32_t>(stream.size()));
    frame.assign(header.begin(), header.end());
  }
  frame.insert(frame.end(), stream.begin(), stream.end());
  return frame;
}

void TTolvaClientConnection::Send(const std::vector<uint8_t>& stream) {
  // Both size headers take a 32-bit length, and the casts in Frame would cut a larger one down.
  if (stream.size() > UINT32_MAX) throw ETolvaException(0x4001011, "Transportstream size out of bounds.");
  std::vector<uint8_t> frame;
  if (zipped_) {
    TMemoryStream data(stream);
    ZipDataStream(data);
    frame = Frame(data.Bytes());
  } else {
    frame = Frame(stream);
  }
  socket_->WriteAll(frame.data(), frame.size());
}

std::vector<uint8_t> TTolvaClientConnection::ReceiveHttp(int64_t maxSize) {
  TTolvaHTTPTransportStreamHelper helper;
  TSocketHttpByteSource source(*socket_);
  TMemoryStream body;
  ReadHttpMessage(source, helper, body, maxSize, /*requestOnly=*/false);
  // Recorded before the status test, so ServerCloses is also up to date after an answer that makes
  // this method throw.
  serverCloses_ = helper.ClosesConnection();
  // The server always answers 200; anything else comes from something in between.
  if (helper.IsRequest || helper.StatusCode != 200) {
    throw ETolvaException(kHttpStatusBase + helper.StatusCode,
                          helper.IsRequest ? "HTTP: a request where an answer was expected"
                                           : "HTTP " + std::to_string(helper.StatusCode) + " " + helper.ReasonPhrase);
  }
  return body.Bytes();
}

std::vector<uint8_t> TTolvaClientConnection::Receive(int64_t maxSize) {
  std::vector<uint8_t> stream;
  if (http_) {
    stream = ReceiveHttp(maxSize);
  } else {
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
    // Checked before the buffer is sized, so a length out of bounds does not lead to an
    // allocation. A maxSize of 0 or less lifts the upper limit here.
    if (size < 0 || (maxSize > 0 && size > maxSize)) {
      throw ETolvaException(0x4001011, "Transportstream size out of bounds.");
    }
    stream.resize(static_cast<size_t>(size));
    socket_->ReadExact(stream.data(), stream.size());
  }
  if (zipped_) {
    TMemoryStream data(std::move(stream));
    // maxSize bounds the unpacked stream as well as the one on the wire. Without it, a default
    // limit still applies to unpacking.
    UnzipDataStream(data, maxSize > 0 ? maxSize : kDefaultZippedStreamLimit);
    return data.Bytes();
  }
  return stream;
}

std::vector<uint8_t> TTolvaClientConnection::Exchange(const std::vector<uint8_t>& stream) {
  Send(stream);
  return Receive();
}

}  // namespace halvo
