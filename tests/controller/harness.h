// Test harness of the controller: three loopback configuration endpoints, a private
// profile folder, and a main loop that records every posted notification and hands the
// outcomes to the real handlers, as the main window does.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "controller/outcome.h"
#include "fixture_server/fixture_server.h"

namespace harness {

// A notification as the main thread received it, with a copy of its record.
struct Posted {
    uint32_t message = 0;
    intptr_t lParam = 0;
    bool hasRecord = false;
    DownloadEvent record;
    std::chrono::steady_clock::time_point at;
};

// Short names for sequence assertions: "progress", "show 0", "url_error", ...
std::string NameOf(const Posted& posted);

class RecordingView : public OutcomeView {
public:
    void SetStatusText(const std::wstring& text) override { statuses.push_back(text); }
    void ResetProgress() override { ++resets; }
    platform::Window Handle() const override { return const_cast<RecordingView*>(this); }

    std::vector<std::wstring> statuses;
    int resets = 0;
};

class ControllerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // URL of a path on endpoint server i (0..2).
    std::string EndpointUrl(int i, const std::string& path = "/client.php") const;
    fixture::Server& Endpoint(int i) { return *m_servers[static_cast<size_t>(i)]; }
    // Serves `route` on endpoint i and returns its full URL.
    std::string Serve(int i, const fixture::Route& route);

    // Writes a fake installer (outside the Downloads folder) and returns its digest.
    std::string MakeInstaller(const std::string& path, unsigned runMs, const std::string& marker);

    // Starts a run as the main window's initialisation does, from endpoint `index`.
    void StartRun(int32_t index = 0);
    // Dispatches posted notifications until `done` holds for the log, or timeoutMs passes.
    // True when `done` held.
    bool RunUntil(const std::function<bool(const std::vector<Posted>&)>& done, int timeoutMs);
    // Dispatches for exactly `ms` milliseconds.
    void RunFor(int ms);
    // Names of the log, progress notifications collapsed into one "progress" per run of them.
    std::vector<std::string> Sequence() const;
    // Report queries (without "&v=1.6") that endpoint i received.
    std::vector<std::string> ReportsAt(int i) const;
    // True once the endpoints together have received `count` reports.
    bool WaitForReports(size_t count, int timeoutMs) const;

    static bool Ends(const std::vector<Posted>& log, uint32_t message) {
        return !log.empty() && log.back().message == message;
    }

    std::string m_home;
    std::string m_downloads;  // with trailing separator
    std::string m_work;       // scratch folder outside the profile
    RecordingView m_view;
    std::vector<Posted> m_log;
    std::vector<std::unique_ptr<fixture::Server>> m_servers;
    std::vector<int> m_ports;
};

std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);

}  // namespace harness
