// The report queue: delivery to the first endpoint that takes a report, against real loopback
// endpoints; the bounded threads of queued failure reports and the success report that never
// waits behind them; reports that fit what servers accept; the writer of the encoder's lines,
// which a full standard-output pipe must not turn into a frozen window.
#include "common/test_seams.h"
#include "controller/report_queue.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "controller/endpoints.h"
#include "controller/outcome.h"
#include "fixture_server/fixture_server.h"
#include "platform/platform.h"
#include "platform/posted_queue.h"
#include "protocol/base64.h"
#include "protocol/report.h"

namespace {

class ReportQueue : public testing::Test {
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
        // A queued success report arms the watchdog; here it must never end the test program.
        SetSuccessExitDeadlineForTesting(600000);
    }
    void TearDown() override {
        StopReportQueueForTesting();
        Drain();
        SetServerUrlsForTesting({});
        SetSuccessExitDeadlineForTesting(0);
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
    // Accepts the connection and never answers (a firewall that drops the answers).
    void Silent(const char* folder) {
        fixture::Route route = fixture::Route::Text(std::string("/") + folder + "/client.php", "ok");
        route.delayMs = 600000;
        m_server.AddRoute(route);
    }

    ReportRequest Request(int32_t code, const std::string& query) {
        ReportRequest request;
        request.code = code;
        request.window = &m_window;
        request.query = query;
        return request;
    }
    bool Run(int32_t code, const std::string& query) { return DeliverReport(Request(code, query)); }

    std::vector<std::string> Paths() const {
        std::vector<std::string> paths;
        for (const fixture::Request& r : m_server.Requests()) paths.push_back(r.path);
        return paths;
    }

    // Messages this window received so far (delivery posts before it returns).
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

TEST_F(ReportQueue, SuccessGoesOnUntilOneEndpointTakesItThenAsksToExit) {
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
        const std::string query = SuccessQuery("s1", "u&1", LongestServerUrl());

        EXPECT_TRUE(Run(c.code, query));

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

TEST_F(ReportQueue, ErrorStatusIsNotADeliveryAndTheNextEndpointIsTried) {
    for (int status : {400, 404, 500, 503}) {
        SCOPED_TRACE(status);
        m_server.ClearRoutes();
        m_server.ClearRequests();
        Drain();
        fixture::Route error = fixture::Route::Text("/a/client.php", "<html>error</html>", "text/html");
        error.status = status;
        m_server.AddRoute(error);
        Answer("b");
        SetServerUrlsForTesting({Endpoint("a"), Endpoint("b"), Endpoint("b")});

        EXPECT_TRUE(Run(static_cast<int32_t>(UWM_DOWNLOAD_SUCCESS), SuccessQuery("s", "u", LongestServerUrl())));

        EXPECT_EQ(Paths(), (std::vector<std::string>{"/a/client.php", "/b/client.php"}));
        EXPECT_EQ(Posted().size(), 1u);
    }
}

TEST_F(ReportQueue, FailureReportIsDeliveredOnceAndPostsNothing) {
    Answer("a");
    Answer("b");
    SetServerUrlsForTesting({m_refusedUrl, Endpoint("a"), Endpoint("b")});
    // Whatever endpoint the worker is on, reports start from the first.
    g_serverIndex = 2;

    EXPECT_TRUE(Run(static_cast<int32_t>(UWM_CONFIG_ERROR), JsonErrorQuery("s1", "", LongestServerUrl())));

    const std::vector<fixture::Request> requests = m_server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/a/client.php");
    EXPECT_EQ(requests[0].query, "action=downloadapp&res=failed&reason=jsonerror&sessionid=s1&url=&v=1.6");
    EXPECT_TRUE(Posted().empty());
    g_serverIndex = 0;
}

TEST_F(ReportQueue, SuccessThatNoEndpointTakesPostsNothing) {
    Drop("a");
    Drop("b");
    SetServerUrlsForTesting({m_refusedUrl, Endpoint("a"), Endpoint("b")});

    EXPECT_FALSE(Run(static_cast<int32_t>(UWM_DOWNLOAD_SUCCESS), SuccessQuery("s", "u", LongestServerUrl())));

    EXPECT_EQ(Paths(), (std::vector<std::string>{"/a/client.php", "/b/client.php"}));
    EXPECT_TRUE(Posted().empty());
}

// A first endpoint that accepts and never answers holds a report for one bounded attempt only:
// the success still reaches the next endpoint, which is what ends the process.
TEST_F(ReportQueue, SilentEndpointGivesWayToTheNext) {
    Silent("a");
    Answer("b");
    SetServerUrlsForTesting({Endpoint("a"), Endpoint("b"), Endpoint("b")});

    QueueReport(Request(static_cast<int32_t>(UWM_DOWNLOAD_SUCCESS), SuccessQuery("s", "u", LongestServerUrl())));

    platform::PostedMessage message;
    ASSERT_TRUE(platform::TakePosted(message, 60000));
    EXPECT_EQ(message.message, static_cast<uint32_t>(UWM_EXIT_APP));
    EXPECT_EQ(Paths(), (std::vector<std::string>{"/a/client.php", "/b/client.php"}));
}

class NullView : public OutcomeView {
public:
    void SetStatusText(const std::wstring&) override {}
    void ResetProgress() override {}
    platform::Window Handle() const override { return const_cast<NullView*>(this); }
};


const Base64Encoder g_encoder;

// Arrival times at a server, for how many requests were under way at once.
struct Arrivals {
    std::mutex lock;
    std::vector<std::chrono::steady_clock::time_point> at;
    static void Record(const fixture::Request&, void* context) {
        auto* self = static_cast<Arrivals*>(context);
        std::lock_guard<std::mutex> guard(self->lock);
        self->at.push_back(std::chrono::steady_clock::now());
    }
};

// Many failure reports at once go out from a bounded number of threads, each report once. Each
// answer takes 300 ms, so one thread cannot start two requests within 250 ms: the most requests
// arriving within 250 ms of each other is the number of threads sending.
TEST_F(ReportQueue, QueuedFailureReportsGoOutOnceEachFromBoundedThreads) {
    fixture::Route slow = fixture::Route::Text("/a/client.php", "ok");
    slow.delayMs = 300;
    m_server.AddRoute(slow);
    Arrivals arrivals;
    m_server.SetObserver(&Arrivals::Record, &arrivals);
    SetServerUrlsForTesting({m_refusedUrl, Endpoint("a"), Endpoint("a")});

    constexpr int kReports = 40;
    for (int i = 0; i < kReports; ++i) {
        QueueReport(
            Request(static_cast<int32_t>(UWM_URL_ERROR), UrlErrorQuery(7, "s" + std::to_string(i), "u", "", g_encoder, LongestServerUrl())));
    }
    StopReportQueueForTesting();
    m_server.SetObserver(nullptr, nullptr);

    std::vector<int> times(kReports, 0);
    for (const fixture::Request& r : m_server.Requests()) {
        const size_t at = r.query.find("&sessionid=s");
        ASSERT_NE(at, std::string::npos) << r.query;
        const int i = std::stoi(r.query.substr(at + 12));
        ASSERT_TRUE(i >= 0 && i < kReports) << r.query;
        ++times[static_cast<size_t>(i)];
    }
    EXPECT_EQ(times, std::vector<int>(kReports, 1)) << "each report reached the endpoint once";
    size_t most = 0;
    for (size_t i = 0; i < arrivals.at.size(); ++i) {
        size_t within = 0;
        for (size_t j = i; j < arrivals.at.size() && arrivals.at[j] - arrivals.at[i] < std::chrono::milliseconds(250); ++j) {
            ++within;
        }
        most = std::max(most, within);
    }
    EXPECT_LE(most, static_cast<size_t>(kFailureReportThreads)) << "no more threads than the bound";
    EXPECT_GE(most, 2u) << "more than one thread sends";
    EXPECT_TRUE(Posted().empty());
}

// The first endpoint holds every attempt for its full time, and more failure reports are queued
// than threads send them: the success report queued last goes to the first endpoint while all of
// them are still held there, reaches the second, and asks to end only once every failure report
// has been delivered too, each once.
TEST_F(ReportQueue, SuccessNeverWaitsBehindFailureReports) {
    Silent("a");
    Answer("b");
    SetServerUrlsForTesting({Endpoint("a"), Endpoint("b"), Endpoint("b")});

    constexpr int kFailures = kFailureReportThreads + 2;
    for (int i = 0; i < kFailures; ++i) {
        QueueReport(Request(static_cast<int32_t>(UWM_URL_ERROR),
                            UrlErrorQuery(7, "f" + std::to_string(i), "u", "", g_encoder, LongestServerUrl())));
    }
    QueueReport(Request(static_cast<int32_t>(UWM_DOWNLOAD_SUCCESS), SuccessQuery("ok", "u", LongestServerUrl())));

    platform::PostedMessage message;
    ASSERT_TRUE(platform::TakePosted(message, 120000));
    EXPECT_EQ(message.message, static_cast<uint32_t>(UWM_EXIT_APP));
    const std::vector<fixture::Request> requests = m_server.Requests();
    auto isSuccess = [](const fixture::Request& r) { return r.query.find("res=success") != std::string::npos; };
    size_t successAtA = requests.size(), firstAtB = requests.size();
    std::vector<std::string> deliveredFailures;
    for (size_t i = 0; i < requests.size(); ++i) {
        if (requests[i].path == "/a/client.php" && isSuccess(requests[i])) successAtA = std::min(successAtA, i);
        if (requests[i].path == "/b/client.php") {
            firstAtB = std::min(firstAtB, i);
            if (!isSuccess(requests[i])) deliveredFailures.push_back(requests[i].query.substr(0, requests[i].query.find("&url")));
        }
    }
    ASSERT_LT(successAtA, requests.size()) << "the success report went to the first endpoint";
    EXPECT_LT(successAtA, firstAtB) << "it went there while every failure report before it was still held";
    EXPECT_EQ(firstAtB, static_cast<size_t>(kFailureReportThreads) + 1) << "as many failure reports at once as threads";
    std::sort(deliveredFailures.begin(), deliveredFailures.end());
    std::vector<std::string> expected;
    for (int i = 0; i < kFailures; ++i) {
        expected.push_back("action=downloadapp&res=failed&reason=urlerror&errid=7&sessionid=f" + std::to_string(i));
    }
    EXPECT_EQ(deliveredFailures, expected) << "every failure report delivered once before the end";
    EXPECT_EQ(requests.size(), 2u * (kFailures + 1)) << "each report tried the first endpoint and then the second, once";
    EXPECT_FALSE(platform::TakePosted(message, 0)) << "one request to end";
}

// Endpoints that refuse a request target over 8,000 bytes with 414, as servers with the usual
// limit do: reports with a long error text, url or path still reach the first of them, each with
// the start of what it carries.
TEST_F(ReportQueue, OverlongReportsStillReachAServerWithTheUsualLimit) {
    for (const char* folder : {"a", "b", "c"}) {
        fixture::Route limited = fixture::Route::Text(std::string("/") + folder + "/client.php", "ok");
        limited.maxTargetBytes = 8000;
        m_server.AddRoute(limited);
    }
    SetServerUrlsForTesting({Endpoint("a"), Endpoint("b"), Endpoint("c")});
    // A chain of long redirects ending in "too many redirects" gives a text like this one.
    std::string redirects;
    for (int i = 0; i < 50; ++i) {
        redirects += "Issue another request to this URL: 'http://mirror.example/" + std::string(220, 'r') + "/" +
                     std::to_string(i) + "'\n";
    }
    redirects += "Maximum (50) redirects followed\n";
    const std::string longUrl = "http://mirror.example/" + std::string(12000, 'u') + ".exe";
    const std::string longPath = "1024|0123456789abcdef0123456789abcdef|/home/u/" + std::string(12000, 'p');
    struct Case {
        const char* name;
        uint32_t message;
        DownloadEvent event;
        std::string prefix;
    } cases[] = {
        {"urlerror after a redirect chain", UWM_URL_ERROR, {"s1", "http://h/a.exe", "", redirects, 47},
         "action=downloadapp&res=failed&reason=urlerror&errid=47&sessionid=s1&url=http%3A%2F%2Fh%2Fa.exe&errmsg=" +
             PercentEncode(g_encoder.Encode(redirects.substr(0, 300)))},
        {"md5error of a long path", UWM_VERIFY_ERROR, {"s1", "http://h/a.exe", longPath, "", 0},
         "action=downloadapp&res=failed&reason=md5error&errid=0&errmsg=1024%7C0123456789abcdef0123456789abcdef%7C"
         "%2Fhome%2Fu%2Fppp"},
        {"success of a long url", UWM_DOWNLOAD_SUCCESS, {"s1", longUrl, "", "", 0},
         "action=downloadapp&res=success&sessionid=s1&url=http%3A%2F%2Fmirror.example%2Fuuu"},
    };
    NullView view;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_server.ClearRequests();
        if (c.message == UWM_DOWNLOAD_SUCCESS) {
            OnDownloadSuccess(view, c.message, new DownloadEvent(c.event));
        } else {
            OnDownloadOutcome(view, c.message, new DownloadEvent(c.event));
        }
        StopReportQueueForTesting();

        const std::vector<fixture::Request> requests = m_server.Requests();
        ASSERT_EQ(requests.size(), 1u) << "the first endpoint took it";
        EXPECT_EQ(requests[0].path, "/a/client.php");
        EXPECT_EQ(requests[0].query.rfind(c.prefix, 0), 0u) << requests[0].query.substr(0, 200);
        EXPECT_LE((Endpoint("a") + "?" + requests[0].query).size(), kMaxReportTargetBytes);
        Drain();
    }
}

// Standard output is a pipe that nobody reads and that is already full: urlerror after urlerror
// is handled without waiting on it, and every line comes out once the pipe is read again.
TEST_F(ReportQueue, FullOutputPipeHoldsUpNeitherTheWindowNorItsLines) {
    SetServerUrlsForTesting({m_refusedUrl, m_refusedUrl, m_refusedUrl});
    std::fflush(stdout);
    int pipeEnds[2];
    ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
    const int savedStdout = dup(1);
    ASSERT_GE(savedStdout, 0);
    ASSERT_EQ(dup2(pipeEnds[1], 1), 1);
    // Fill the pipe to the brim, then make writes to it block again.
    fcntl(pipeEnds[1], F_SETFL, O_NONBLOCK);
    const std::string filler(4096, 'f');
    size_t filled = 0;
    for (;;) {
        const ssize_t n = write(pipeEnds[1], filler.data(), filler.size());
        if (n <= 0) break;
        filled += static_cast<size_t>(n);
    }
    fcntl(pipeEnds[1], F_SETFL, 0);

    constexpr int kErrors = 200;
    std::mutex lock;
    std::condition_variable changed;
    bool handled = false;
    NullView view;
    std::thread window([&] {
        for (int i = 0; i < kErrors; ++i) {
            OnDownloadOutcome(view, UWM_URL_ERROR, new DownloadEvent{"s", "u", "", "text", 7});
        }
        // What the process's end does must not wait for the stuck writer either (given the time
        // to get stuck).
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::fflush(stdout);
        std::lock_guard<std::mutex> guard(lock);
        handled = true;
        changed.notify_all();
    });
    bool inTime;
    {
        std::unique_lock<std::mutex> guard(lock);
        inTime = changed.wait_for(guard, std::chrono::seconds(60), [&] { return handled; });
    }

    // Read the pipe again: everything queued comes out, and the writer can be stopped.
    std::string out;
    std::thread reader([&] {
        char buffer[65536];
        ssize_t n;
        while ((n = read(pipeEnds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
    });
    window.join();
    StopReportQueueForTesting();
    std::fflush(stdout);
    dup2(savedStdout, 1);
    close(savedStdout);
    close(pipeEnds[1]);
    reader.join();
    close(pipeEnds[0]);

    // Checked only now: the test's own messages go to standard output too.
    EXPECT_TRUE(inTime) << "the window's thread waited on the full pipe";
    ASSERT_GE(out.size(), filled);
    const std::string lines = out.substr(filled);
    size_t firsts = 0, lasts = 0;
    for (size_t at = 0; (at = lines.find("0 : A\n", at)) != std::string::npos; ++at) {
        if (at == 0 || lines[at - 1] == '\n') ++firsts;
    }
    for (size_t at = 0; (at = lines.find("63 : /\n", at)) != std::string::npos; ++at) ++lasts;
    EXPECT_EQ(firsts, static_cast<size_t>(kErrors));
    EXPECT_EQ(lasts, static_cast<size_t>(kErrors));
}

// Standard output is a pipe whose reader has gone: the lines are dropped and the process lives on
// (the signal such a write raises would end it).
TEST_F(ReportQueue, OutputPipeWithoutReaderEndsNothing) {
    SetServerUrlsForTesting({m_refusedUrl, m_refusedUrl, m_refusedUrl});
    std::fflush(stdout);
    int pipeEnds[2];
    ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
    close(pipeEnds[0]);
    const int savedStdout = dup(1);
    ASSERT_GE(savedStdout, 0);
    ASSERT_EQ(dup2(pipeEnds[1], 1), 1);
    close(pipeEnds[1]);

    // The fixture server ignores the signal for the whole test process; the program does not.
    const auto previous = signal(SIGPIPE, SIG_DFL);
    NullView view;
    OnDownloadOutcome(view, UWM_URL_ERROR, new DownloadEvent{"s", "u", "", "text", 7});
    StopReportQueueForTesting();
    signal(SIGPIPE, previous);

    dup2(savedStdout, 1);
    close(savedStdout);
    // Reaching this line is the check: the signal would have ended the test program.
}

}  // namespace
