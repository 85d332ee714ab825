// The real stub (the Linux program built with loopback endpoints) against stub-server: the
// configuration answers it gets, and the rows its reports leave, checked one by one.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "fake_installer/make_fake_installer.h"
#include "fixture_server/fixture_server.h"
#include "installer/md5.h"
#include "releases/format.h"
#include "store/store.h"
#include "support/child_process.h"
#include "support/text_file.h"
#include "support/wait_for.h"
#include "support/wine_prefix.h"

namespace fs = std::filesystem;

namespace {

using test_support::ReadText;
using test_support::WaitFor;

class StubAgainstServer : public ::testing::Test {
protected:
    // The stand-in installer's program, and how a host path is named to the stub that starts it.
    virtual std::string FakeInstallerProgram() const { return fake_installer::ProgramPath(); }
    virtual std::string ProgramPath(const std::string& hostPath) const { return hostPath; }

    void SetUp() override {
        m_root = (fs::temp_directory_path() / ("stub-e2e-" + std::to_string(getpid()))).string();
        fs::remove_all(m_root);
        // A home under a folder named "home", as on a Linux machine: its name must not reach a row.
        m_home = m_root + "/home/e2e-user";
        fs::create_directories(m_home);
        m_database = "sqlite:" + m_root + "/reports.db";
        const int port = m_files.ListenHttp();
        ASSERT_GT(port, 0);
        m_filesBase = "http://127.0.0.1:" + std::to_string(port);
        m_installer = m_root + "/installer.bin";
        fake_installer::Options options;
        options.runMs = 100;
        options.marker = ProgramPath(m_root + "/installer-ran");
        ASSERT_TRUE(fake_installer::MakeFrom(FakeInstallerProgram(), m_installer, options));
        m_files.AddRoute(fixture::Route::File("/files/setup.exe", m_installer));
    }
    void TearDown() override {
        m_stub.reset();
        m_server.reset();
        m_files.Stop();
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }

    void StartServer(const std::string& releases, const std::vector<std::string>& listen) {
        std::ofstream(m_root + "/releases.json") << releases;
        // The fixture mirrors fail on purpose in some cases; no check holds them out here.
        std::vector<std::string> argv = {STUB_SERVER_PROGRAM, "--no-mirror-checks", "--releases", m_root + "/releases.json",
                                         "--database", m_database};
        argv.insert(argv.end(), listen.begin(), listen.end());
        m_server = std::make_unique<child::Process>(argv, std::vector<std::string>{}, m_root + "/server.log");
        ASSERT_TRUE(m_server->Started());
        const size_t listeners = std::count(listen.begin(), listen.end(), "--listen") +
                                 std::count(listen.begin(), listen.end(), "--listen-http");
        ASSERT_TRUE(WaitFor([&] {
            const std::string log = ReadText(m_root + "/server.log");
            size_t found = 0;
            for (size_t at = log.find("listening on"); at != std::string::npos; at = log.find("listening on", at + 1))
                ++found;
            return found == listeners;
        }, 10000)) << ReadText(m_root + "/server.log");
    }
    void StartStub() { StartStub({STUB_E2E_PROGRAM}, {"HOME=" + m_home}); }
    void StartStub(const std::vector<std::string>& command, const std::vector<std::string>& environment) {
        m_stub = std::make_unique<child::Process>(command, environment, m_root + "/stub.log");
        ASSERT_TRUE(m_stub->Started());
    }
    // Stops the server (SIGTERM: everything received is stored) and reads every row.
    std::vector<store::StoredReport> StopAndReadRows(store::Summary* summary = nullptr) {
        ::kill(m_server->Pid(), SIGTERM);
        EXPECT_TRUE(m_server->Wait(20000));
        EXPECT_EQ(m_server->ExitCode(), 0);
        std::string error;
        auto s = store::OpenStore(m_database, error);
        EXPECT_TRUE(s) << error;
        std::vector<store::StoredReport> rows;
        if (!s) return rows;
        EXPECT_TRUE(s->Reports(store::Period{}, 100, rows, error)) << error;
        if (summary != nullptr) {
            EXPECT_TRUE(s->Summarize(store::Period{}, *summary, error)) << error;
        }
        return rows;
    }
    std::string Logs() { return "stub:\n" + ReadText(m_root + "/stub.log") + "server:\n" + ReadText(m_root + "/server.log"); }

    std::string m_root, m_home, m_database, m_filesBase, m_installer;
    fixture::Server m_files;
    std::unique_ptr<child::Process> m_server, m_stub;

    // Endpoint 0 (HTTPS) is down: the stub falls back to endpoint 1 without a report; its first
    // mirror refuses the connection (a urlerror), the second serves the installer (a success).
    // `osLabel` and `bitness` are what the program running here reports of the machine.
    void SuccessRoad(const std::function<void()>& startStub, int timeoutMs, const std::string& osLabel,
                     const std::string& bitness);
};

const std::string kHttps = "127.0.0.1:" + std::to_string(E2E_HTTPS_PORT);
const std::string kHttp = "127.0.0.1:" + std::to_string(E2E_HTTP_PORT);

void StubAgainstServer::SuccessRoad(const std::function<void()>& startStub, int timeoutMs, const std::string& osLabel,
                                    const std::string& bitness) {
    const std::string deadMirror = "http://127.0.0.1:1/a.exe";
    const std::string mirror = m_filesBase + "/files/setup.exe";
    ASSERT_NO_FATAL_FAILURE(StartServer(R"({"default": {"md5": ")" + FileMd5Hex(platform::WideFromNarrow(m_installer)) +
                                            R"(", "mirrors": [{"url": ")" + deadMirror + R"("}, {"url": ")" + mirror +
                                            R"("}]}})",
                                        {"--listen-http", kHttp}));
    ASSERT_NO_FATAL_FAILURE(startStub());
    ASSERT_TRUE(m_stub->Wait(timeoutMs)) << Logs();
    EXPECT_EQ(m_stub->ExitCode(), 0);
    EXPECT_TRUE(fs::exists(m_root + "/installer-ran"));

    store::Summary summary;
    const std::vector<store::StoredReport> rows = StopAndReadRows(&summary);
    ASSERT_EQ(rows.size(), 2u) << Logs();
    EXPECT_EQ(summary.sessionsAnswered, 1) << "endpoint 0 gave no answer, endpoint 1 one";
    const store::StoredReport& failed = rows[0];
    const store::StoredReport& success = rows[1];
    EXPECT_EQ(failed.row.kind, "urlerror");
    EXPECT_EQ(failed.row.result, "failed");
    EXPECT_EQ(failed.row.reason, "urlerror");
    EXPECT_TRUE(failed.row.hasErrorId);
    EXPECT_EQ(failed.row.errorId, 7) << "could not connect";
    EXPECT_EQ(failed.row.url, deadMirror);
    EXPECT_EQ(failed.row.urlHost, "127.0.0.1");
    // The transfer's error text, decoded from Base64.
    EXPECT_NE(failed.row.detail.find("127.0.0.1"), std::string::npos) << failed.row.detail;
    EXPECT_EQ(failed.row.sessionId.size(), 32u);
    EXPECT_EQ(success.row.kind, "success");
    EXPECT_EQ(success.row.result, "success");
    EXPECT_EQ(success.row.reason, "");
    EXPECT_FALSE(success.row.hasErrorId);
    EXPECT_EQ(success.row.url, mirror);
    EXPECT_EQ(success.row.sessionId, failed.row.sessionId) << "one attempt, one session";
    // Joined to the answer the stub asked for.
    for (const auto* r : {&failed, &success}) {
        EXPECT_EQ(r->osLabel, osLabel);
        EXPECT_EQ(r->bitness, bitness);
    }
    EXPECT_LE(failed.row.receivedMs, success.row.receivedMs);
}

// The Linux program reports the catch-all label and the machine's bitness.
TEST_F(StubAgainstServer, FallBackFailedMirrorAndSuccessLeaveTheirRows) {
    SuccessRoad([this] { StartStub(); }, 60000, "win11", sizeof(void*) == 8 ? "64" : "32");
}

// Endpoint 0 answers over HTTPS with a digest the installer does not have: an md5error whose
// path no longer names the user's folder.
TEST_F(StubAgainstServer, DigestMismatchOverHttpsIsStoredWithoutTheUsersName) {
    fixture::TestCertificates certs;
    std::string error;
    fs::create_directories(E2E_CERTS);
    ASSERT_TRUE(fixture::MakeTestCertificates(E2E_CERTS, certs, &error)) << error;
    const std::string mirror = m_filesBase + "/files/setup.exe";
    ASSERT_NO_FATAL_FAILURE(StartServer(R"({"default": {"md5": "0123456789abcdef0123456789abcdef", "mirrors": [{"url": ")" +
                                            mirror + R"("}]}})",
                                        {"--listen", kHttps, "--tls-cert", certs.serverChain, "--tls-key",
                                         certs.serverKey, "--listen-http", kHttp}));
    ASSERT_NO_FATAL_FAILURE(StartStub());
    ASSERT_TRUE(WaitFor([&] { return ReadText(m_root + "/server.log").find("report md5error") != std::string::npos; }, 60000))
        << Logs();
    m_stub.reset();  // the window stays with its failure text until the user closes it
    const std::vector<store::StoredReport> rows = StopAndReadRows();
    ASSERT_EQ(rows.size(), 1u) << Logs();
    const store::StoredReport& r = rows[0];
    EXPECT_EQ(r.row.kind, "md5error");
    EXPECT_EQ(r.row.url, mirror);
    EXPECT_TRUE(r.row.hasErrorId);
    EXPECT_EQ(r.osLabel, "win11");
    EXPECT_NE(r.row.detail.find("/home/<user>/Downloads/"), std::string::npos) << r.row.detail;
    EXPECT_EQ(r.row.detail.find("e2e-user"), std::string::npos) << r.row.detail;
    EXPECT_NE(ReadText(m_root + "/server.log").find("tls answer"), std::string::npos) << "endpoint 0 answered over HTTPS";
}

// A staged rollout whose new installer cannot be started: the real stub's installerror, on top
// of a generated history of the rollout's runs, halts it, and the stub's next run gets the
// release in force and installs.
TEST_F(StubAgainstServer, ARolloutWhoseInstallerFailsHaltsAndTheNextRunGetsTheReleaseInForce) {
    const std::string broken = m_root + "/broken.bin";
    std::ofstream(broken, std::ios::binary) << "MZ this file is not a program the system can start\n";
    m_files.AddRoute(fixture::Route::File("/files/setup-6.3.0.exe", broken));
    const std::string releases =
        R"({"default": {"name": "6.2.0", "md5": ")" + FileMd5Hex(platform::WideFromNarrow(m_installer)) +
        R"(", "mirrors": [{"url": ")" + m_filesBase + R"(/files/setup.exe"}], "rollout": {"name": "6.3.0", "md5": ")" +
        FileMd5Hex(platform::WideFromNarrow(broken)) + R"(", "mirrors": [{"url": ")" + m_filesBase +
        R"(/files/setup-6.3.0.exe"}], "percent": 100}}})";
    // The history so far, as earlier runs left it: 50 runs of the release in force succeeded, 49
    // of the new release's failed to start their installer.
    {
        releases::Releases parsed;
        std::string error;
        ASSERT_TRUE(releases::ParseReleases(releases, parsed, error)) << error;
        auto s = store::OpenStore(m_database, error);
        ASSERT_TRUE(s) << error;
        const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch()).count();
        ASSERT_TRUE(s->StartRollout(parsed.fallback.rollout->key, "6.2.0", "6.3.0", now - 60000, error)) << error;
        std::vector<store::SessionRow> sessions;
        std::vector<store::ReportRow> reports;
        for (int i = 0; i < 99; ++i) {
            store::SessionRow row;
            row.sessionId = "history" + std::to_string(i);
            row.answeredMs = now - 30000 + i;
            row.osLabel = "win11";
            row.bitness = "64";
            row.runKey = std::to_string(100000 + 4 * i) + "/win11/64";
            row.rollout = parsed.fallback.rollout->key;
            row.arm = i < 50 ? 0 : 1;
            row.release = i < 50 ? "6.2.0" : "6.3.0";
            sessions.push_back(row);
            store::ReportRow report;
            report.receivedMs = row.answeredMs + 10;
            report.sessionId = row.sessionId;
            report.kind = i < 50 ? "success" : "installerror";
            report.result = i < 50 ? "success" : "failed";
            report.reason = i < 50 ? "" : "installerror";
            reports.push_back(report);
        }
        ASSERT_TRUE(s->Write(sessions, reports, error)) << error;
    }
    ASSERT_NO_FATAL_FAILURE(StartServer(releases, {"--listen-http", kHttp, "--no-mirror-checks"}));
    ASSERT_NO_FATAL_FAILURE(StartStub());
    ASSERT_TRUE(WaitFor([&] { return ReadText(m_root + "/server.log").find("report installerror") != std::string::npos; },
                        60000))
        << Logs();
    m_stub.reset();  // the window stays with its failure text until the user closes it
    ASSERT_TRUE(WaitFor([&] { return ReadText(m_root + "/server.log").find("rollout of 6.3.0 beside 6.2.0 halted") !=
                                     std::string::npos; },
                        30000))
        << Logs();
    EXPECT_NE(ReadText(m_root + "/server.log").find("the new release 50 of 50 runs failed"), std::string::npos) << Logs();
    // The next run: the release in force, installed.
    ASSERT_NO_FATAL_FAILURE(StartStub());
    ASSERT_TRUE(m_stub->Wait(60000)) << Logs();
    EXPECT_EQ(m_stub->ExitCode(), 0) << Logs();
    EXPECT_TRUE(fs::exists(m_root + "/installer-ran"));
    store::Summary summary;
    StopAndReadRows(&summary);
    std::map<std::string, store::Summary::ByRelease> byRelease;
    for (const auto& r : summary.byRelease) byRelease[r.release] = r;
    EXPECT_EQ(byRelease["6.3.0"].runs, 50);
    EXPECT_EQ(byRelease["6.3.0"].failed, 50);
    EXPECT_EQ(byRelease["6.2.0"].runs, 51);
    EXPECT_EQ(byRelease["6.2.0"].succeeded, 51);
}

// ---- the Windows program under Wine ------------------------------------------------------

struct WineBuild {
    std::string name;
    std::string folder;  // the Windows build; empty when none was named
    std::string option;  // the CMake option that names it
    std::string bitness;  // what the program reports of the machine under this Wine
};

void PrintTo(const WineBuild& build, std::ostream* out) { *out << build.name; }

// The Windows build's end-to-end program (the same loopback endpoints) in the end-to-end tests'
// Wine prefix; it starts a copy of the Windows stand-in installer.
class StubUnderWineAgainstServer : public StubAgainstServer, public ::testing::WithParamInterface<WineBuild> {
protected:
    std::string Program() const { return GetParam().folder + "/tests/e2e/download-stub-e2e.exe"; }
    std::string FakeInstallerProgram() const override {
        return GetParam().folder + "/tests/fake_installer/fake-installer.exe";
    }
    std::string ProgramPath(const std::string& hostPath) const override { return wine::WindowsPath(hostPath); }
    void SetUp() override {
        const std::string missing =
            wine::WhyNotRunnable(GetParam().folder, GetParam().option, {Program(), FakeInstallerProgram()});
        if (!missing.empty()) GTEST_SKIP() << GetParam().name << " is not run: " << missing;
        ASSERT_NE(getenv("DISPLAY"), nullptr) << "the program under Wine needs a display (run under xvfb-run)";
        // The prefix's Downloads folder starts empty; a new prefix is made here, not in the program's start.
        std::error_code ignored;
        fs::remove_all(wine::UserDownloads(STUB_WINE_PREFIX), ignored);
        const std::string prepare = wine::PrepareCommand(STUB_WINE_RUNNER, STUB_WINE_PREFIX);
        ASSERT_EQ(std::system(prepare.c_str()), 0) << prepare;
        StubAgainstServer::SetUp();
    }
};

// Under Wine the program sees the Windows version a new prefix of Debian's Wine 8 shows (6.1,
// Windows 7) and a 64-bit system, also as a 32-bit program.
TEST_P(StubUnderWineAgainstServer, FallBackFailedMirrorAndSuccessLeaveTheirRows) {
    SuccessRoad([this] { StartStub({STUB_WINE_RUNNER, "--prefix", STUB_WINE_PREFIX, Program()}, {}); }, 120000, "win7",
                GetParam().bitness);
}

INSTANTIATE_TEST_SUITE_P(Wine, StubUnderWineAgainstServer,
                         ::testing::Values(WineBuild{"Windows_x64", STUB_WINE_X64_BUILD, "STUB_WINE_E2E_BUILD", "64"},
                                           WineBuild{"Windows_x86", STUB_WINE_X86_BUILD, "STUB_WINE32_E2E_BUILD", "64"}),
                         [](const ::testing::TestParamInfo<WineBuild>& param) { return param.param.name; });

}  // namespace
