#include "clients/http/Uri.h"

#include <gtest/gtest.h>

#include "clients/http/HttpDate.h"
#include "common/exc.h"

namespace clients::http {
namespace {

TEST(Uri, EncodesByTheStrictRules) {
    EXPECT_EQ(UriEncode("AZaz09-._~", false), "AZaz09-._~");
    EXPECT_EQ(UriEncode("a b+c%d/e\xC3\xA9&=?#", true), "a%20b%2Bc%25d/e%C3%A9%26%3D%3F%23");
    EXPECT_EQ(UriEncode("a/b", false), "a%2Fb");
    EXPECT_EQ(UriEncode("", true), "");
}

TEST(Uri, DecodesWhatItEncodes) {
    std::string all;
    for (int i = 0; i < 256; ++i) {
        all += static_cast<char>(i);
    }
    EXPECT_EQ(UriDecode(UriEncode(all, false), EPlus::itself), all);
    EXPECT_EQ(UriDecode(UriEncode(all, true), EPlus::blank), all);
    EXPECT_EQ(UriDecode("a+b%2b%2B", EPlus::itself), "a+b++");
    EXPECT_EQ(UriDecode("a+b%2b%2B", EPlus::blank), "a b++");
}

TEST(Uri, RefusesABrokenEncoding) {
    for (const char* text : {"%", "a%", "%4", "a%4", "%4g", "%g4", "%%41", "%-1"}) {
        EXPECT_THROW(static_cast<void>(UriDecode(text, EPlus::itself)), exc::CRuntimeExc) << text;
    }
}

TEST(Uri, WritesAQueryInItsOrder) {
    EXPECT_EQ(UriQuery({}), "");
    EXPECT_EQ(UriQuery({{"b", "2 3"}, {"a", ""}, {"B", "/"}}), "b=2%203&a=&B=%2F");
}

void ExpectEndpoint(const char* text, const char* scheme, const char* host, const char* path) {
    const SEndpoint endpoint = ReadEndpoint(text);
    EXPECT_EQ(endpoint.scheme, scheme) << text;
    EXPECT_EQ(endpoint.host, host) << text;
    EXPECT_EQ(endpoint.path, path) << text;
}

TEST(Uri, ReadsEndpoints) {
    ExpectEndpoint("https://Host.Example", "https://", "host.example", "");
    ExpectEndpoint("https://host:443/", "https://", "host", "");
    ExpectEndpoint("http://host:80", "http://", "host", "");
    ExpectEndpoint("http://host:443", "http://", "host:443", "");
    ExpectEndpoint("http://127.0.0.1:10000/Account//", "http://", "127.0.0.1:10000", "/Account");
    ExpectEndpoint("http://[::1]:8080", "http://", "[::1]:8080", "");
}

std::string Refusal(const std::string& text) {
    try {
        static_cast<void>(ReadEndpoint(text));
    } catch (const exc::CRuntimeExc& failure) {
        return failure.what();
    }
    return "taken";
}

TEST(Uri, RefusesOtherEndpoints) {
    EXPECT_EQ(Refusal(""), "an endpoint is written 'https://host[:port]'");
    EXPECT_EQ(Refusal("host"), "an endpoint is written 'https://host[:port]'");
    EXPECT_EQ(Refusal("ftp://host"), "an endpoint begins with 'https://' or 'http://'");
    EXPECT_EQ(Refusal("HTTPS://host"), "an endpoint begins with 'https://' or 'http://'");
    for (const char* text : {"https://",
                             "https:///path",
                             "https://user:secret@host",
                             "https://host?sig=secret",
                             "https://host/#secret",
                             "http://:80",
                             "https://:443/path",
                             "https://:9000",
                             "https://host:",
                             "https://host:secret",
                             "https://host:80:443",
                             "https://host:123456",
                             "https://::1",
                             "https://[::1",
                             "https://[]",
                             "https://[::1]x",
                             "https://[::1]:",
                             "https://a[::1]",
                             "https://a]",
                             "https://host /secret",
                             "https://host\r\nsecret: 1",
                             "https://host\\secret",
                             "https://h\xC3\xB6st-secret"}) {
        EXPECT_EQ(Refusal(text), "an endpoint is a host and perhaps a port, nothing else") << text;
    }
}

std::chrono::system_clock::time_point At(std::time_t seconds) {
    return std::chrono::system_clock::from_time_t(seconds);
}

TEST(HttpDate, WritesAndReadsTheStandardsExample) {
    EXPECT_EQ(HttpDate(At(784111777)), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(ParseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), At(784111777));
    EXPECT_EQ(HttpDate(At(0)), "Thu, 01 Jan 1970 00:00:00 GMT");
}

TEST(HttpDate, ReadsWhatItWrites) {
    for (std::time_t seconds = 0; seconds < 7'000'000'000; seconds += 86'400 * 17 + 3'671) {
        ASSERT_EQ(ParseHttpDate(HttpDate(At(seconds))), At(seconds)) << seconds;
    }
}

TEST(HttpDate, TakesAnythingElseForTheEpoch) {
    for (const char* text :
         {"", "Sun", "2015-06-26T23:39:12Z", "Sun, 06 Nov 1994 08:49:37 UTC", "Sun, 06 ovD 1994 08:49:37 GMT",
          "Sun, 6 Nov 1994 08:49:37 GMT", "Sun, 00 Nov 1994 08:49:37 GMT", "Sun, 32 Nov 1994 08:49:37 GMT",
          "Sun, 06 Nov 1994 24:49:37 GMT", "Sun, 06 Nov 1994 08:60:37 GMT", "Sun, 06 Nov 1994 08:49:61 GMT",
          "Sun, 06 Nov 9999 08:49:37 GMT", "Sun, 06 Nov 1969 08:49:37 GMT", "Sun, -6 Nov 1994 08:49:37 GMT",
          "Sun, 06 Nov 1994 08:49:37 GMT ", "Sun  06 Nov 1994 08:49:37 GMT", "Sun, 06 Nov 1994 08-49-37 GMT"}) {
        EXPECT_EQ(ParseHttpDate(text), At(0)) << text;
    }
}

}  // namespace
}  // namespace clients::http
