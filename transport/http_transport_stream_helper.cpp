/*
 * Turns a stream's parameters into HTTP settings, builds the header text of requests and
 * responses, and parses a received header into fields. ParseHeader has to run before ContentLength
 * and ClosesConnection, which read the HeaderLines and HTTPVersion it leaves behind. HTTPVersion
 * serves both directions: ApplyParams sets it, ParseHeader replaces it with the received one, and
 * both header builders write it out and pick their Connection lines by it. Received header text
 * goes through HttpHeaderForMessage before an error quotes it.
 */
#include "transport/http_transport_stream_helper.h"

#include "platform/number_text.h"
#include "platform/text.h"
#include "transport/tolva_exception.h"

namespace halvo {

namespace {

constexpr const char* kCacheControl = "Cache-Control: no-cache, no-transform, no-store, must-revalidate\r\n";
constexpr const char* kDefaultUserAgent = "Mozilla/4.0 (compatible; Windows NT 5.1)";

// Turns each 3 bytes into 4 digits of 6 bits. "a:b" is 0x613A62, which splits into 24, 19, 41 and
// 34 and gives "YTpi".
std::string Base64(std::string_view bytes) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Adding to i instead of subtracting from size() keeps inputs shorter than 2 bytes from wrapping
  // around. The uint8_t casts stop bytes above 127 from spreading their sign into the higher bits.
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    out += kDigits[n >> 18];
    out += kDigits[(n >> 12) & 63];
    out += kDigits[(n >> 6) & 63];
    out += kDigits[n & 63];
  }
  // One byte left over fills two digits, two bytes fill three, and "=" pads to four: "a" gives
  // "YQ==".
  if (i + 1 == bytes.size()) {
    const uint32_t n = uint8_t(bytes[i]) << 16;
    out += kDigits[n >> 18];
    out += kDigits[(n >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    const uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
    out += kDigits[n >> 18];
    out += kDigits[(n >> 12) & 63];
    out += kDigits[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

// Lines end at CR LF, LF or CR.
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = start;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
    lines.push_back(text.substr(start, end - start));
    // CR LF is one line end; without this step each such pair would add an empty line. Text that
    // ends in a line end gives no empty last line.
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
    start = end + 1;
  }
  return lines;
}

// The part up to the next space, and the rest after it.
std::string_view NextPart(std::string_view& rest) {
  // Without a space the whole rest is the part and nothing remains. Two spaces in a row give an
  // empty part, as only one is skipped.
  const size_t space = rest.find(' ');
  const std::string_view part = rest.substr(0, space);
  rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
  return part;
}

std::string ParamOr(const TStringList& params, std::string_view name, const std::string& fallback) {
  const std::string value = params.Values(name);
  return value.empty() ? fallback : value;
}

}  // namespace

// Replaces each of these settings on every call, so an empty parameter brings back its default;
// only MaxHeaderSize can keep its earlier value. ExtraHeaders is left alone.
void TTolvaHTTPTransportStreamHelper::ApplyParams(const TStringList& params) {
  PostURL = ParamOr(params, "TOLVAHTTPPOSTURL", "/server");
  MimeType = params.Values("TOLVAMIMETYPE");
  HTTPVersion = ParamOr(params, "TOLVAHTTPVERSION", "1.0");
  Host = params.Values("TOLVAHTTPHOST");
  UserAgent = ParamOr(params, "TOLVAHTTPUSERAGENT", kDefaultUserAgent);
  ProxyUserName = params.Values("TOLVAPROXYUSERNAME");
  ProxyPassword = params.Values("TOLVAPROXYPASSWORD");
  int32_t size;
  // A value that is not a positive number keeps the bound in place rather than lifting it.
  if (TryStrToInt(params.Values("TOLVAMAXHTTPHEADERSIZE"), size) && size > 0) MaxHeaderSize = size;
}

void TTolvaHTTPTransportStreamHelper::ParseHeader(std::string_view header) {
  const std::vector<std::string_view> lines = SplitLines(header);
  if (lines.empty()) throw ETolvaException(kEmptyHttpHeader, "Empty HTTP header.");

  // The start line is split before any ":" becomes "=", so an absolute URL keeps its form.
  std::string_view rest = lines[0];
  const std::string_view part1 = NextPart(rest);
  const std::string_view part2 = NextPart(rest);
  const std::string_view part3 = rest;
  // Cleared first, so that a status line does not leave the previous request's Method or URL in
  // place, or the reverse.
  Method.clear();
  URL.clear();
  Query.clear();
  ReasonPhrase.clear();
  StatusCode = 0;
  // "POST /server?x=1 HTTP/1.1" gives Method "POST", URL "/server", Query "x=1" and version "1.1".
  // "HTTP/1.1 404 Not Found" gives version "1.1", code 404 and the phrase "Not Found", whose space
  // survives because only two parts are cut off.
  IsRequest = UpperCase(part1.substr(0, 4)) != "HTTP";
  if (IsRequest) {
    Method = part1;
    URL = part2;
    const size_t question = URL.find('?');
    if (question != std::string::npos) {
      Query = URL.substr(question + 1);
      URL.resize(question);
    }
    const size_t slash = part3.find('/');
    HTTPVersion = slash == std::string_view::npos ? part3 : part3.substr(slash + 1);
  } else {
    // Skips the 5 characters of "HTTP/". The length test matters for a bare "HTTP", where
    // substr(5) would throw std::out_of_range.
    HTTPVersion = part1.size() > 5 ? part1.substr(5) : std::string_view();
    int32_t code;
    if (!TryStrToInt(part2, code)) {
      throw ETolvaException(kInvalidHttpData,
                            "HTTP: Invalid data received:\r\n" + HttpHeaderForMessage(header));
    }
    StatusCode = code;
    ReasonPhrase = part3;
  }
  // A start line without a version is answered as the oldest version, which closes the connection.
  if (HTTPVersion.empty()) HTTPVersion = "1.0";

  HeaderLines.Clear();
  for (size_t i = 1; i < lines.size(); ++i) {
    std::string line(lines[i]);
    const size_t colon = line.find(':');
    // Only the first colon changes, so "Host: a:80" becomes "Host= a:80". The space after it stays
    // in the value, which is why the readers of HeaderLines trim.
    if (colon != std::string::npos) line[colon] = '=';
    HeaderLines.Add(std::move(line));
  }
}

// The first Content-Length line decides, in any letter case; later ones are not looked at. Parsing
// into 32 bits limits the length to 2147483647, and a larger value raises the same error as text
// that is no number.
std::optional<int64_t> TTolvaHTTPTransportStreamHelper::ContentLength(std::string_view received) const {
  for (int i = 0; i < HeaderLines.Count(); ++i) {
    if (!SameText(HeaderLines.Names(i), "CONTENT-LENGTH")) continue;
    int32_t length;
    if (!TryStrToInt(Trim(HeaderLines.ValueFromIndex(i)), length) || length < 0) {
      throw ETolvaException(kInvalidHttpData, "HTTP: Invalid data received:\r\n" + HttpHeaderForMessage(received));
    }
    return length;
  }
  return std::nullopt;
}

// For version 1.0 the header lines are not consulted, so a keep-alive line there changes nothing.
bool TTolvaHTTPTransportStreamHelper::ClosesConnection() const {
  if (HTTPVersion == "1.0") return true;
  for (int i = 0; i < HeaderLines.Count(); ++i) {
    if (SameText(HeaderLines.Names(i), "CONNECTION") &&
        UpperCase(Trim(HeaderLines.ValueFromIndex(i))) == "CLOSE") {
      return true;
    }
  }
  return false;
}

namespace {

// An entry "X-A=1" goes out as "X-A: 1"; an entry without a name goes out unchanged.
void AppendExtraHeaders(std::string& out, const TStringList& extra) {
  for (int i = 0; i < extra.Count(); ++i) {
    const std::string name = extra.Names(i);
    if (name.empty()) {
      out += extra[i];
    } else {
      out += name + ": " + extra.ValueFromIndex(i);
    }
    out += "\r\n";
  }
}

}  // namespace

std::string TTolvaHTTPTransportStreamHelper::ResponseHeader(int64_t bodySize,
                                                            const std::string& streamMimeType) const {
  std::string out = "HTTP/" + HTTPVersion + " 200 " + HttpStatusText(200) + "\r\n";
  out += kCacheControl;
  out += HTTPVersion == "1.0" ? "Connection: Close\r\n" : "Connection: Keep-Alive\r\n";
  AppendExtraHeaders(out, ExtraHeaders);
  // An empty body leaves out both lines, so ContentLength gives nullopt for such a header, not 0.
  if (bodySize > 0) {
    out += "Content-Type: " + (MimeType.empty() ? streamMimeType : MimeType) + "\r\n";
    out += "Content-length: " + std::to_string(bodySize) + "\r\n";
  }
  out += "\r\n";
  return out;
}

// Unlike a response, a request states its type and length even for an empty body, as
// "Content-length: 0".
std::string TTolvaHTTPTransportStreamHelper::RequestHeader(int64_t bodySize, const std::string& streamMimeType) const {
  std::string out = "POST " + PostURL + " HTTP/" + HTTPVersion + "\r\n";
  if (!Host.empty()) out += "Host: " + Host + "\r\n";
  out += "User-Agent: " + UserAgent + "\r\n";
  out += "Accept: */*\r\n";
  out += kCacheControl;
  out += "Pragma: no-cache\r\n";
  if (!ProxyUserName.empty()) {
    out += "Proxy-Authorization: Basic " + Base64(ProxyUserName + ":" + ProxyPassword) + "\r\n";
  }
  AppendExtraHeaders(out, ExtraHeaders);
  // A request of another version carries no Connection line of its own, in step with
  // ClosesConnection, which ends a 1.0 exchange anyway.
  if (HTTPVersion == "1.1") {
    out += "Proxy-Connection: Keep-Alive\r\n";
    out += "Connection: Keep-Alive\r\n";
  }
  out += "Content-Type: " + (MimeType.empty() ? streamMimeType : MimeType) + "\r\n";
  out += "Content-length: " + std::to_string(bodySize) + "\r\n";
  out += "\r\n";
  return out;
}

std::string HttpStatusText(int code) {
  switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request-URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    default: return "Unknown error " + std::to_string(code);
  }
}

// Copies the text line by line with its line ends, so CR LF passes as two ends around an empty
// line. "Proxy-Authorization: Basic YTpi" comes out as "Proxy-Authorization: ***", and the name is
// matched in any letter case.
std::string HttpHeaderForMessage(std::string_view header) {
  std::string out;
  size_t start = 0;
  while (start <= header.size()) {
    size_t end = header.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = header.size();
    const std::string_view line = header.substr(start, end - start);
    const size_t colon = line.find(':');
    const bool credentials = colon != std::string_view::npos &&
                             (SameText(Trim(line.substr(0, colon)), "Authorization") ||
                              SameText(Trim(line.substr(0, colon)), "Proxy-Authorization"));
    out += credentials ? std::string(line.substr(0, colon + 1)) + " ***" : std::string(line);
    if (end == header.size()) break;
    out += header[end];  // the line end as it came
    start = end + 1;
  }
  return out;
}

}  // namespace halvo
