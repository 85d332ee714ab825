// The dashboard: who gets in (token, cookie), what the page holds, and the page in a real
// browser (headless Chromium): the chart drawn from the stored rows, the counts the stored ones,
// and nothing without the token.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "dashboard/access.h"
#include "dashboard/page.h"
#include "fixture_server/fixture_server.h"
#include "releases/format.h"
#include "store/store.h"
#include "store/urls.h"
#include "support/child_process.h"
#include "support/text_file.h"
#include "support/wait_for.h"

#include "server_client.h"

namespace fs = std::filesystem;

namespace {

using test_support::ReadText;
using test_support::WaitFor;

const char kToken[] = "dashboard-token-for-the-tests-0123";

class Folder {
public:
    Folder() : m_path(fs::temp_directory_path() / ("dashboard-test-" + std::to_string(getpid()) + "-" +
                                                  ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
        fs::remove_all(m_path);
        fs::create_directories(m_path);
    }
    ~Folder() { fs::remove_all(m_path); }
    std::string operator/(const std::string& name) const { return (m_path / name).string(); }
    // A secret's file: readable by its owner alone.
    std::string Secret(const std::string& name, const std::string& text) const {
        const std::string path = *this / name;
        std::ofstream(path) << text;
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
        return path;
    }

private:
    fs::path m_path;
};

http::Request WithHeader(const std::string& name, const std::string& value) {
    http::Request request;
    request.headers.emplace_back(name, value);
    return request;
}

TEST(DashboardAccess, TokenAndCookie) {
    Folder folder;
    dashboard::Access access;
    std::string error;
    EXPECT_FALSE(access.LoadToken(folder.Secret("short", "tooshort\n"), error));
    EXPECT_EQ(error.find("tooshort"), std::string::npos) << "the token is not shown: " << error;
    EXPECT_FALSE(access.LoadToken(folder / "missing", error));
    // A token others may read is no secret: refused, whether the group or the world may.
    for (const fs::perms open : {fs::perms::group_read, fs::perms::others_read}) {
        const std::string path = folder.Secret("open", std::string(kToken) + "\n");
        fs::permissions(path, open, fs::perm_options::add);
        EXPECT_FALSE(access.LoadToken(path, error));
        EXPECT_NE(error.find("chmod 600"), std::string::npos) << error;
        EXPECT_EQ(error.find(kToken), std::string::npos) << error;
    }
    EXPECT_FALSE(access.Enabled());
    ASSERT_TRUE(access.LoadToken(folder.Secret("token", std::string("  ") + kToken + "\n"), error)) << error;

    const int64_t now = 2000000000;
    const std::string cookie = access.MakeCookie(now, true);
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
    EXPECT_NE(cookie.find("; Secure"), std::string::npos);
    EXPECT_EQ(cookie.find(kToken), std::string::npos) << "the cookie does not carry the token";
    const std::string value = cookie.substr(0, cookie.find(';'));

    dashboard::Access other;
    ASSERT_TRUE(other.LoadToken(folder.Secret("other", "another-token-of-the-same-length"), error));
    const std::string otherValue = other.MakeCookie(now, false).substr(0, other.MakeCookie(now, false).find(';'));
    std::string tampered = value;
    tampered.back() = tampered.back() == '0' ? '1' : '0';
    std::string later = value;
    later.replace(later.find('=') + 1, 10, std::to_string(now + 99999));

    struct Case {
        const char* name;
        http::Request request;
        int64_t at;
        bool allowed;
    } cases[] = {
        {"bearer token", WithHeader("authorization", std::string("Bearer ") + kToken), now, true},
        {"wrong bearer token", WithHeader("authorization", "Bearer dashboard-token-for-the-tests-0124"), now, false},
        {"token as basic", WithHeader("authorization", std::string("Basic ") + kToken), now, false},
        {"cookie", WithHeader("cookie", value), now, true},
        {"cookie among others", WithHeader("cookie", "a=b; " + value + "; c=d"), now + 3600, true},
        {"cookie expired", WithHeader("cookie", value), now + 13 * 3600, false},
        {"cookie tampered", WithHeader("cookie", tampered), now, false},
        {"cookie with a later expiry", WithHeader("cookie", later), now, false},
        {"cookie of another token", WithHeader("cookie", otherValue), now, false},
        {"cookie name as a suffix", WithHeader("cookie", "x" + value), now, false},
        {"nothing", http::Request(), now, false},
    };
    for (const Case& c : cases) EXPECT_EQ(access.Authorized(c.request, c.at), c.allowed) << c.name;
}

TEST(DashboardPage, EscapesWhatClientsSentAndDrawsABarPerDayWithSessions) {
    store::Summary s;
    s.sessionsAnswered = 5;
    s.runs = 4;
    s.runsSucceeded = 3;
    s.byKind = {{"success", 3}, {"urlerror", 2}};
    s.byHost = {{"<script>alert(1)</script>", 1, 2}, {"two\nlines\tand\x1b\xC2\x85", 1, 0}};
    s.days = {{100, 2, 1, 1, 2, 1}, {102, 2, 2, 1, 2, 2}, {103, 0, 1, 0, 0, 0}};
    dashboard::PagePeriod period;
    period.days = 7;
    period.firstDay = 99;
    const std::string html = dashboard::RenderDashboard(s, period);
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    // Control characters kept in the store are shown as escapes, never laid out.
    EXPECT_NE(html.find("<td>two\\nlines\\tand\\x1b\\u0085</td>"), std::string::npos) << html;
    size_t bars = 0;
    for (size_t at = html.find("class=\"day\""); at != std::string::npos; at = html.find("class=\"day\"", at + 1)) ++bars;
    EXPECT_EQ(bars, 2u) << "days without a run get no bar";
    EXPECT_NE(html.find("<b id=\"rate\">75.0%</b>"), std::string::npos);
    EXPECT_NE(html.find("<b id=\"failures\">2</b>"), std::string::npos);
    EXPECT_EQ(dashboard::DayText(0), "1970-01-01");
    EXPECT_EQ(dashboard::PeriodEndingToday(1000, 5 * 86400000LL + 1).days, 366);
    EXPECT_EQ(dashboard::PeriodEndingToday(7, 10 * 86400000LL + 5).firstDay, 4);
}

int HttpStatus(int port, const std::string& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return 0;
    }
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char answer[64] = {};
    const ssize_t n = ::recv(fd, answer, sizeof answer - 1, 0);
    ::close(fd);
    return n > 12 ? std::atoi(answer + 9) : 0;
}

// The whole answer's body.
std::string HttpBody(int port, const std::string& request) { return server_client::Exchange(port, request).body; }

// The stub-server with rows of two days, and Chromium to look at its dashboard.
class DashboardInBrowser : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(CHROMIUM_PROGRAM)) << "Chromium (Debian's chromium) is needed: " << CHROMIUM_PROGRAM;
        // A rollout the database says was halted, as another server process would have left it.
        const std::string releasesText =
            R"({"default": {"md5": "0123456789abcdef0123456789abcdef", "mirrors": [{"url": "http://m.example.com/s"}],)"
            R"( "rollout": {"name": "6.3.0", "md5": "fedcba9876543210fedcba9876543210", "percent": 10,)"
            R"( "mirrors": [{"url": "http://n.example.com/s"}]}}})";
        std::ofstream(m_folder / "releases.json") << releasesText;
        releases::Releases parsed;
        std::string parseError;
        ASSERT_TRUE(releases::ParseReleases(releasesText, parsed, parseError)) << parseError;
        m_rolloutKey = parsed.fallback.rollout->key;
        m_folder.Secret("token", std::string(kToken) + "\n");
        m_database = "sqlite:" + (m_folder / "reports.db");
        // Yesterday: 4 sessions, 1 success (25%); today: 2 sessions, 2 successes (100%), and failures.
        const int64_t today = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::system_clock::now().time_since_epoch()).count() / 86400000;
        const int64_t y = (today - 1) * 86400000 + 1000, t = today * 86400000 + 1000;
        std::string error;
        auto s = store::OpenStore(m_database, error);
        ASSERT_TRUE(s) << error;
        std::vector<store::SessionRow> sessions;
        for (int i = 0; i < 4; ++i) sessions.push_back({"y" + std::to_string(i), y, "win7", "32", "default", "", "", 0});
        for (int i = 0; i < 2; ++i) sessions.push_back({"t" + std::to_string(i), t, "win10", "64", "default", "", "", 0});
        auto report = [](int64_t at, const std::string& session, const std::string& kind, const std::string& url) {
            store::ReportRow r;
            r.receivedMs = at;
            r.sessionId = session;
            r.kind = kind;
            r.result = kind.rfind("success", 0) == 0 ? kind : "failed";
            r.reason = r.result == "failed" ? kind : "";
            r.hasErrorId = kind == "urlerror";
            r.errorId = 7;
            r.url = url;
            r.urlHost = store::UrlHost(url);
            return r;
        };
        ASSERT_TRUE(s->Write(sessions,
                             {report(y, "y0", "success", "http://m1.example.com/s"),
                              report(y, "y1", "urlerror", "http://m2.example.com/s"),
                              report(t, "t0", "success", "http://m1.example.com/s"),
                              report(t, "t1", "successlocal", ""), report(t, "t1", "urlerror", "http://m2.example.com/s")},
                             error))
            << error;
        ASSERT_TRUE(s->Summarize(dashboard::PeriodEndingToday(7, t).Range(), m_expected, error)) << error;
        ASSERT_TRUE(s->StartRollout(m_rolloutKey, "default", "6.3.0", t - 5000, error)) << error;
        store::RolloutRow halt;
        halt.rollout = m_rolloutKey;
        halt.haltedMs = t;
        halt.runs[1] = 60;
        halt.failed[1] = 30;
        halt.runs[0] = 60;
        halt.failed[0] = 2;
        bool first = false;
        ASSERT_TRUE(s->HaltRollout(halt, first, error)) << error;
        ASSERT_TRUE(first);

        m_server = std::make_unique<child::Process>(
            std::vector<std::string>{STUB_SERVER_PROGRAM, "--no-mirror-checks", "--listen", "127.0.0.1:0", "--releases", m_folder / "releases.json",
                                     "--database", m_database, "--dashboard-token-file", m_folder / "token"},
            std::vector<std::string>{}, m_folder / "server.log");
        ASSERT_TRUE(WaitFor([&] {
            m_port = server_client::ListeningPort(ReadText(m_folder / "server.log"));
            return m_port != 0;
        }, 10000)) << ReadText(m_folder / "server.log");
        // The page that signs the browser in: a form the browser posts on load, as a person would.
        m_pagesPort = m_pages.ListenHttp();
        ASSERT_GT(m_pagesPort, 0);
        m_pages.AddRoute(fixture::Route::Text(
            "/sign-in.html",
            "<!DOCTYPE html><html><body onload=\"document.forms[0].submit()\"><form method=\"post\" action=\"http://127.0.0.1:" +
                std::to_string(m_port) + "/dashboard/login\"><input name=\"token\" value=\"" + kToken +
                "\"></form></body></html>",
            "text/html"));
    }
    void TearDown() override {
        m_pages.Stop();
        if (m_server) {
            ::kill(m_server->Pid(), SIGTERM);
            m_server->Wait(10000);
        }
    }
    // Runs Chromium on `url`; its standard output (the DOM with --dump-dom) is returned.
    std::string Chromium(const std::string& url, const std::vector<std::string>& extra) {
        std::vector<std::string> argv = {CHROMIUM_PROGRAM, "--headless", "--disable-gpu", "--no-first-run",
                                         "--hide-scrollbars", "--virtual-time-budget=5000", "--window-size=900,1300",
                                         "--user-data-dir=" + (m_folder / "profile")};
        if (geteuid() == 0) argv.push_back("--no-sandbox");  // the sandbox does not run as root
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back(url);
        child::Process browser(argv, {}, m_folder / "chromium.out");
        EXPECT_TRUE(browser.Wait(90000)) << "Chromium did not end";
        return ReadText(m_folder / "chromium.out");
    }
    std::string Signed() { return "http://127.0.0.1:" + std::to_string(m_pagesPort) + "/sign-in.html"; }

    Folder m_folder;
    std::string m_database, m_rolloutKey;
    store::Summary m_expected;
    std::unique_ptr<child::Process> m_server;
    fixture::Server m_pages;
    int m_port = 0, m_pagesPort = 0;
};

std::string Tile(const std::string& dom, const std::string& id) {
    const std::string open = "<b id=\"" + id + "\">";
    const size_t at = dom.find(open);
    if (at == std::string::npos) return "(none)";
    return dom.substr(at + open.size(), dom.find('<', at + open.size()) - at - open.size());
}

TEST_F(DashboardInBrowser, ShowsTheStoredCountsAndTheChart) {
    const std::string dom = Chromium(Signed(), {"--dump-dom"});
    int64_t successes = 0, cached = 0, failures = 0;
    for (const auto& kind : m_expected.byKind) {
        if (kind.first == "success") successes = kind.second;
        else if (kind.first == "successlocal") cached = kind.second;
        else failures += kind.second;
    }
    EXPECT_EQ(Tile(dom, "sessions"), std::to_string(m_expected.sessionsAnswered)) << dom;
    EXPECT_EQ(Tile(dom, "sessions"), "6");
    EXPECT_EQ(Tile(dom, "success"), std::to_string(successes));
    EXPECT_EQ(Tile(dom, "successlocal"), std::to_string(cached));
    EXPECT_EQ(Tile(dom, "failures"), std::to_string(failures));
    EXPECT_EQ(Tile(dom, "rate"), "50.0%");
    EXPECT_EQ(Tile(dom, "runs"), std::to_string(m_expected.runs));
    EXPECT_EQ(Tile(dom, "runs"), "6") << "no process number: each session a run";
    EXPECT_NE(dom.find("<td>m2.example.com</td><td>0</td><td>2</td>"), std::string::npos) << dom;
    EXPECT_NE(dom.find("<td>win7</td><td>32</td><td>4</td><td>1</td><td>1</td>"), std::string::npos) << dom;

    const std::string png = m_folder / "dashboard.png";
    Chromium(Signed(), {"--screenshot=" + png});
    cairo_surface_t* surface = cairo_image_surface_create_from_png(png.c_str());
    ASSERT_EQ(cairo_surface_status(surface), CAIRO_STATUS_SUCCESS) << "no screenshot";
    const int width = cairo_image_surface_get_width(surface), height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    auto isBar = [&](int x, int y) {
        const uint32_t pixel = *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4);
        return ((pixel >> 16) & 0xFF) == 0x2e && ((pixel >> 8) & 0xFF) == 0x7d && (pixel & 0xFF) == 0x32;
    };
    // Bars: runs of bar-coloured columns; each bar's height is its column's count of bar pixels.
    std::vector<int> heights;
    bool inBar = false;
    for (int x = 0; x < width; ++x) {
        int column = 0;
        for (int y = 0; y < height; ++y) column += isBar(x, y);
        if (column > 0 && !inBar) heights.push_back(column);
        inBar = column > 0;
    }
    cairo_surface_destroy(surface);
    ASSERT_EQ(heights.size(), 2u) << "a bar for yesterday and one for today";
    // 25% and 100% of the chart's 200-pixel scale.
    EXPECT_NEAR(heights[0], 50, 2);
    EXPECT_NEAR(heights[1], 200, 2);
}

// The page a publisher reads: the table per release, the halted rollout's banner with its
// evidence, a line per mirror host of its failure share per day, errids with their meanings.
TEST_F(DashboardInBrowser, ShowsReleasesTheHaltedRolloutAndTheHostLines) {
    // The halt is read from the database by the server's first round.
    ASSERT_TRUE(WaitFor([&] {
        return HttpBody(m_port, std::string("GET /dashboard HTTP/1.1\r\nAuthorization: Bearer ") + kToken +
                                    "\r\nConnection: close\r\n\r\n")
                   .find("id=\"halted\"") != std::string::npos;
    }, 20000));
    const std::string dom = Chromium(Signed(), {"--dump-dom"});
    const size_t banner = dom.find("id=\"halted\"");
    ASSERT_NE(banner, std::string::npos) << dom;
    const std::string bannerText = dom.substr(banner, dom.find("</div>", banner) - banner);
    EXPECT_NE(bannerText.find("Rollout of 6.3.0 halted"), std::string::npos) << bannerText;
    EXPECT_NE(bannerText.find("30 of 60 runs failed (50.0%)"), std::string::npos) << bannerText;
    EXPECT_NE(bannerText.find("2 of 60 (3.3%)"), std::string::npos) << bannerText;
    ASSERT_EQ(m_expected.byRelease.size(), 1u);
    const auto& release = m_expected.byRelease[0];
    EXPECT_NE(dom.find("<tr><td>default</td><td>" + std::to_string(release.runs) + "</td><td>" +
                       std::to_string(release.succeeded) + "</td>"),
              std::string::npos)
        << dom;
    EXPECT_EQ(release.runs, 6);
    EXPECT_EQ(release.succeeded, 3);
    EXPECT_NE(dom.find("<td>urlerror</td><td>7</td><td>CURLE_COULDNT_CONNECT</td>"), std::string::npos) << dom;
    // m2 failed every transfer of both days (the top of the chart, y = 10); m1 none (the bottom, 170).
    auto points = [&](const std::string& host) {
        const size_t at = dom.find("data-host=\"" + host + "\" points=\"");
        if (at == std::string::npos) return std::string("(none)");
        const size_t start = dom.find("points=\"", at) + 8;
        return dom.substr(start, dom.find('"', start) - start);
    };
    const std::string m2 = points("m2.example.com"), m1 = points("m1.example.com");
    ASSERT_EQ(std::count(m2.begin(), m2.end(), ','), 2) << m2;
    EXPECT_NE(m2.find(",10 "), std::string::npos) << m2;
    EXPECT_EQ(m2.substr(m2.size() - 3), ",10") << m2;
    EXPECT_EQ(m1.substr(m1.size() - 4), ",170") << m1;
    EXPECT_NE(dom.find("id=\"releases-file\""), std::string::npos);
    // The CSV of the period, behind the same token.
    EXPECT_EQ(HttpStatus(m_port, "GET /dashboard/reports.csv?days=7 HTTP/1.1\r\nConnection: close\r\n\r\n"), 401);
    const std::string csv = HttpBody(m_port, std::string("GET /dashboard/reports.csv?days=7 HTTP/1.1\r\nAuthorization: Bearer ") +
                                                 kToken + "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 6) << "a header and the five reports: " << csv;
    EXPECT_NE(csv.find(",win10,64,urlerror,failed,urlerror,7,http://m2.example.com/s,m2.example.com,"), std::string::npos) << csv;
    const std::string runs = HttpBody(m_port, std::string("GET /dashboard/runs.csv?days=7 HTTP/1.1\r\nAuthorization: Bearer ") +
                                                  kToken + "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(std::count(runs.begin(), runs.end(), '\n'), 7) << "a header and the six runs: " << runs;
    EXPECT_NE(runs.find("t1,"), std::string::npos) << runs;
    EXPECT_NE(runs.find(",win10,64,default,,,succeeded\r\n"), std::string::npos) << runs;
}

TEST_F(DashboardInBrowser, WithoutTheTokenNothingIsShown) {
    const std::string url = "http://127.0.0.1:" + std::to_string(m_port) + "/dashboard";
    const std::string dom = Chromium(url, {"--dump-dom"});
    EXPECT_NE(dom.find("name=\"token\""), std::string::npos) << "the sign-in form: " << dom;
    EXPECT_EQ(dom.find("id=\"sessions\""), std::string::npos) << dom;
    EXPECT_EQ(HttpStatus(m_port, "GET /dashboard HTTP/1.1\r\nConnection: close\r\n\r\n"), 401);
    EXPECT_EQ(HttpStatus(m_port, "GET /dashboard HTTP/1.1\r\nAuthorization: Bearer nope-nope-nope-nope\r\nConnection: close\r\n\r\n"), 401);
    EXPECT_EQ(HttpStatus(m_port, std::string("GET /dashboard HTTP/1.1\r\nAuthorization: Bearer ") + kToken +
                                     "\r\nConnection: close\r\n\r\n"),
              200);
    const std::string wrong = "token=wrong";
    EXPECT_EQ(HttpStatus(m_port, "POST /dashboard/login HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                                 "Content-Length: " + std::to_string(wrong.size()) + "\r\nConnection: close\r\n\r\n" + wrong),
              401);
    EXPECT_EQ(ReadText(m_folder / "server.log").find(kToken), std::string::npos) << "the token is never logged";
}

}  // namespace
