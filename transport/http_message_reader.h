// Reading one HTTP message from a connection: the header up to its empty line, within the maximum
// header size, then exactly the body that Content-Length announces. Nothing beyond the message is
// taken from the connection, so on a keep-alive connection the next message's bytes stay there
// for the next read. A message without Content-Length is served from the bytes that arrived with
// its header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/socket.h"
#include "platform/stream.h"
#include "transport/http_transport_stream_helper.h"

namespace halvo {

// What reading needs of a connection.
class IHttpByteSource {
 public:
  virtual ~IHttpByteSource() = default;
  // Waits until at least one byte can be read and answers how many can be read now (at least 1).
  virtual size_t WaitForBytes() = 0;
  // Up to count of the bytes that can be read now, left in place.
  virtual std::vector<uint8_t> Peek(size_t count) = 0;
  // Takes exactly count bytes, waiting for them, and appends them to dest.
  virtual void Take(TStream& dest, int64_t count) = 0;
};

// A connected socket as a source, for clients. Waits follow the socket's time-out and stop signal.
class TSocketHttpByteSource : public IHttpByteSource {
 public:
  explicit TSocketHttpByteSource(TSocket& socket) : socket_(socket) {}
  size_t WaitForBytes() override;
  std::vector<uint8_t> Peek(size_t count) override;
  void Take(TStream& dest, int64_t count) override;

 private:
  TSocket& socket_;
};

// Reads one message: its header into helper, its body appended to body. A body longer than
// maxBodySize (when above 0) raises ETolvaException 0x4001011 before any of it is read. With
// requestOnly a status line raises kHttpStatusBase + the status code.
void ReadHttpMessage(IHttpByteSource& source, TTolvaHTTPTransportStreamHelper& helper, TStream& body,
                     int64_t maxBodySize, bool requestOnly);

}  // namespace halvo
