// A client's TCP connection to the server: sends a transport stream behind its size header and reads
// the framed answer. The framing is the server transport's (transport/size_header.h), or with
// SetHttp an HTTP/1.1 POST whose body is the stream, answered by a 200 response whose body is the
// answer (transport/http_transport_stream_helper.h). With SetZipped the streams travel compressed
// behind the byte "Z" (transport/zipped_transport_stream.h), as the ZIPPED and ZIPPED_HTTP formats
// expect.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/socket.h"

namespace halvo {

class TTolvaClientConnection {
 public:
  // Connects at once; raises ESocketError naming host and port.
  TTolvaClientConnection(const std::string& host, uint16_t port, bool verifyTransfer = true,
                         int timeoutMs = 60000);

  // Sends one stream (header and bytes in one write).
  void Send(const std::vector<uint8_t>& stream);
  // Reads one framed stream; raises ETolvaException for a bad header or one above maxSize.
  std::vector<uint8_t> Receive(int64_t maxSize = 64 * 1024 * 1024);
  std::vector<uint8_t> Exchange(const std::vector<uint8_t>& stream);

  TSocket& Socket() { return *socket_; }

  void SetHttp(bool http) { http_ = http; }
  void SetZipped(bool zipped) { zipped_ = zipped; }
  // Whether the last HTTP answer said the server closes the connection after it.
  bool ServerCloses() const { return serverCloses_; }

 private:
  std::vector<uint8_t> Frame(const std::vector<uint8_t>& stream) const;
  std::vector<uint8_t> ReceiveHttp(int64_t maxSize);

  std::unique_ptr<TSocket> socket_;
  bool verifyTransfer_;
  bool http_ = false;
  bool zipped_ = false;
  bool serverCloses_ = false;
};

}  // namespace halvo
