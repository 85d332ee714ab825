// The outcome handlers on their own: texts, bar resets, reports as the endpoints receive
// them, the fall-back index, and the end of a process whose success report is lost.
#include <gtest/gtest.h>

#include <cstdlib>

#include "common/test_seams.h"
#include "controller/endpoints.h"
#include "controller/success_watchdog.h"
#include "harness.h"
#include "platform/platform.h"
#include "platform/posted_queue.h"

using harness::ControllerTest;
using Strings = std::vector<std::string>;
using Texts = std::vector<std::wstring>;

namespace {

// Builds a heap record with its fields in the order of DownloadEvent. The tests pass the pointer
// to one handler call and neither delete nor read it afterwards.
DownloadEvent* Event(std::string sessionId, std::string url, std::string detail, std::string message, int32_t code) {
    return new DownloadEvent{std::move(sessionId), std::move(url), std::move(detail), std::move(message), code};
}

class OutcomeTest : public ControllerTest {};

}  // namespace

TEST_F(OutcomeTest, NullRecordsReadAsEmpty) {
    struct Case {
        const char* name;
        uint32_t message;
        Texts statuses;
        // Expected number of ResetProgress calls. The url and server errors leave the bar alone;
        // the config, verify and install errors reset it once.
        int resets;
        Strings reports;
    };
    // A null record still gives complete reports: texts are empty and errid is 0. The expected
    // strings lack the "&v=1.6" that the raw queries in the next test end with, so they are
    // compared through ReportsAt.
    const std::vector<Case> cases = {
        {"url error", UWM_URL_ERROR, {kStatusRetrying}, 0,
         {"action=downloadapp&res=failed&reason=urlerror&errid=0&sessionid=&url=&errmsg="}},
        {"config error", UWM_CONFIG_ERROR, {kStatusRetrying}, 1,
         {"action=downloadapp&res=failed&reason=jsonerror&sessionid=&url="}},
        {"verify error", UWM_VERIFY_ERROR, {kStatusVerifyFailed}, 1,
         {"action=downloadapp&res=failed&reason=md5error&errid=0&errmsg=&sessionid=&url="}},
        {"install error", UWM_INSTALL_ERROR, {kStatusInstallFailed}, 1,
         {"action=downloadapp&res=failed&reason=installerror&sessionid=&url="}},
        {"server error", UWM_SERVER_ERROR, {kStatusRetrying}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh view and an empty request list make the counts below belong to this case alone.
        m_view = harness::RecordingView{};
        Endpoint(0).ClearRequests();
        // Index 0 of 3: a config or server error moves on and starts a run against endpoint 1,
        // which answers nothing useful; its notification is not dispatched here.
        g_serverIndex = 0;
        EXPECT_EQ(OnDownloadOutcome(m_view, c.message, nullptr), 0);
        // The report arrives from another thread, so the queries may be compared only after the
        // request has reached the server.
        if (!c.reports.empty()) {
            ASSERT_TRUE(Endpoint(0).WaitForRequests(c.reports.size(), 5000));
        }
        EXPECT_EQ(m_view.statuses, c.statuses);
        EXPECT_EQ(m_view.resets, c.resets);
        EXPECT_EQ(ReportsAt(0), c.reports);
        // Config and server errors end a run, so the index goes from 0 to 1. After the other three
        // it must stay at 0.
        const bool movesOn = c.message == UWM_CONFIG_ERROR || c.message == UWM_SERVER_ERROR;
        EXPECT_EQ(g_serverIndex, movesOn ? 1 : 0);
        // That run and the report end before the next case sets the index again (the report
        // queue's thread with them: it would otherwise wait for the next report).
        StopReportQueueForTesting();
        ASSERT_TRUE(platform::WaitForThreadsForTesting(20000));
    }
}

TEST_F(OutcomeTest, ReportQueriesAsTheEndpointReceivesThem) {
    struct Case {
        const char* name;
        uint32_t message;
        DownloadEvent* event;
        std::string query;
    };
    // The urlerror text is sent as Base64 ("abc" becomes "YWJj"), while the md5error detail is
    // percent-encoded only, so "|" becomes %7C, "/" becomes %2F and a space %20. Escaping "&" and
    // "=" in the session id keeps "s&res=success" a single value. The records are created with the
    // table, and each is handed over once, by its own case.
    const std::vector<Case> cases = {
        {"urlerror of the documented example", UWM_URL_ERROR, Event("s1", "u1", "", "abc", 6),
         "action=downloadapp&res=failed&reason=urlerror&errid=6&sessionid=s1&url=u1&errmsg=YWJj"},
        {"md5error keeps its detail readable after decoding", UWM_VERIFY_ERROR,
         Event("s2", "http://h/a b", "1048576|0123|/home/a b/Pelkyn_Setup.exe", "", 0),
         "action=downloadapp&res=failed&reason=md5error&errid=0&errmsg=1048576%7C0123%7C%2Fhome%2Fa%20b%2F"
         "Pelkyn_Setup.exe&sessionid=s2&url=http%3A%2F%2Fh%2Fa%20b"},
        {"a value cannot add keys", UWM_INSTALL_ERROR, Event("s&res=success", "u=1", "", "", 0),
         "action=downloadapp&res=failed&reason=installerror&sessionid=s%26res%3Dsuccess&url=u%3D1"},
        {"negative error codes keep their sign", UWM_URL_ERROR, Event("", "", "", "", -5),
         "action=downloadapp&res=failed&reason=urlerror&errid=-5&sessionid=&url=&errmsg="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Endpoint(0).ClearRequests();
        OnDownloadOutcome(m_view, c.message, c.event);
        ASSERT_TRUE(Endpoint(0).WaitForRequests(1, 5000));
        const auto requests = Endpoint(0).Requests();
        // The wait returns once a request is there; this checks that there is exactly one, so that
        // requests[0] is the report of this case.
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].path, "/client.php");
        EXPECT_EQ(requests[0].query, c.query + "&v=1.6");
    }
}

TEST_F(OutcomeTest, SuccessReportRefusedByFirstEndpointIsDeliveredToSecond) {
    fixture::Route refuse = fixture::Route::Text("/client.php", "");
    // The request is still recorded before the connection is dropped, which is why endpoint 0
    // counts one request below although it answered nothing.
    refuse.dropConnection = true;
    Endpoint(0).AddRoute(refuse);
    Endpoint(1).AddRoute(fixture::Route::Text("/client.php", "ok"));
    Endpoint(2).AddRoute(fixture::Route::Text("/client.php", "ok"));
    // The success report arms a watchdog that ends the process. A minute is well beyond the 10
    // seconds waited below, so it cannot end the test program first.
    SetSuccessExitDeadlineForTesting(60000);

    OnDownloadSuccess(m_view, UWM_DOWNLOAD_SUCCESS, Event("s1", "http://x/y", "", "", 0));
    // The exit request is posted after a delivery, so once it is in the log the request counts of
    // the endpoints are final for this report.
    ASSERT_TRUE(RunUntil([](auto& log) { return ControllerTest::Ends(log, UWM_EXIT_APP); }, 10000));

    const Strings expected = {"action=downloadapp&res=success&sessionid=s1&url=http%3A%2F%2Fx%2Fy"};
    EXPECT_EQ(Endpoint(0).RequestCount(), 1u);
    EXPECT_EQ(ReportsAt(1), expected);
    EXPECT_EQ(Endpoint(2).RequestCount(), 0u);
    EXPECT_TRUE(m_view.statuses.empty()) << "nothing visible changes on success";
}

TEST_F(OutcomeTest, FailureReportsNeverEndTheProcess) {
    OnDownloadOutcome(m_view, UWM_INSTALL_ERROR, Event("s", "u", "", "", 0));
    ASSERT_TRUE(Endpoint(0).WaitForRequests(1, 5000));
    // Dispatches messages for half a second after the report has arrived, so that an exit request
    // posted by mistake would show up in the log.
    RunFor(500);
    EXPECT_TRUE(m_log.empty());
}

// With no endpoint taking the success report nothing is posted, and the watchdog ends the
// hidden process with exit code 0.
TEST_F(OutcomeTest, LostSuccessReportStillEndsTheProcess) {
    // The "threadsafe" style runs the test again in a fresh process instead of only forking. The
    // fixture has servers with threads of their own, and a plain fork would copy just the calling
    // thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The three ways to end have different exit codes: 0 from the watchdog, 2 if a message was
    // posted, 1 if nothing happened within 10 seconds. The deadline of 1.5 seconds lies well
    // inside that wait, so the watchdog gets its turn before the fall-through to 1.
    EXPECT_EXIT(
        {
            SetServerUrlsForTesting({"http://127.0.0.1:1/client.php", "http://127.0.0.1:1/client.php",
                                     "http://127.0.0.1:1/client.php"});
            SetSuccessExitDeadlineForTesting(1500);
            OnDownloadSuccess(m_view, UWM_LOCAL_SUCCESS, Event("s", "", "", "", 0));
            platform::PostedMessage msg;
            if (platform::TakePosted(msg, 10000)) std::_Exit(2);  // something was posted
            std::_Exit(1);                                       // nothing ended the process
        },
        ::testing::ExitedWithCode(0), "");
}
