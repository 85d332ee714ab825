// The controller test harness: real threads, real transfers, real installer processes.
#include "harness.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/test_seams.h"
#include "controller/endpoints.h"
#include "controller/report_queue.h"
#include "controller/success_watchdog.h"
#include "controller/worker.h"
#include "fake_installer/make_fake_installer.h"
#include "installer/md5.h"
#include "platform/platform.h"
#include "platform/posted_queue.h"
#include "support/temp_folder.h"

namespace harness {

// A missing record shows in the name only for config_error and server_error; the other outcomes
// read the same with or without one, so a test that cares must look at hasRecord. Any nonzero
// lParam of UWM_SHOW_MAIN gives "show 1".
std::string NameOf(const Posted& p) {
    switch (p.message) {
    case UWM_PROGRESS: return "progress";
    case UWM_CONFIG_ERROR: return p.hasRecord ? "config_error" : "config_error(null)";
    case UWM_VERIFY_ERROR: return "verify_error";
    case UWM_INSTALL_ERROR: return "install_error";
    case UWM_DOWNLOAD_SUCCESS: return "download_success";
    case UWM_LOCAL_SUCCESS: return "local_success";
    case UWM_EXIT_APP: return "exit_app";
    case UWM_URL_ERROR: return "url_error";
    case UWM_SERVER_ERROR: return p.hasRecord ? "server_error" : "server_error(null)";
    case UWM_FATAL_ERROR: return "fatal_error";
    case UWM_SHOW_MAIN: return p.lParam == 0 ? "show 0" : "show 1";
    default: return "message " + std::to_string(p.message);
    }
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string, just as an empty file does; FileExists tells the two apart.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// lstat does not follow links, so a dangling symbolic link counts as existing, and so does a
// directory.
bool FileExists(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

void ControllerTest::SetUp() {
    char pattern[] = "/tmp/stub-controller-XXXXXX";
    // mkdtemp writes the final name into the array itself, so the pattern must be writable and is
    // read only after the call.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string root = pattern;
    m_home = root + "/home";
    m_work = root + "/work";
    std::filesystem::create_directories(m_home);
    std::filesystem::create_directories(m_work);
    setenv("HOME", m_home.c_str(), 1);
    // A success arms the watchdog that ends the process; here it must not end the test program
    // (tests that want it set their own deadline).
    SetSuccessExitDeadlineForTesting(24u * 60u * 60u * 1000u);
    m_downloads = m_home + "/Downloads/";

    std::vector<std::string> urls;
    for (int i = 0; i < 3; ++i) {
        m_servers.push_back(std::make_unique<fixture::Server>());
        const int port = m_servers.back()->ListenHttp();
        ASSERT_GT(port, 0);
        m_ports.push_back(port);
        urls.push_back(EndpointUrl(i));
    }
    // The server list is global and outlives a test, so it is emptied first; otherwise entries of
    // the previous case would stay ahead of these three.
    g_servers.clear();
    SetServerUrlsForTesting(urls);
    AppendConfiguredServers();
    ASSERT_EQ(g_servers.size(), 3u);
    g_serverIndex = 0;
}

// Whether a notification's lParam is a record the receiver releases.
bool CarriesRecord(uint32_t message) {
    // A message not listed here is taken to carry a record, so its lParam is treated as a pointer
    // and deleted. A new message with a plain number in lParam must be added to this list.
    return message != UWM_PROGRESS && message != UWM_SHOW_MAIN && message != UWM_EXIT_APP &&
           message != UWM_BUTTON_PRESSED;
}

void ControllerTest::TearDown() {
    // Every thread the case started ends here, not in the next case or after main: an armed
    // watchdog is called off, and with the endpoints gone workers and reports fail at once.
    SetSuccessExitDeadlineForTesting(0);
    // Every report the test caused has gone out (or failed) before its endpoints go away.
    StopReportQueueForTesting();
    for (auto& server : m_servers) server->Stop();
    EXPECT_TRUE(platform::WaitForThreadsForTesting(60000)) << "a worker or report thread still runs";
    // What they posted meanwhile is nobody's; the next case starts with an empty queue.
    platform::PostedMessage msg;
    // Draining comes after the wait for the threads, since a running one could still post. No
    // handler sees these messages, so their records are freed here.
    while (platform::TakePosted(msg, 0)) {
        if (CarriesRecord(msg.message)) delete EventFromParam(msg.lParam);
    }
    std::error_code ignored;
    // The parent of m_home is the temporary root, so this removes the home and work folders
    // together. The error_code overload reports a failure without throwing.
    std::filesystem::remove_all(std::filesystem::path(m_home).parent_path(), ignored);
}

std::string ControllerTest::EndpointUrl(int i, const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_ports[static_cast<size_t>(i)]) + path;
}

std::string ControllerTest::Serve(int i, const fixture::Route& route) {
    Endpoint(i).AddRoute(route);
    return EndpointUrl(i, route.path);
}

// EXPECT is used because a gtest ASSERT cannot return from a function with a result; after a
// failure the digest is still computed and returned.
std::string ControllerTest::MakeInstaller(const std::string& path, unsigned runMs, const std::string& marker) {
    fake_installer::Options options;
    options.runMs = runMs;
    options.marker = marker;
    EXPECT_TRUE(fake_installer::Make(path, options));
    return FileMd5Hex(test_support::Wide(path));
}

void ControllerTest::StartRun(int32_t index) {
    if (index == 0) {
        StartDownload(m_view.Handle());
        return;
    }
    // A run that begins further down the list, as a fall-back restarts one.
    g_serverIndex = index;
    StartDownloadWorker(m_view.Handle());
}

// The log is never cleared between calls, so a condition already met by earlier notifications
// returns true without dispatching anything. The timeout covers the whole call, not each message:
// with 500 ms given and 480 used, the next wait is at most 20.
bool ControllerTest::RunUntil(const std::function<bool(const std::vector<Posted>&)>& done, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done(m_log)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        platform::PostedMessage msg;
        if (!platform::TakePosted(msg, static_cast<int>(left.count()))) return done(m_log);
        EXPECT_EQ(msg.window, m_view.Handle());
        Posted p;
        p.message = msg.message;
        p.lParam = msg.lParam;
        p.at = std::chrono::steady_clock::now();
        DownloadEvent* record = nullptr;
        if (CarriesRecord(msg.message)) {
            record = EventFromParam(msg.lParam);
            p.hasRecord = record != nullptr;
            // The copy is taken before a handler releases the original. Tests read this copy; the
            // logged lParam may point to freed memory by then.
            if (record) p.record = *record;
        }
        // Logging comes before the handler runs, while the condition is tested again only after
        // it, so a test that stops on a message also sees the handler's effects.
        m_log.push_back(p);
        // Hand the record on as the main window does; the handlers release it.
        switch (msg.message) {
        case UWM_CONFIG_ERROR:
        case UWM_VERIFY_ERROR:
        case UWM_INSTALL_ERROR:
        case UWM_URL_ERROR:
        case UWM_SERVER_ERROR:
            OnDownloadOutcome(m_view, msg.message, record);
            break;
        case UWM_DOWNLOAD_SUCCESS:
        case UWM_LOCAL_SUCCESS:
            OnDownloadSuccess(m_view, msg.message, record);
            break;
        default:
            // For messages without a record this is null and the delete does nothing; the
            // remaining ones, such as UWM_FATAL_ERROR, have their record freed here.
            delete record;
            break;
        }
    }
    return true;
}

void ControllerTest::RunFor(int ms) {
    RunUntil([](const std::vector<Posted>&) { return false; }, ms);
}

std::vector<std::string> ControllerTest::Sequence() const {
    std::vector<std::string> names;
    for (const Posted& p : m_log) {
        const std::string name = NameOf(p);
        // Only neighbours collapse: progress, progress, show 1, progress becomes progress, show 1,
        // progress.
        if (name == "progress" && !names.empty() && names.back() == "progress") continue;
        names.push_back(name);
    }
    return names;
}

std::vector<std::string> ControllerTest::ReportsAt(int i) const {
    std::vector<std::string> reports;
    for (const fixture::Request& r : m_servers[static_cast<size_t>(i)]->Requests()) {
        if (r.query.rfind("action=downloadapp", 0) != 0) continue;
        std::string q = r.query;
        const std::string suffix = "&v=1.6";
        // The size test keeps the unsigned subtraction from wrapping on short queries.
        // "action=downloadapp&v=1.6" has 24 characters and is cut to 18, leaving
        // "action=downloadapp".
        if (q.size() >= suffix.size() && q.compare(q.size() - suffix.size(), suffix.size(), suffix) == 0)
            q.resize(q.size() - suffix.size());
        reports.push_back(q);
    }
    return reports;
}

// Polls without dispatching, so notifications posted meanwhile stay queued for the next RunUntil.
// The count covers all reports since the servers started, not just new ones, and extra reports
// also satisfy it.
bool ControllerTest::WaitForReports(size_t count, int timeoutMs) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        size_t n = 0;
        for (int i = 0; i < 3; ++i) n += ReportsAt(i).size();
        if (n >= count) return true;
        platform::SleepMs(20);
    }
    return false;
}

}  // namespace harness
