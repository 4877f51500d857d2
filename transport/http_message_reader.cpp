/*
 * Reads one HTTP message from a byte source, and adapts a socket to be such a source.
 * ReadHttpMessage peeks at the arriving bytes, takes only those up to the end of the header, lets
 * the helper parse them, and then takes the body straight into the caller's stream. Peeking before
 * taking is what lets it stop exactly where the message ends.
 */
#include "transport/http_message_reader.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "transport/tolva_exception.h"

namespace halvo {

namespace {

constexpr int kSizeOutOfBounds = 0x4001011;
constexpr int kNotConnected = 0x4000007;
constexpr std::string_view kHeaderEnd = "\r\n\r\n";

constexpr size_t kReadPiece = 64 * 1024;

}  // namespace

size_t TSocketHttpByteSource::WaitForBytes() {
  switch (socket_.WaitReadable(socket_.Timeout())) {
    case TSocketWait::swTimeout: throw ESocketTimeout("no data from " + socket_.PeerLocation());
    case TSocketWait::swStopped: throw ESocketStopped("stopped while waiting for " + socket_.PeerLocation());
    case TSocketWait::swReadable: break;
  }
  if (socket_.PeerClosed()) throw ESocketClosed("peer " + socket_.PeerLocation() + " closed the connection");
  // The buffer may still be empty although the socket is readable; a zero here would make the
  // reader peek at nothing and raise "Not connected".
  return std::max<size_t>(socket_.BytesBuffered(), 1);
}

std::vector<uint8_t> TSocketHttpByteSource::Peek(size_t count) {
  std::vector<uint8_t> bytes(std::min(count, kReadPiece));
  bytes.resize(socket_.Peek(bytes.data(), bytes.size()));
  return bytes;
}

void TSocketHttpByteSource::Take(TStream& dest, int64_t count) {
  std::vector<uint8_t> piece(static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(count, 1), kReadPiece)));
  while (count > 0) {
    const size_t n = static_cast<size_t>(std::min<int64_t>(count, static_cast<int64_t>(piece.size())));
    socket_.ReadExact(piece.data(), n);
    dest.WriteBuffer(piece.data(), static_cast<int64_t>(n));
    count -= static_cast<int64_t>(n);
  }
}

void ReadHttpMessage(IHttpByteSource& source, TTolvaHTTPTransportStreamHelper& helper, TStream& body,
                     int64_t maxBodySize, bool requestOnly) {
  const size_t maxHeader = static_cast<size_t>(std::max(helper.MaxHeaderSize, 1));
  TMemoryStream taken;
  std::string header;  // what has been taken so far, all of it before the empty line
  size_t headerEnd = std::string::npos;
  size_t arrivedWithHeader = 0;  // bytes after the empty line that were there when it was found
  while (headerEnd == std::string::npos) {
    const size_t available = source.WaitForBytes();
    // The header is shorter than maxHeader at this point, since reaching the limit without an
    // empty line raises below, so the subtraction cannot wrap.
    const std::vector<uint8_t> peeked = source.Peek(std::min(available, maxHeader - header.size()));
    if (peeked.empty()) throw ETolvaException(kNotConnected, "Not connected");
    const std::string seen = header + std::string(peeked.begin(), peeked.end());
    // The empty line may have begun in the bytes already taken.
    const size_t from = header.size() >= 3 ? header.size() - 3 : 0;
    const size_t found = seen.find(kHeaderEnd, from);
    size_t take = peeked.size();
    if (found != std::string::npos) {
      headerEnd = found;
      // If 10 bytes ending in \r\n are already taken and the peek holds \r\n plus 3 body bytes,
      // found is 8, take is 2 and arrivedWithHeader is 3.
      take = found + kHeaderEnd.size() - header.size();
      arrivedWithHeader = seen.size() - (found + kHeaderEnd.size());
    } else if (seen.size() >= maxHeader) {
      throw ETolvaException(kInvalidHttpData, "HTTP: Invalid data received:\r\n" + HttpHeaderForMessage(seen));
    }
    taken.Clear();
    source.Take(taken, static_cast<int64_t>(take));
    header.append(reinterpret_cast<const char*>(taken.Memory()), static_cast<size_t>(taken.Size()));
  }
  // Cuts off all four bytes of the terminator, so the parser gets the last header line without its
  // line break.
  header.resize(headerEnd);

  helper.ParseHeader(header);
  if (requestOnly && !helper.IsRequest) {
    throw ETolvaException(kHttpStatusBase + helper.StatusCode, helper.ReasonPhrase);
  }
  const std::optional<int64_t> announced = helper.ContentLength(header);
  // Without an announced length the body is what the last peek showed past the empty line, so Take
  // has no need to wait for more.
  const int64_t length = announced ? *announced : static_cast<int64_t>(arrivedWithHeader);
  if (maxBodySize > 0 && length > maxBodySize) {
    throw ETolvaException(kSizeOutOfBounds, "Transportstream size out of bounds.");
  }
  if (length > 0) source.Take(body, length);
}

}  // namespace halvo
