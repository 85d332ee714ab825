// The report queue: delivery to the first endpoint that takes a report, against real loopback
// endpoints; the order and the single thread of queued reports; the writer of the encoder's
// lines, which a full standard-output pipe must not turn into a frozen window.
#include "common/test_seams.h"
#include "controller/report_queue.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "controller/outcome.h"
#include "fixture_server/fixture_server.h"
#include "platform/platform.h"
#include "platform/posted_queue.h"
#include "protocol/config.h"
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
    }
    void TearDown() override {
        StopReportQueueForTesting();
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
        const std::string query = SuccessQuery("s1", "u&1");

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

        EXPECT_TRUE(Run(static_cast<int32_t>(UWM_DOWNLOAD_SUCCESS), SuccessQuery("s", "u")));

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

    EXPECT_TRUE(Run(static_cast<int32_t>(UWM_CONFIG_ERROR), JsonErrorQuery("s1", "")));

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

    EXPECT_FALSE(Run(static_cast<int32_t>(UWM_DOWNLOAD_SUCCESS), SuccessQuery("s", "u")));

    EXPECT_EQ(Paths(), (std::vector<std::string>{"/a/client.php", "/b/client.php"}));
    EXPECT_TRUE(Posted().empty());
}

// A first endpoint that accepts and never answers holds a report for one bounded attempt only:
// the success still reaches the next endpoint, which is what ends the process.
TEST_F(ReportQueue, SilentEndpointGivesWayToTheNext) {
    fixture::Route silent = fixture::Route::Text("/a/client.php", "ok");
    silent.delayMs = 600000;
    m_server.AddRoute(silent);
    Answer("b");
    SetServerUrlsForTesting({Endpoint("a"), Endpoint("b"), Endpoint("b")});

    QueueReport(Request(static_cast<int32_t>(UWM_DOWNLOAD_SUCCESS), SuccessQuery("s", "u")));

    platform::PostedMessage message;
    ASSERT_TRUE(platform::TakePosted(message, 60000));
    EXPECT_EQ(message.message, static_cast<uint32_t>(UWM_EXIT_APP));
    EXPECT_EQ(Paths(), (std::vector<std::string>{"/a/client.php", "/b/client.php"}));
}

size_t ThreadCount() {
    size_t count = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

// Many reports at once go out one after another, in the order queued, from one thread.
TEST_F(ReportQueue, QueuedReportsGoOutInOrderFromOneThread) {
    fixture::Route slow = fixture::Route::Text("/a/client.php", "ok");
    slow.delayMs = 20;
    m_server.AddRoute(slow);
    SetServerUrlsForTesting({m_refusedUrl, Endpoint("a"), Endpoint("a")});
    const size_t before = ThreadCount();

    constexpr int kReports = 60;
    for (int i = 0; i < kReports; ++i) {
        QueueReport(Request(static_cast<int32_t>(UWM_URL_ERROR), UrlErrorQuery(7, "s" + std::to_string(i), "u", "")));
    }
    EXPECT_LE(ThreadCount(), before + 1) << "one thread for all the reports";
    StopReportQueueForTesting();

    const std::vector<fixture::Request> requests = m_server.Requests();
    ASSERT_EQ(requests.size(), static_cast<size_t>(kReports));
    for (int i = 0; i < kReports; ++i) {
        EXPECT_NE(requests[static_cast<size_t>(i)].query.find("&sessionid=s" + std::to_string(i) + "&"),
                  std::string::npos)
            << i;
    }
    EXPECT_TRUE(Posted().empty());
}

class NullView : public OutcomeView {
public:
    void SetStatusText(const std::wstring&) override {}
    void ResetProgress() override {}
    platform::Window Handle() const override { return const_cast<NullView*>(this); }
};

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
