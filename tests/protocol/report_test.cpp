// Event reports: the seven queries byte for byte, the encoding of their values, and the
// report thread against real loopback endpoints.
#include "protocol/report.h"

#include <gtest/gtest.h>

#include <climits>

#include "common/notifications.h"
#include "fixture_server/fixture_server.h"
#include "platform/platform.h"
#include "protocol/base64.h"
#include "protocol/config.h"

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

// The report thread, run on the test's thread against three loopback endpoints.
class ReportThread : public testing::Test {
protected:
    void SetUp() override {
        m_port = m_server.ListenHttp();
        ASSERT_GT(m_port, 0);
        // A port that nothing listens on any more: the connection is refused.
        const int closedPort = m_closed.ListenHttp();
        ASSERT_GT(closedPort, 0);
        m_closed.Stop();
        m_refusedUrl = "http://127.0.0.1:" + std::to_string(closedPort) + "/client.php";
        Drain();
    }
    void TearDown() override {
        Drain();
        SetServerUrlsForTesting({});
    }

    std::string Endpoint(const char* folder) const {
        return "http://127.0.0.1:" + std::to_string(m_port) + "/" + folder + "/client.php";
    }
    void Answer(const char* folder) { m_server.AddRoute(fixture::Route::Text(std::string("/") + folder + "/client.php", "ok")); }
    void Drop(const char* folder) {
        fixture::Route route = fixture::Route::Text(std::string("/") + folder + "/client.php", "");
        route.dropConnection = true;
        m_server.AddRoute(route);
    }

    unsigned Run(int32_t code, const std::string& query) {
        auto* request = new ReportRequest;
        request->code = code;
        request->window = &m_window;
        request->query = query;
        return ReportThreadProc(request);  // the record is the routine's from here on
    }

    std::vector<std::string> Paths() const {
        std::vector<std::string> paths;
        for (const fixture::Request& r : m_server.Requests()) paths.push_back(r.path);
        return paths;
    }

    // Messages this window received so far (the routine posts before it returns).
    std::vector<platform::PostedMessage> Posted() {
        std::vector<platform::PostedMessage> out;
        platform::PostedMessage message;
        while (platform::TakePosted(message, 0)) out.push_back(message);
        return out;
    }
    void Drain() { Posted(); }

    fixture::Server m_server;
    fixture::Server m_closed;
    int m_port = 0;
    std::string m_refusedUrl;
    int m_window = 0;
};

TEST_F(ReportThread, NullArgument) { EXPECT_EQ(ReportThreadProc(nullptr), 0u); }

TEST_F(ReportThread, SuccessGoesOnUntilOneEndpointTakesItThenAsksToExit) {
    struct Case {
        const char* name;
        int32_t code;
    } cases[] = {{"success", static_cast<int32_t>(UWM_DOWNLOAD_SUCCESS)},
                 {"successlocal", static_cast<int32_t>(UWM_LOCAL_SUCCESS)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_server.ClearRoutes();
        m_server.ClearRequests();
        Drop("a");
        Answer("b");
        Answer("c");
        SetServerUrlsForTesting({Endpoint("a"), Endpoint("b"), Endpoint("c")});
        const std::string query = SuccessQuery("s1", "u&1");

        EXPECT_EQ(Run(c.code, query), 0u);

        EXPECT_EQ(Paths(), (std::vector<std::string>{"/a/client.php", "/b/client.php"}));
        const std::vector<fixture::Request> requests = m_server.Requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ("?" + requests[1].query, query + "&v=1.6");
        const auto posted = Posted();
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0].window, &m_window);
        EXPECT_EQ(posted[0].message, static_cast<uint32_t>(UWM_EXIT_APP));
        EXPECT_EQ(posted[0].wParam, 0u);
        EXPECT_EQ(posted[0].lParam, 0);
    }
}

TEST_F(ReportThread, AnyHttpStatusCountsAsDelivered) {
    fixture::Route error = fixture::Route::Text("/a/client.php", "<html>500</html>", "text/html");
    error.status = 500;
    m_server.AddRoute(error);
    Answer("b");
    SetServerUrlsForTesting({Endpoint("a"), Endpoint("b"), Endpoint("b")});

    EXPECT_EQ(Run(static_cast<int32_t>(UWM_DOWNLOAD_SUCCESS), SuccessQuery("s", "u")), 0u);

    EXPECT_EQ(Paths(), (std::vector<std::string>{"/a/client.php"}));
    EXPECT_EQ(Posted().size(), 1u);
}

TEST_F(ReportThread, FailureReportIsDeliveredOnceAndPostsNothing) {
    Answer("a");
    Answer("b");
    SetServerUrlsForTesting({m_refusedUrl, Endpoint("a"), Endpoint("b")});
    // Whatever endpoint the worker is on, reports start from the first.
    g_serverIndex = 2;

    EXPECT_EQ(Run(static_cast<int32_t>(UWM_CONFIG_ERROR), JsonErrorQuery("s1", "")), 0u);

    const std::vector<fixture::Request> requests = m_server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/a/client.php");
    EXPECT_EQ(requests[0].query, "action=downloadapp&res=failed&reason=jsonerror&sessionid=s1&url=&v=1.6");
    EXPECT_TRUE(Posted().empty());
    g_serverIndex = 0;
}

TEST_F(ReportThread, SuccessThatNoEndpointTakesPostsNothing) {
    Drop("a");
    Drop("b");
    SetServerUrlsForTesting({m_refusedUrl, Endpoint("a"), Endpoint("b")});

    EXPECT_EQ(Run(static_cast<int32_t>(UWM_DOWNLOAD_SUCCESS), SuccessQuery("s", "u")), 0u);

    EXPECT_EQ(Paths(), (std::vector<std::string>{"/a/client.php", "/b/client.php"}));
    EXPECT_TRUE(Posted().empty());
}

}  // namespace
