// A client's TCP connection to the server: sends a transport stream behind its size header and reads
// the framed answer. The framing is the server transport's (transport/size_header.h).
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

 private:
  std::unique_ptr<TSocket> socket_;
  bool verifyTransfer_;
};

}  // namespace halvo
