#include "transport/http_transport_stream_helper.h"

#include <gtest/gtest.h>

#include "transport/tolva_exception.h"

namespace halvo {
namespace {

const std::string kOctets = "application/octet-stream";

TEST(HttpHelper, ResponseHeaderOfTheWorkedExample) {
  TTolvaHTTPTransportStreamHelper helper;
  helper.HTTPVersion = "1.1";
  EXPECT_EQ(helper.ResponseHeader(123, kOctets),
            "HTTP/1.1 200 OK\r\n"
            "Cache-Control: no-cache, no-transform, no-store, must-revalidate\r\n"
            "Connection: Keep-Alive\r\n"
            "Content-Type: application/octet-stream\r\n"
            "Content-length: 123\r\n"
            "\r\n");
}

TEST(HttpHelper, ResponseHeaderForVersion10ClosesAndAnEmptyBodyStillEndsTheHeader) {
  TTolvaHTTPTransportStreamHelper helper;
  EXPECT_EQ(helper.ResponseHeader(0, kOctets),
            "HTTP/1.0 200 OK\r\n"
            "Cache-Control: no-cache, no-transform, no-store, must-revalidate\r\n"
            "Connection: Close\r\n"
            "\r\n");
}

TEST(HttpHelper, RequestHeaderOfTheWorkedExample) {
  TTolvaHTTPTransportStreamHelper helper;
  helper.HTTPVersion = "1.1";
  EXPECT_EQ(helper.RequestHeader(101, kOctets),
            "POST /server HTTP/1.1\r\n"
            "User-Agent: Mozilla/4.0 (compatible; Windows NT 5.1)\r\n"
            "Accept: */*\r\n"
            "Cache-Control: no-cache, no-transform, no-store, must-revalidate\r\n"
            "Pragma: no-cache\r\n"
            "Proxy-Connection: Keep-Alive\r\n"
            "Connection: Keep-Alive\r\n"
            "Content-Type: application/octet-stream\r\n"
            "Content-length: 101\r\n"
            "\r\n");
}

TEST(HttpHelper, ParametersShapeTheRequest) {
  TStringList params;
  params.Add("TOLVAHTTPPOSTURL=/gate");
  params.Add("TOLVAHTTPHOST=db.example:8080");
  params.Add("TOLVAMIMETYPE=application/x-tolva");
  params.Add("TOLVAHTTPUSERAGENT=tolva");
  params.Add("TOLVAPROXYUSERNAME=Aladdin");
  params.Add("TOLVAPROXYPASSWORD=open sesame");
  params.Add("TOLVAMAXHTTPHEADERSIZE=4096");
  TTolvaHTTPTransportStreamHelper helper;
  helper.ApplyParams(params);
  EXPECT_EQ(helper.MaxHeaderSize, 4096);
  EXPECT_EQ(helper.RequestHeader(7, kOctets),
            "POST /gate HTTP/1.0\r\n"
            "Host: db.example:8080\r\n"
            "User-Agent: tolva\r\n"
            "Accept: */*\r\n"
            "Cache-Control: no-cache, no-transform, no-store, must-revalidate\r\n"
            "Pragma: no-cache\r\n"
            "Proxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n"
            "Content-Type: application/x-tolva\r\n"
            "Content-length: 7\r\n"
            "\r\n");
}

TEST(HttpHelper, EmptyOrBadParametersKeepTheDefaults) {
  TStringList params;
  params.Add("TOLVAHTTPPOSTURL=");
  params.Add("TOLVAHTTPVERSION=");
  params.Add("TOLVAMAXHTTPHEADERSIZE=-3");
  TTolvaHTTPTransportStreamHelper helper;
  helper.ApplyParams(params);
  EXPECT_EQ(helper.PostURL, "/server");
  EXPECT_EQ(helper.HTTPVersion, "1.0");
  EXPECT_EQ(helper.MaxHeaderSize, 1024);
}

struct StatusCase {
  int code;
  const char* text;
};

class HttpStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(HttpStatus, HasItsReasonPhrase) { EXPECT_EQ(HttpStatusText(GetParam().code), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(Codes, HttpStatus,
                         ::testing::Values(StatusCase{100, "Continue"}, StatusCase{200, "OK"},
                                           StatusCase{206, "Partial Content"}, StatusCase{305, "Use Proxy"},
                                           StatusCase{306, "Unknown error 306"},
                                           StatusCase{307, "Temporary Redirect"},
                                           StatusCase{417, "Expectation Failed"},
                                           StatusCase{418, "Unknown error 418"},
                                           StatusCase{505, "HTTP Version Not Supported"},
                                           StatusCase{506, "Unknown error 506"}));

TEST(HttpHelper, HeaderLinesBecomeNameValuePairs) {
  TTolvaHTTPTransportStreamHelper helper;
  helper.ParseHeader("GET http://host:80/server?x=1 HTTP/1.1\nHost: a:b\rEmpty:\r\nNoColon");
  EXPECT_EQ(helper.Method, "GET");
  EXPECT_EQ(helper.URL, "http://host:80/server");
  EXPECT_EQ(helper.Query, "x=1");
  ASSERT_EQ(helper.HeaderLines.Count(), 3);
  EXPECT_EQ(helper.HeaderLines[0], "Host= a:b");
  EXPECT_EQ(helper.HeaderLines[1], "Empty=");
  EXPECT_EQ(helper.HeaderLines[2], "NoColon");
}

TEST(HttpHelper, ErrorTextHidesCredentials) {
  EXPECT_EQ(HttpHeaderForMessage("POST / HTTP/1.1\r\nauthorization: Basic abc\r\nProxy-Authorization:xyz\nA: b"),
            "POST / HTTP/1.1\r\nauthorization: ***\r\nProxy-Authorization: ***\nA: b");
}

}  // namespace
}  // namespace halvo
