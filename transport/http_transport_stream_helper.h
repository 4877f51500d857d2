// The HTTP framing of a transport stream: the settings a stream's parameters give it, the start
// line and header lines of the last message read, and the header text of the messages it sends.
//
// A response sent by the server:
//   "HTTP/" version " 200 OK" CR LF
//   "Cache-Control: no-cache, no-transform, no-store, must-revalidate" CR LF
//   "Connection: Close" (version 1.0) or "Connection: Keep-Alive" CR LF
//   extra header lines, each + CR LF
//   for a body that is not empty: "Content-Type: " MIME type CR LF, "Content-length: " size CR LF
//   CR LF (always, so that the reader finds the end of the header), then the body.
// A request sent by a client:
//   "POST " post URL " HTTP/" version CR LF, "Host: " host CR LF (when set), "User-Agent: " CR LF,
//   "Accept: */*", "Cache-Control: ...", "Pragma: no-cache", "Proxy-Authorization: Basic " base64
//   of user ":" password (when a proxy user is set), extra header lines, for version 1.1
//   "Proxy-Connection: Keep-Alive" and "Connection: Keep-Alive", "Content-Type: ",
//   "Content-length: ", CR LF, then the body.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/string_list.h"
#include "transport/transport_stream.h"

namespace halvo {

// Raised as ETolvaException: a header without any line; a Content-Length that is not a number, or
// a header that does not end within the maximum header size; a status line where a request was
// expected (the code plus the status, the reason phrase as text).
constexpr int kEmptyHttpHeader = 0x4024004;
constexpr int kInvalidHttpData = 0x4024005;
constexpr int kHttpStatusBase = 0x4024100;

constexpr int kDefaultMaxHttpHeaderSize = 1024;

class TTolvaHTTPTransportStreamHelper : public TTolvaCustomTransportStreamHelper {
 public:
  // Settings, taken from a stream's parameters by ApplyParams.
  std::string PostURL = "/server";
  std::string MimeType;  // empty: the stream's own MIME type
  std::string HTTPVersion = "1.0";
  std::string Host;
  std::string UserAgent = "Mozilla/4.0 (compatible; Windows NT 5.1)";
  std::string ProxyUserName;
  std::string ProxyPassword;
  int MaxHeaderSize = kDefaultMaxHttpHeaderSize;
  // Sent after the fixed header lines, as "name: value" lines.
  TStringList ExtraHeaders;

  // The last header read: its lines as name=value (the value keeps its leading space), the start
  // line's parts, and whether it was a request line.
  TStringList HeaderLines;
  std::string Method, URL, Query, ReasonPhrase;
  int StatusCode = 0;
  bool IsRequest = false;

  // "TOLVAHTTPPOSTURL", "TOLVAMIMETYPE", "TOLVAHTTPVERSION", "TOLVAHTTPHOST", "TOLVAHTTPUSERAGENT",
  // "TOLVAPROXYUSERNAME", "TOLVAPROXYPASSWORD", "TOLVAMAXHTTPHEADERSIZE".
  void ApplyParams(const TStringList& params) override;

  // Parses the header text before the empty line. A request line sets Method, URL, Query and
  // HTTPVersion; a status line sets HTTPVersion, StatusCode and ReasonPhrase.
  void ParseHeader(std::string_view header);
  // The body length the parsed header announces, nothing without a Content-Length line. Raises
  // kInvalidHttpData with the received header text when the value is not a 32-bit integer or is
  // negative.
  std::optional<int64_t> ContentLength(std::string_view received) const;
  // Version 1.0 or "Connection: close": the connection ends after this exchange.
  bool ClosesConnection() const;

  std::string ResponseHeader(int64_t bodySize, const std::string& streamMimeType) const;
  std::string RequestHeader(int64_t bodySize, const std::string& streamMimeType) const;
};

// The standard reason phrase of an HTTP/1.1 status code; "Unknown error " + code for others.
std::string HttpStatusText(int code);

// The header text as it may appear in an error message: the credentials of Authorization and
// Proxy-Authorization lines are replaced by "***".
std::string HttpHeaderForMessage(std::string_view header);

}  // namespace halvo
