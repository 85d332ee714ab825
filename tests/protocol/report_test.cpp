// Event reports: the seven queries byte for byte and the encoding of their values.
#include "protocol/report.h"

#include <gtest/gtest.h>

#include <climits>

#include "protocol/base64.h"

namespace {

struct QueryCase {
    const char* name;
    std::string query;
    const char* expected;
};

const QueryCase kQueries[] = {
    {"UrlError", UrlErrorQuery(6, "s1", "u1", "YWJj"),
     "?action=downloadapp&res=failed&reason=urlerror&errid=6&sessionid=s1&url=u1&errmsg=YWJj"},
    {"UrlErrorNegativeCode", UrlErrorQuery(-1, "", "", ""),
     "?action=downloadapp&res=failed&reason=urlerror&errid=-1&sessionid=&url=&errmsg="},
    {"UrlErrorSmallestCode", UrlErrorQuery(INT32_MIN, "s", "u", "x"),
     "?action=downloadapp&res=failed&reason=urlerror&errid=-2147483648&sessionid=s&url=u&errmsg=x"},
    {"UrlErrorBase64Signs", UrlErrorQuery(35, "s", "u", "+/8="),
     "?action=downloadapp&res=failed&reason=urlerror&errid=35&sessionid=s&url=u&errmsg=%2B%2F8%3D"},
    {"JsonError", JsonErrorQuery("s1", ""), "?action=downloadapp&res=failed&reason=jsonerror&sessionid=s1&url="},
    {"DownloadError", DownloadErrorQuery("", ""), "?action=downloadapp&res=failed&reason=downloaderror&sessionid=&url="},
    {"Md5Error",
     Md5ErrorQuery(0, "1048576|d41d8cd98f00b204e9800998ecf8427e|C:\\Users\\x\\Downloads\\my setup.exe", "s1",
                   "http://h/x.exe"),
     "?action=downloadapp&res=failed&reason=md5error&errid=0"
     "&errmsg=1048576%7Cd41d8cd98f00b204e9800998ecf8427e%7CC%3A%5CUsers%5Cx%5CDownloads%5Cmy%20setup.exe"
     "&sessionid=s1&url=http%3A%2F%2Fh%2Fx.exe"},
    {"InstallError", InstallErrorQuery("s1", "u1"), "?action=downloadapp&res=failed&reason=installerror&sessionid=s1&url=u1"},
    {"Success", SuccessQuery("s1", "https://cdn.example/a-b_c.d~e.exe"),
     "?action=downloadapp&res=success&sessionid=s1&url=https%3A%2F%2Fcdn.example%2Fa-b_c.d~e.exe"},
    {"SuccessLocal", SuccessLocalQuery("s1", ""), "?action=downloadapp&res=successlocal&sessionid=s1&url="},
    // A value cannot add or replace parameters.
    {"ValueWithSeparators", SuccessQuery("a&url=evil&v=9", "b#c?d"),
     "?action=downloadapp&res=success&sessionid=a%26url%3Devil%26v%3D9&url=b%23c%3Fd"},
    {"BytesAbove127", InstallErrorQuery("\xE4\xBD\xA0", "\x7F"),
     "?action=downloadapp&res=failed&reason=installerror&sessionid=%E4%BD%A0&url=%7F"},
};

void PrintTo(const QueryCase& c, std::ostream* os) { *os << c.name; }

class QueryTable : public testing::TestWithParam<QueryCase> {};

TEST_P(QueryTable, ByteForByte) { EXPECT_EQ(GetParam().query, GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Reports, QueryTable, testing::ValuesIn(kQueries),
                         [](const testing::TestParamInfo<QueryCase>& c) { return std::string(c.param.name); });

TEST(PercentEncode, OnlyUnreservedCharactersStay) {
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    const std::string encoded = PercentEncode(all);
    std::string expected;
    const char* hex = "0123456789ABCDEF";
    for (int i = 0; i < 256; ++i) {
        const bool unreserved = (i >= 'A' && i <= 'Z') || (i >= 'a' && i <= 'z') || (i >= '0' && i <= '9') ||
                                i == '-' || i == '.' || i == '_' || i == '~';
        if (unreserved) {
            expected += static_cast<char>(i);
        } else {
            expected += '%';
            expected += hex[i >> 4];
            expected += hex[i & 15];
        }
    }
    EXPECT_EQ(encoded, expected);
    EXPECT_EQ(PercentEncode(""), "");
}

TEST(ReportUrl, UrlErrorOfTheEncodedErrorText) {
    testing::internal::CaptureStdout();
    const Base64Encoder encoder;
    testing::internal::GetCapturedStdout();
    const std::string query = UrlErrorQuery(6, "s1", "u1", encoder.Encode("abc"));
    EXPECT_EQ(query, "?action=downloadapp&res=failed&reason=urlerror&errid=6&sessionid=s1&url=u1&errmsg=YWJj");
    EXPECT_EQ(BuildReportUrl("http://h/client.php", query), "http://h/client.php" + query + "&v=1.6");
}

TEST(ReportUrl, SuccessLocalEndsWithEmptyUrlThenVersion) {
    const std::string url = BuildReportUrl("http://h/client.php", SuccessLocalQuery("s", ""));
    EXPECT_EQ(url, "http://h/client.php?action=downloadapp&res=successlocal&sessionid=s&url=&v=1.6");
}

}  // namespace
