// One worker run and the runs the outcome handling starts after it, seen from the main thread.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "common/test_seams.h"
#include "controller/endpoints.h"
#include "harness.h"
#include "installer/md5.h"
#include "installer/signature.h"
#include "signing/signing.h"
#include "support/config_answer.h"
#include "support/temp_folder.h"
#include "transfer/http_client.h"

using harness::ControllerTest;
using harness::FileExists;
using harness::Posted;
using Strings = std::vector<std::string>;

namespace {

using config_answer::Url;
// Builds the body of a config answer from the expected digest text, the session id and the list of
// URLs.
constexpr auto ConfigJson = config_answer::Json;

const std::string kRefused = "http://127.0.0.1:1/setup.exe";  // nothing listens on port 1

// Adds an installer that leaves a trace when it runs. Tests combine it with a config answer on
// some endpoint, start a run, dispatch messages until the expected end and then compare the log,
// the reports and the files.
class WorkerTest : public ControllerTest {
protected:
    // An installer served on endpoint 1 as /files/setup.exe; returns {url, digest}.
    std::pair<std::string, std::string> ServeInstaller(unsigned runMs = 300) {
        // The installer is built outside the Downloads folder, so the worker cannot find it there
        // as a cached copy and has to fetch it.
        const std::string source = m_work + "/installer.bin";
        const std::string md5 = MakeInstaller(source, runMs, m_work + "/installer-ran");
        return {Serve(1, fixture::Route::File("/files/setup.exe", source)), md5};
    }
    // The started program creates this marker file, so the check proves that it really ran and not
    // merely that a start was tried.
    bool InstallerRan() const { return FileExists(m_work + "/installer-ran"); }
};

}  // namespace

// The empty answer of endpoint 0 gives a server error without a record. The outcome handling moves
// the index to 1 and starts a second run, which gets its config and the installer from endpoint 1.
TEST_F(WorkerTest, EmptyBodyMovesToNextEndpointWithoutReportOneSecondLater) {
    Serve(0, fixture::Route::Text("/client.php", ""));
    auto [url, md5] = ServeInstaller();
    Serve(1, fixture::Route::Text("/client.php", ConfigJson(md5, "s1", {{url}})));

    StartRun();
    ASSERT_TRUE(RunUntil([](auto& log) { return ControllerTest::Ends(log, UWM_EXIT_APP); }, 30000));

    EXPECT_EQ(Sequence(), (Strings{"server_error(null)", "progress", "show 0", "download_success", "exit_app"}));
    EXPECT_EQ(g_serverIndex, 1);
    EXPECT_TRUE(ReportsAt(1).empty() && ReportsAt(2).empty());
    // The only report is the success one, delivered to endpoint 0, which answers 404 to it.
    EXPECT_EQ(ReportsAt(0), (Strings{"action=downloadapp&res=success&sessionid=s1&url=" +
                                     std::string("http%3A%2F%2F127.0.0.1%3A") + std::to_string(m_ports[1]) +
                                     "%2Ffiles%2Fsetup.exe"}));
    // The second run waited its second before asking endpoint 1.
    auto requests = Endpoint(1).Requests();
    // An ASSERT, because the next line reads the first element.
    ASSERT_FALSE(requests.empty());
    // Endpoint 1 also serves the installer, so the order matters: the config request comes first
    // and the download after it.
    EXPECT_EQ(requests[0].path, "/client.php");
    EXPECT_TRUE(InstallerRan());
    // By the time the exit is asked for, the downloaded installer has been removed again.
    EXPECT_FALSE(FileExists(m_downloads + "Pelkyn_Setup.exe"));
    EXPECT_EQ(m_view.statuses, (std::vector<std::wstring>{kStatusRetrying}));
}

// Two endpoints with empty answers give two runs that do nothing but ask and fail, which leaves
// the pause between them as the time measured.
TEST_F(WorkerTest, SecondRunStartsAtLeastOneSecondAfterTheFirstEnds) {
    Serve(0, fixture::Route::Text("/client.php", ""));
    Serve(1, fixture::Route::Text("/client.php", ""));
    StartRun();
    ASSERT_TRUE(RunUntil([](auto& log) { return log.size() >= 2; }, 10000));
    ASSERT_TRUE(Endpoint(1).WaitForRequests(1, 5000));
    // Both runs end at once after their empty answers, so the gap between the two
    // notifications is the second run's own sleep.
    const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(m_log[1].at - m_log[0].at);
    // Only a lower bound is checked; a slow machine may make the gap longer without breaking the
    // rule.
    EXPECT_GE(gap.count(), 1000);
}

// Starting on the last endpoint leaves nowhere to go: the index becomes 3, no further run starts,
// and the config error is followed by a second report and the "exhausted" text.
TEST_F(WorkerTest, ConfigErrorOnLastEndpointSendsJsonAndDownloadErrorReports) {
    Serve(2, fixture::Route::Text("/client.php", "<html>not json</html>"));
    StartRun(2);
    ASSERT_TRUE(RunUntil([](auto& log) { return !log.empty(); }, 10000));
    ASSERT_TRUE(WaitForReports(2, 10000));
    // Gives an unwanted further notification time to appear before the sequence is compared.
    RunFor(300);

    EXPECT_EQ(Sequence(), (Strings{"config_error"}));
    // An answer that cannot be parsed yields no session id, so both reports carry an empty one.
    EXPECT_TRUE(m_log[0].record.sessionId.empty());
    Strings reports = ReportsAt(0);
    // The two reports may arrive in either order. Sorting puts "downloaderror" before "jsonerror".
    std::sort(reports.begin(), reports.end());
    EXPECT_EQ(reports, (Strings{"action=downloadapp&res=failed&reason=downloaderror&sessionid=&url=",
                                "action=downloadapp&res=failed&reason=jsonerror&sessionid=&url="}));
    EXPECT_EQ(m_view.statuses, (std::vector<std::wstring>{kStatusRetrying, kStatusExhausted}));
    EXPECT_EQ(m_view.resets, 1);
    // With three endpoints, 0 to 2, an index of 3 means that the list is used up.
    EXPECT_EQ(g_serverIndex, 3);
}

// Counterpart of the config error on the last endpoint: the two status texts are the same, but a
// server error sends no report and leaves the bar as it is.
TEST_F(WorkerTest, ServerErrorOnLastEndpointSendsNoReport) {
    Serve(2, fixture::Route::Text("/client.php", ""));
    StartRun(2);
    ASSERT_TRUE(RunUntil([](auto& log) { return !log.empty(); }, 10000));
    RunFor(1500);  // a report, had one been sent, would have arrived by now

    EXPECT_EQ(Sequence(), (Strings{"server_error(null)"}));
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(ReportsAt(i).empty()) << i;
    EXPECT_EQ(m_view.statuses, (std::vector<std::wstring>{kStatusRetrying, kStatusExhausted}));
    EXPECT_EQ(m_view.resets, 0);
}

// Tells apart answers that give no record at all, shown as "(null)", and those that give a record
// with whatever session id could be read. A missing digest or URL still keeps the session id, so
// the report can name it.
TEST_F(WorkerTest, AnswerShapesThatAreNotUsable) {
    struct Case {
        const char* name;
        std::string body;
        std::string expected;   // first notification
        std::string sessionId;  // of its record
    };
    const std::vector<Case> cases = {
        {"array root", "[1,2]", "config_error(null)", ""},
        {"null root", "null", "config_error", ""},
        {"no usable url", R"({"md5":"0123456789abcdef0123456789abcdef","sessionid":"s9","url":[{"u":"x","c":true}]})",
         "config_error", "s9"},
        {"empty md5", R"({"md5":"","sessionid":"s8","url":[{"u":"x","c":0}]})", "config_error", "s8"},
        {"empty url array", R"({"md5":"0123456789abcdef0123456789abcdef","sessionid":"s7","url":[]})",
         "config_error", "s7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The check looks at the first entry of the log, so entries of the case before must be
        // gone.
        m_log.clear();
        // The path is the same in every case; the old route is removed before the new body is
        // served under it.
        Endpoint(2).ClearRoutes();
        Serve(2, fixture::Route::Text("/client.php", c.body));
        StartRun(2);
        ASSERT_TRUE(RunUntil([](auto& log) { return !log.empty(); }, 10000));
        EXPECT_EQ(harness::NameOf(m_log[0]), c.expected);
        EXPECT_EQ(m_log[0].record.sessionId, c.sessionId);
    }
}

// Three URLs of one config answer are tried in order: a refused connection, a dropped one and a
// good one. The failures are notified and reported but do not end the run, and the index stays on
// the same endpoint.
TEST_F(WorkerTest, TwoFailedUrlsThenAGoodOne) {
    auto [url, md5] = ServeInstaller();
    fixture::Route dropped = fixture::Route::Bytes("/dropped.exe", "x");
    dropped.dropConnection = true;
    const std::string droppedUrl = Serve(1, dropped);
    Serve(0, fixture::Route::Text("/client.php", ConfigJson(md5, "s2", {{kRefused}, {droppedUrl}, {url}})));

    StartRun();
    ASSERT_TRUE(RunUntil([](auto& log) { return ControllerTest::Ends(log, UWM_EXIT_APP); }, 30000));

    EXPECT_EQ(Sequence(),
              (Strings{"url_error", "url_error", "progress", "show 0", "download_success", "exit_app"}));
    EXPECT_EQ(m_log[0].record.url, kRefused);
    EXPECT_EQ(m_log[0].record.errorCode, 7);  // could not connect
    EXPECT_EQ(m_log[0].record.sessionId, "s2");
    EXPECT_FALSE(m_log[0].record.errorMessage.empty());
    EXPECT_EQ(m_log[1].record.url, droppedUrl);
    // The exact code of a dropped connection is left open; it only must not look like success.
    EXPECT_NE(m_log[1].record.errorCode, 0);
    // Progress rises to 100 and every value is posted once.
    std::vector<intptr_t> progress;
    for (const Posted& p : m_log)
        if (p.message == UWM_PROGRESS) progress.push_back(p.lParam);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    // In a sorted list equal values stand next to each other, so finding no equal neighbours means
    // that no value was posted twice.
    EXPECT_EQ(std::adjacent_find(progress.begin(), progress.end()), progress.end());

    ASSERT_TRUE(WaitForReports(3, 10000));
    Strings reports = ReportsAt(0);
    ASSERT_EQ(reports.size(), 3u);
    // Delivery order is not fixed. After sorting, "res=failed" comes before "res=success", so the
    // two failures are at 0 and 1 and the success is at 2.
    std::sort(reports.begin(), reports.end());
    EXPECT_EQ(reports[0].rfind("action=downloadapp&res=failed&reason=urlerror&errid=", 0), 0u);
    EXPECT_EQ(reports[1].rfind("action=downloadapp&res=failed&reason=urlerror&errid=", 0), 0u);
    EXPECT_EQ(reports[2].rfind("action=downloadapp&res=success&sessionid=s2&url=", 0), 0u);
    // One "retrying" text per failed URL, and none for the success.
    EXPECT_EQ(m_view.statuses, (std::vector<std::wstring>{kStatusRetrying, kStatusRetrying}));
    EXPECT_TRUE(InstallerRan());
}

// A mirror that stops sending mid-body is ended by the stall limit like any failed URL, and
// the next URL continues the same temporary file.
TEST_F(WorkerTest, StalledMirrorIsAUrlErrorAndTheNextUrlResumes) {
    // Two seconds instead of the normal limit keep the test short. The mirror below pauses for ten
    // minutes, so only this limit can end the transfer in time.
    SetStallSecondsForTesting(2);
    auto [url, md5] = ServeInstaller();
    fixture::Route stalled = fixture::Route::File("/stalled.exe", m_work + "/installer.bin");
    // The mirror sends exactly 1000 bytes and then goes quiet. That is the offset the next URL
    // must continue from, seen below as "bytes=1000-".
    stalled.pauseAfterBytes = 1000;
    stalled.pauseMs = 600000;
    const std::string stalledUrl = Serve(1, stalled);
    Serve(0, fixture::Route::Text("/client.php", ConfigJson(md5, "s9", {{stalledUrl}, {url}})));

    StartRun();
    const bool ended = RunUntil([](auto& log) { return ControllerTest::Ends(log, UWM_EXIT_APP); }, 60000);
    // Reset before the assertion: a failing ASSERT leaves the function at once and would keep the
    // short limit for the tests that follow.
    SetStallSecondsForTesting(0);
    ASSERT_TRUE(ended);

    std::vector<Posted> errors;
    for (const Posted& p : m_log)
        if (p.message == UWM_URL_ERROR) errors.push_back(p);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].record.url, stalledUrl);
    // The code a transfer ends with when the stall limit stops it.
    EXPECT_EQ(errors[0].record.errorCode, 28);
    const std::vector<fixture::Request> requests = Endpoint(1).Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].path, "/files/setup.exe");
    EXPECT_EQ(requests[1].range, "bytes=1000-");
    EXPECT_TRUE(InstallerRan());
}

// Both URLs are good, so any second attempt would show up as a second request. A write error must
// stop the run, since another URL would meet the same disk.
TEST_F(WorkerTest, WriteErrorIsFatal) {
    auto [url, md5] = ServeInstaller();
    Serve(0, fixture::Route::Text("/client.php", ConfigJson(md5, "s3", {{url}, {url}})));
    // A plain file where the Downloads folder should be: nothing can be stored, even by root.
    { std::ofstream(m_home + "/Downloads") << "not a folder"; }

    StartRun();
    ASSERT_TRUE(RunUntil([](auto& log) { return ControllerTest::Ends(log, UWM_FATAL_ERROR); }, 20000));
    // Longer than the one-second wait of a follow-up run, so that one started by mistake would be
    // noticed.
    RunFor(1500);

    // A progress value may come first: the length is known before the first write fails.
    std::vector<Posted> outcomes;
    for (const Posted& p : m_log)
        if (p.message != UWM_PROGRESS) outcomes.push_back(p);
    // The failure gives two notifications: a url_error with session id, URL and text for the
    // report, then a fatal_error that carries the same code 23 but leaves session id and URL
    // empty.
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(harness::NameOf(outcomes[0]), "url_error");
    EXPECT_EQ(outcomes[0].record.errorCode, 23);
    EXPECT_EQ(outcomes[0].record.url, url);
    EXPECT_EQ(outcomes[0].record.sessionId, "s3");
    EXPECT_FALSE(outcomes[0].record.errorMessage.empty());
    EXPECT_EQ(harness::NameOf(outcomes[1]), "fatal_error");
    EXPECT_EQ(outcomes[1].record.errorCode, 23);
    EXPECT_TRUE(outcomes[1].record.sessionId.empty());
    EXPECT_TRUE(outcomes[1].record.url.empty());
    EXPECT_EQ(Endpoint(1).Requests().size(), 1u) << "the second URL is not tried";
}

TEST_F(WorkerTest, VerifyErrorWithCodeZeroGoesOn) {
    auto [url, md5] = ServeInstaller();
    const std::string wrongBytes = "these are not the bytes";
    const std::string wrongCopy = m_work + "/wrong.exe";
    { std::ofstream(wrongCopy, std::ios::binary) << wrongBytes; }
    const std::string wrongUrl = Serve(1, fixture::Route::Bytes("/wrong.exe", wrongBytes));
    Serve(0, fixture::Route::Text("/client.php", ConfigJson(md5, "s4", {{wrongUrl}, {""}, {url}})));

    StartRun();
    ASSERT_TRUE(RunUntil([](auto& log) { return ControllerTest::Ends(log, UWM_EXIT_APP); }, 30000));

    EXPECT_EQ(Sequence(), (Strings{"progress", "verify_error", "verify_error", "progress", "show 0",
                                   "download_success", "exit_app"}));
    std::vector<const Posted*> verify;
    for (const Posted& p : m_log)
        if (p.message == UWM_VERIFY_ERROR) verify.push_back(&p);
    ASSERT_EQ(verify.size(), 2u);
    const std::string wrongPath = m_downloads + "Pelkyn_Setup.exe";
    EXPECT_EQ(verify[0]->record.errorCode, 0);
    EXPECT_EQ(verify[0]->record.detail, "23|" + FileMd5Hex(test_support::Wide(wrongCopy)) + "|" + wrongPath) << "size|digest|path";
    // The empty URL makes no transfer: empty size and path, the empty-input digest.
    EXPECT_EQ(verify[1]->record.detail, "|d41d8cd98f00b204e9800998ecf8427e|");
    EXPECT_EQ(verify[1]->record.url, "");
    EXPECT_EQ(m_view.statuses.front(), kStatusVerifyFailed);
    EXPECT_EQ(m_view.resets, 2);
}

TEST_F(WorkerTest, DownloadThatFailsTheDigestIsDeletedAfterItsRecord) {
    const std::string wrongBytes = "junk where the installer should be";
    const std::string wrongCopy = m_work + "/wrong.exe";
    { std::ofstream(wrongCopy, std::ios::binary) << wrongBytes; }
    const std::string wrongUrl = Serve(1, fixture::Route::Bytes("/wrong.exe", wrongBytes));
    // On the last endpoint, so that no further run follows.
    Serve(2, fixture::Route::Text("/client.php", ConfigJson(std::string(32, 'a'), "s9", {{wrongUrl}})));

    StartRun(2);
    ASSERT_TRUE(RunUntil([](auto& log) { return ControllerTest::Ends(log, UWM_SERVER_ERROR); }, 30000));

    EXPECT_EQ(Sequence(), (Strings{"progress", "verify_error", "server_error"}));
    const std::string path = m_downloads + "Pelkyn_Setup.exe";
    EXPECT_EQ(m_log[m_log.size() - 2].record.detail, "34|" + FileMd5Hex(test_support::Wide(wrongCopy)) + "|" + path) << "size|digest|path";
    EXPECT_FALSE(FileExists(path));
    EXPECT_FALSE(FileExists(m_downloads + "Pelkyn_Setup.exe.tmp"));
}

// A Downloads folder on a file system of its own, of a chosen size; unmounted with the object.
class SmallFileSystem {
public:
    // Mounting usually needs root rights. A failure is not fatal here: the reason is kept for the
    // test, which then skips itself.
    SmallFileSystem(const std::string& folder, size_t bytes) : m_folder(folder) {
        std::filesystem::create_directories(folder);
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
        // The flags allow neither set-user-ID programs nor device files on the new file system.
        // Running programs stays allowed, because the installer has to start from it.
        if (mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
            m_mounted = true;
        } else {
            m_error = std::strerror(errno);
        }
    }
    ~SmallFileSystem() {
        // MNT_DETACH takes the mount out of the tree at once and finishes when its last user has
        // gone, so a file still open there does not make the unmount fail.
        if (m_mounted) umount2(m_folder.c_str(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }
    const std::string& error() const { return m_error; }

private:
    std::string m_folder;
    // Stays false when mount fails, so that the destructor does not unmount something this object
    // never mounted.
    bool m_mounted = false;
    std::string m_error;
};

TEST_F(WorkerTest, DiskFilledByAnEndlessAnswerIsRecoveredFrom) {
    auto [url, md5] = ServeInstaller();
    const uintmax_t installerSize = std::filesystem::file_size(m_work + "/installer.bin");
    SmallFileSystem disk(m_downloads, static_cast<size_t>(installerSize) + 256 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << "no small file system can be mounted here: " << disk.error();
    // What an endless answer left: a temporary file that fills the disk.
    {
        std::ofstream junk(m_downloads + "Pelkyn_Setup.exe.tmp", std::ios::binary);
        const std::string piece(4096, 'j');
        while (junk.write(piece.data(), static_cast<std::streamsize>(piece.size()))) {
        }
    }
    const uintmax_t junkSize = std::filesystem::file_size(m_downloads + "Pelkyn_Setup.exe.tmp");
    ASSERT_GT(junkSize, installerSize);
    // An honest server answers the resume with 416 and its shorter length: each URL fails and the
    // part stays for the run, which then gives it up; the next run downloads from the first byte.
    Serve(0, fixture::Route::Text("/client.php", ConfigJson(md5, "s10", {{url}, {url}})));
    Serve(1, fixture::Route::Text("/client.php", ConfigJson(md5, "s11", {{url}})));

    StartRun();
    ASSERT_TRUE(RunUntil([](auto& log) { return ControllerTest::Ends(log, UWM_EXIT_APP); }, 30000));

    EXPECT_EQ(Sequence(), (Strings{"url_error", "url_error", "server_error", "progress", "show 0", "download_success",
                                   "exit_app"}));
    EXPECT_EQ(m_log[0].record.errorCode, 33);
    EXPECT_TRUE(InstallerRan());
}

// Both entries have names like a cached installer but must be passed over. The run then downloads
// as if the folder were empty.
TEST_F(WorkerTest, PipesAndDevicesNamedLikeInstallersAreNoCandidates) {
    auto [url, md5] = ServeInstaller();
    std::filesystem::create_directories(m_downloads);
    // Opening a pipe for reading waits until someone opens it for writing, which nobody does here;
    // a run that tried would hang.
    ASSERT_EQ(0, mkfifo((m_downloads + "Pelkyn_x.exe").c_str(), 0600));
    // /dev/zero has no end, so computing a digest of it would never finish.
    std::filesystem::create_symlink("/dev/zero", m_downloads + "Pelkyn_zero.exe");
    Serve(0, fixture::Route::Text("/client.php", ConfigJson(md5, "s11", {{url}})));

    StartRun();
    ASSERT_TRUE(RunUntil([](auto& log) { return ControllerTest::Ends(log, UWM_EXIT_APP); }, 30000));

    EXPECT_EQ(Sequence(), (Strings{"progress", "show 0", "download_success", "exit_app"}));
    EXPECT_TRUE(InstallerRan());
}

TEST_F(WorkerTest, RenameFailureEndsTheRun) {
    auto [url, md5] = ServeInstaller();
    // Every final name is taken by a folder, which neither delete nor rename can replace.
    std::filesystem::create_directories(m_downloads + "Pelkyn_Setup.exe");
    // Blocks the numbered names as well, from "Pelkyn_Setup(1).exe" to "Pelkyn_Setup(9999).exe",
    // so that no free alternative is left.
    for (int n = 1; n <= 9999; ++n)
        std::filesystem::create_directory(m_downloads + "Pelkyn_Setup(" + std::to_string(n) + ").exe");
    Serve(0, fixture::Route::Text("/client.php", ConfigJson(md5, "s5", {{url}, {url}})));

    StartRun();
    ASSERT_TRUE(RunUntil([](auto& log) { return ControllerTest::Ends(log, UWM_VERIFY_ERROR); }, 30000));
    RunFor(1500);

    EXPECT_EQ(Sequence(), (Strings{"progress", "verify_error"}));
    const Posted& verify = m_log.back();
    // The code tells the two kinds of verify error apart: 0 means wrong content and the next URL
    // is tried, any other value here ends the run.
    EXPECT_NE(verify.record.errorCode, 0);
    // No file got its final name, so size and path are empty and the digest is that of empty
    // input.
    EXPECT_EQ(verify.record.detail, "|d41d8cd98f00b204e9800998ecf8427e|");
    EXPECT_EQ(Endpoint(1).Requests().size(), 1u) << "no further URL after a rename failure";
    // The finished download stays under its temporary name when the rename fails.
    EXPECT_TRUE(FileExists(m_downloads + "Pelkyn_Setup.exe.tmp"));
}

TEST_F(WorkerTest, VerifiedInstallerThatCannotStart) {
    const std::string bytes = "MZ but not a program this system can start";
    const std::string path = m_work + "/garbage.exe";
    { std::ofstream(path, std::ios::binary) << bytes; }
    const std::string url = Serve(1, fixture::Route::Bytes("/garbage.exe", bytes));
    Serve(0, fixture::Route::Text("/client.php", ConfigJson(FileMd5Hex(test_support::Wide(path)), "s6", {{url}, {url}})));

    StartRun();
    ASSERT_TRUE(RunUntil([](auto& log) { return ControllerTest::Ends(log, UWM_INSTALL_ERROR); }, 30000));
    ASSERT_TRUE(WaitForReports(1, 10000));
    RunFor(1000);

    EXPECT_EQ(Sequence(), (Strings{"progress", "show 0", "show 1", "install_error"}));
    EXPECT_EQ(m_log.back().record.url, url);
    EXPECT_EQ(ReportsAt(0), (Strings{"action=downloadapp&res=failed&reason=installerror&sessionid=s6&url=" +
                                     std::string("http%3A%2F%2F127.0.0.1%3A") + std::to_string(m_ports[1]) +
                                     "%2Fgarbage.exe"}));
    EXPECT_EQ(m_view.statuses.back(), kStatusInstallFailed);
    EXPECT_EQ(Endpoint(1).Requests().size(), 1u);
}

TEST_F(WorkerTest, CachedInstallerThatFailsToStartThenDownload) {
    auto [url, md5] = ServeInstaller();
    std::filesystem::create_directories(m_downloads);
    const std::string cached = m_downloads + "Pelkyn_old.exe";
    { std::ofstream(cached, std::ios::binary) << "cached bytes that do not run"; }
    // The expected text holds both digests; the cached file matches but cannot start.
    const std::string expected = FileMd5Hex(test_support::Wide(cached)) + "," + md5;
    Serve(0, fixture::Route::Text("/client.php", ConfigJson(expected, "s7", {{url}})));

    StartRun();
    ASSERT_TRUE(RunUntil([](auto& log) { return ControllerTest::Ends(log, UWM_EXIT_APP); }, 40000));

    EXPECT_EQ(Sequence(), (Strings{"show 0", "show 1", "progress", "show 0", "download_success", "exit_app"}));
    EXPECT_TRUE(FileExists(cached)) << "a cached file that did not run stays";
    EXPECT_TRUE(InstallerRan());
}

TEST_F(WorkerTest, MatchingCachedInstallerIsStartedInsteadOfDownloading) {
    const std::string cached = m_downloads + "Pelkyn_Setup.exe";
    std::filesystem::create_directories(m_downloads);
    const std::string md5 = MakeInstaller(cached, 300, m_work + "/installer-ran");
    // The only URL refuses connections, so an attempt to download would leave a url_error in the
    // log.
    Serve(0, fixture::Route::Text("/client.php", ConfigJson(md5, "s8", {{kRefused}})));

    StartRun();
    ASSERT_TRUE(RunUntil([](auto& log) { return ControllerTest::Ends(log, UWM_EXIT_APP); }, 30000));

    EXPECT_EQ(Sequence(), (Strings{"show 0", "local_success", "exit_app"}));
    // Entry 1 is the local_success. Nothing was downloaded, so it has no URL, and the report ends
    // with an empty "url=".
    EXPECT_TRUE(m_log[1].record.url.empty());
    EXPECT_EQ(ReportsAt(0), (Strings{"action=downloadapp&res=successlocal&sessionid=s8&url="}));
    // A cached installer that ran is deleted, unlike the one that could not start in the test
    // before.
    EXPECT_FALSE(FileExists(cached));
    EXPECT_TRUE(InstallerRan());
}

TEST_F(WorkerTest, RunWithIndexPastTheEndpointsPostsNothing) {
    // Endpoint 0 would answer, so a run that fell back to the first endpoint would be seen in its
    // request count.
    Serve(0, fixture::Route::Text("/client.php", ""));
    StartRun(3);
    // Two seconds outlast the one-second wait at the beginning of a follow-up run.
    RunFor(2000);
    EXPECT_TRUE(m_log.empty());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Endpoint(i).RequestCount(), 0u);
}

// With signer pins set: matching files without a pinned signature are never started.
class SignedWorkerTest : public WorkerTest {
protected:
    void SetUp() override {
        WorkerTest::SetUp();
        ASSERT_TRUE(signing::MakeSigner(m_work, "publisher", m_publisher));
        installer_signature::SetSignersForTesting(m_publisher.pin.c_str());
    }
    void TearDown() override {
        installer_signature::SetSignersForTesting(nullptr);
        WorkerTest::TearDown();
    }
    // TinyPe signed by the publisher (a PE image, so this system cannot start it).
    std::string MakeSigned(const std::string& path) {
        EXPECT_TRUE(signing::WriteBytes(m_work + "/unsigned-pe.exe", signing::TinyPe(true)));
        EXPECT_TRUE(signing::Sign(m_work + "/unsigned-pe.exe", path, m_publisher));
        return FileMd5Hex(test_support::Wide(path));
    }
    signing::Signer m_publisher;
};

TEST_F(SignedWorkerTest, UnsignedCachedAndDownloadedFilesAreNotStartedAndTheSignedOneIs) {
    // A cached file and a download, both runnable and both matching the digest, but unsigned.
    std::filesystem::create_directories(m_downloads);
    const std::string cached = m_downloads + "Pelkyn_Setup.exe";
    // The cached file would be started at once if the digest alone decided, and would leave the
    // marker "cached-ran".
    const std::string cachedMd5 = MakeInstaller(cached, 0, m_work + "/cached-ran");
    auto [unsignedUrl, unsignedMd5] = ServeInstaller();
    const std::string signedCopy = m_work + "/signed.exe";
    const std::string signedMd5 = MakeSigned(signedCopy);
    const std::string signedUrl = Serve(1, fixture::Route::File("/files/signed.exe", signedCopy));
    // The three digests are all accepted, so the signature is the only thing left that separates
    // these files.
    const std::string expected = cachedMd5 + "," + unsignedMd5 + "," + signedMd5;
    Serve(0, fixture::Route::Text("/client.php", ConfigJson(expected, "s9", {{unsignedUrl}, {signedUrl}})));

    StartRun();
    // The signed file is a PE image, so here an install error is the proof that it got past the
    // signature check and as far as the start.
    ASSERT_TRUE(RunUntil([](auto& log) { return ControllerTest::Ends(log, UWM_INSTALL_ERROR); }, 40000));
    ASSERT_TRUE(WaitForReports(2, 10000));
    RunFor(500);

    // The signed file is handed to the start (which fails here: it is a PE image); nothing else is.
    EXPECT_EQ(Sequence(), (Strings{"progress", "verify_error", "progress", "show 0", "show 1", "install_error"}));
    const auto found = std::find_if(m_log.begin(), m_log.end(), [](const Posted& p) { return p.message == UWM_VERIFY_ERROR; });
    ASSERT_NE(found, m_log.end());
    const Posted& verify = *found;
    EXPECT_EQ(verify.record.errorCode, kErrorSignatureRejected);
    EXPECT_EQ(verify.record.url, unsignedUrl);
    // Compares the size, the "|" and the 32 digits of the digest, and leaves out the path after
    // them. For a size of "1234" these are the first 4 + 1 + 32 = 37 characters.
    EXPECT_EQ(verify.record.detail.substr(0, verify.record.detail.find('|') + 1 + 32),
              std::to_string(std::filesystem::file_size(m_work + "/installer.bin")) + "|" + unsignedMd5);
    EXPECT_EQ(m_view.statuses.front(), kStatusVerifyFailed);
    Strings reports = ReportsAt(0);
    ASSERT_EQ(reports.size(), 2u);
    // After sorting, "installerror" comes before "md5error", although the md5error was notified
    // first.
    std::sort(reports.begin(), reports.end());
    EXPECT_EQ(reports[1].rfind("action=downloadapp&res=failed&reason=md5error&errid=8002&errmsg=", 0), 0u)
        << reports[1];
    EXPECT_EQ(reports[0].rfind("action=downloadapp&res=failed&reason=installerror&sessionid=s9&url=", 0), 0u)
        << reports[0];
    EXPECT_FALSE(FileExists(m_work + "/cached-ran"));
    EXPECT_FALSE(InstallerRan());
}

// The digest matches both times, yet the run ends as if it had not: a verify error per URL, then a
// server error with a record, then the next endpoint. Its empty answer gives the server error
// without a record.
TEST_F(SignedWorkerTest, EveryUrlUnsignedEndsLikeEveryDigestFailing) {
    auto [url, md5] = ServeInstaller();
    Serve(0, fixture::Route::Text("/client.php", ConfigJson(md5, "s10", {{url}, {url}})));
    Serve(1, fixture::Route::Text("/client.php", ""));

    StartRun();
    ASSERT_TRUE(RunUntil([](auto& log) { return log.size() >= 5; }, 40000));
    RunFor(1500);

    EXPECT_EQ(Sequence(), (Strings{"progress", "verify_error", "progress", "verify_error", "server_error",
                                   "server_error(null)"}));
    EXPECT_FALSE(InstallerRan());
}

// ---- The part held and refused resumes ---------------------------------------------------------

// Half of the installer is in the temporary file when a run starts. Pages that do not continue
// it fail their URL and leave it as it was; a whole file sent instead takes its place and ends the
// run with the installer.
struct PartHeldCase {
    const char* name;
    // What a URL does with a request for the second half: Portal sends an unrelated HTML page,
    // WholeFileOnly sends the installer from its first byte, and Ranged sends just the bytes asked
    // for.
    enum Kind { Portal, WholeFileOnly, Ranged } ;
    std::vector<Kind> firstRun;    // the URL list of the first run (endpoint `start`)
    std::vector<Kind> secondRun;   // of the run after it, if any
    // With 2, the last endpoint, no run can follow. With 0, a second run on endpoint 1 is
    // possible.
    int32_t start;
    Strings sequence;
    // False also when the run succeeded, since the temporary file has then become the installer.
    bool partKept;                 // the temporary file still holds the part at the end
    bool resumedAtThePart;         // the installer came by a request from the old offset
};

// GoogleTest calls this to show the parameter in messages; without it the struct would be printed
// as raw bytes.
void PrintTo(const PartHeldCase& c, std::ostream* out) { *out << c.name; }

class PartHeldTest : public WorkerTest, public ::testing::WithParamInterface<PartHeldCase> {};

TEST_P(PartHeldTest, APageNeverCostsThePartAWholeFileTakesItsPlace) {
    const PartHeldCase& c = GetParam();
    auto [url, md5] = ServeInstaller();
    const std::string bytes = harness::ReadFile(m_work + "/installer.bin");
    const size_t held = bytes.size() / 2;
    fixture::Route portal =
        fixture::Route::Text("/portal", "<html><body>Sign in to the hotel network</body></html>", "text/html");
    portal.ignoreRange = true;
    const std::string portalUrl = Serve(1, portal);
    fixture::Route whole = fixture::Route::File("/whole.exe", m_work + "/installer.bin");
    whole.ignoreRange = true;
    const std::string wholeUrl = Serve(1, whole);
    auto urls = [&](const std::vector<PartHeldCase::Kind>& kinds) {
        std::vector<config_answer::Url> list;
        for (PartHeldCase::Kind kind : kinds)
            list.push_back({kind == PartHeldCase::Portal ? portalUrl : kind == PartHeldCase::WholeFileOnly ? wholeUrl : url});
        return list;
    };
    Serve(c.start, fixture::Route::Text("/client.php", ConfigJson(md5, "p1", urls(c.firstRun))));
    if (!c.secondRun.empty())
        Serve(c.start + 1, fixture::Route::Text("/client.php", ConfigJson(md5, "p2", urls(c.secondRun))));
    std::filesystem::create_directories(m_downloads);
    const std::string temporary = m_downloads + "Pelkyn_Setup.exe.tmp";
    { std::ofstream(temporary, std::ios::binary) << bytes.substr(0, held); }

    StartRun(c.start);
    const uint32_t last = c.sequence.back() == "exit_app" ? UWM_EXIT_APP : UWM_SERVER_ERROR;
    const size_t runs = c.secondRun.empty() ? 1 : 2;
    ASSERT_TRUE(RunUntil(
        [&](auto& log) {
            size_t ends = 0;
            for (const Posted& p : log) ends += p.message == UWM_SERVER_ERROR || p.message == UWM_EXIT_APP;
            return ControllerTest::Ends(log, last) && (last == UWM_EXIT_APP || ends >= runs);
        },
        40000));

    EXPECT_EQ(Sequence(), c.sequence);
    for (const Posted& p : m_log) {
        if (p.message == UWM_URL_ERROR) {
            EXPECT_EQ(p.record.errorCode, 33) << p.record.url;
        }
    }
    EXPECT_EQ(c.partKept, harness::ReadFile(temporary) == bytes.substr(0, held));
    if (last == UWM_EXIT_APP) {
        const std::vector<fixture::Request> requests = Endpoint(1).Requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.back().range, c.resumedAtThePart ? "bytes=" + std::to_string(held) + "-" : "");
        EXPECT_TRUE(InstallerRan());
        // The bar goes on from the part held.
        const auto first = std::find_if(m_log.begin(), m_log.end(), [](const Posted& p) { return p.message == UWM_PROGRESS; });
        ASSERT_NE(first, m_log.end());
        if (c.resumedAtThePart) {
            EXPECT_GE(first->lParam, 50);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PartHeldTest,
    ::testing::Values(
        PartHeldCase{"PortalThenAMirror", {PartHeldCase::Portal, PartHeldCase::Ranged}, {}, 0,
                     {"url_error", "progress", "show 0", "download_success", "exit_app"}, false, true},
        PartHeldCase{"WholeFileServerThenAMirror", {PartHeldCase::WholeFileOnly, PartHeldCase::Ranged}, {}, 0,
                     {"progress", "show 0", "download_success", "exit_app"}, false, true},
        PartHeldCase{"PortalEverywhere", {PartHeldCase::Portal, PartHeldCase::Portal}, {}, 2,
                     {"url_error", "url_error", "server_error"}, true, false},
        PartHeldCase{"PortalThenAWholeFileServer", {PartHeldCase::Portal, PartHeldCase::WholeFileOnly}, {}, 0,
                     {"url_error", "progress", "show 0", "download_success", "exit_app"}, false, true}),
    [](const ::testing::TestParamInfo<PartHeldCase>& param) { return std::string(param.param.name); });

// ---- Candidates too large to be the installer ------------------------------------------------

// The bytes this process has read from files and sockets so far.
uint64_t BytesReadByThisProcess() {
    // The "rchar" count covers bytes returned by read calls even when they come from memory or
    // from the holes of a sparse file, so reading the large candidate could not go unnoticed.
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    // Reached when the file is missing or has no such entry; the test below takes 0 as "no count
    // available" and fails early.
    return 0;
}

TEST_F(WorkerTest, CandidateLargerThanAnyInstallerIsPassedOverUnread) {
    auto [url, md5] = ServeInstaller();
    std::filesystem::create_directories(m_downloads);
    // 8 GiB, sparse: nothing on disk, but a digest would read every byte.
    const std::string large = m_downloads + "Pelkyn_Setup(3).exe";
    { std::ofstream(large, std::ios::binary); }
    // 8 << 30 is 8 GiB. Extending an empty file this way stores no data but gives it the full
    // length.
    std::filesystem::resize_file(large, uint64_t{8} << 30);
    Serve(0, fixture::Route::Text("/client.php", ConfigJson(md5, "s12", {{url}})));

    // Taken after the files are prepared, so that the reads for building the installer and its
    // digest do not count.
    const uint64_t before = BytesReadByThisProcess();
    ASSERT_GT(before, 0u) << "no read count for this process";
    StartRun();
    ASSERT_TRUE(RunUntil([](auto& log) { return ControllerTest::Ends(log, UWM_EXIT_APP); }, 120000));
    const uint64_t read = BytesReadByThisProcess() - before;

    EXPECT_EQ(Sequence(), (Strings{"progress", "show 0", "download_success", "exit_app"}));
    // The limit of 1 GiB leaves ample room for the download and the test servers, which run in
    // this process too, and is still far below the 8 GiB of the candidate.
    EXPECT_LT(read, uint64_t{1} << 30) << "the large candidate was read";
    EXPECT_TRUE(InstallerRan());
    EXPECT_TRUE(FileExists(large)) << "a file that is not the installer stays";
}

TEST_F(WorkerTest, MatchingCandidateLargerThanTheLimitIsNotStarted) {
    auto [url, md5] = ServeInstaller();
    std::filesystem::create_directories(m_downloads);
    // A runnable file with that digest, but longer than the largest installer taken here.
    const std::string cached = m_downloads + "Pelkyn_Setup(3).exe";
    MakeInstaller(cached, 0, m_work + "/cached-ran");
    { std::ofstream(cached, std::ios::binary | std::ios::app) << std::string(64 * 1024, 'x'); }
    const std::string expected = FileMd5Hex(test_support::Wide(cached)) + "," + md5;
    SetMaxInstallerBytesForTesting(static_cast<int64_t>(std::filesystem::file_size(m_work + "/installer.bin")));
    Serve(0, fixture::Route::Text("/client.php", ConfigJson(expected, "s13", {{url}})));

    StartRun();
    const bool ended = RunUntil([](auto& log) { return ControllerTest::Ends(log, UWM_EXIT_APP); }, 30000);
    SetMaxInstallerBytesForTesting(0);
    ASSERT_TRUE(ended);

    EXPECT_EQ(Sequence(), (Strings{"progress", "show 0", "download_success", "exit_app"}));
    EXPECT_FALSE(FileExists(m_work + "/cached-ran"));
    EXPECT_TRUE(InstallerRan());
}
