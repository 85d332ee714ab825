// The installer download into the Downloads folder of a scratch home, against a loopback
// server: resume, broken transfers, the installer names, and failures of the file side.
#include "common/test_seams.h"
#include "transfer/installer_download.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "installer/md5.h"
#include "transfer/http_client.h"
#include "transfer_support.h"

namespace {

using namespace transfer_test;

constexpr size_t kInstallerSize = 300000;
const char kUnset[] = "unset";
const wchar_t kUnsetPath[] = L"unset";
// System error numbers are positive, so this negative figure cannot be mistaken for one that a
// failed rename reported.
constexpr int32_t kUnsetError = -12345;

// Computes the digest through OpenSSL, apart from the FileMd5Hex under test, so the two can check
// each other. Each byte gives its high half first, so 0xAF becomes "af" and the 16 bytes become 32
// characters. The digits are lower case, and the comparison with FileMd5Hex depends on that.
std::string Md5Hex(const std::string& bytes) {
    unsigned char digest[16];
    EVP_Digest(bytes.data(), bytes.size(), digest, nullptr, EVP_md5(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned char b : digest) {
        text += hex[b >> 4];
        text += hex[b & 15];
    }
    return text;
}

struct Outcome {
    int result = -1;
    std::wstring finalPath = kUnsetPath;
    int32_t renameError = kUnsetError;
    std::string errorText = kUnset;
    std::vector<int> progress;
    ResumeAnswer resume = ResumeAnswer::NotAsked;
};

class InstallerDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* home = std::getenv("HOME");
        if (home != nullptr) savedHome = home;
        // Points the home folder at the scratch folder before anything is downloaded; otherwise
        // the tests would work in the Downloads folder of whoever runs them.
        setenv("HOME", scratch.str().c_str(), 1);
        downloads = scratch.path() / "Downloads";
        fs::create_directories(downloads);
        temporary = downloads / "Pelkyn_Setup.exe.tmp";
        installer = downloads / "Pelkyn_Setup.exe";
        port = server.ListenHttp();
        // A fatal failure here leaves SetUp early. GoogleTest then skips the test body but still
        // runs TearDown, so HOME is restored.
        ASSERT_GT(port, 0);
        payload = Payload(kInstallerSize, 11);
        server.AddRoute(fixture::Route::Bytes("/setup.exe", payload));
        // The result is dropped on purpose: this empties the window of figures posted earlier, so
        // the first Download of a test sees its own progress and no other.
        TakeProgress(TestWindow());
    }
    void TearDown() override {
        server.Stop();
        SetTrustAnchorForTesting(nullptr);
        SetDefaultCaBundleForTesting("");
        // An empty savedHome stands for HOME not having been set at the start, which is restored
        // by removing the variable instead of setting it to nothing.
        if (savedHome.empty()) unsetenv("HOME");
        else setenv("HOME", savedHome.c_str(), 1);
    }

    Outcome Download(const std::string& url, uint8_t trustAnchorOnly = 0, uint8_t entryTrustAnchorOnly = 0) {
        Outcome outcome;
        UrlEntry entry;
        entry.url = url;
        entry.trustAnchorOnly = entryTrustAnchorOnly;
        outcome.result =
            DownloadInstaller(entry, TestWindow(), trustAnchorOnly, outcome.finalPath, outcome.renameError, outcome.errorText,
                              &outcome.resume);
        outcome.progress = TakeProgress(TestWindow());
        return outcome;
    }
    Outcome Download(uint8_t trustAnchorOnly = 0) { return Download(Url(port, "/setup.exe"), trustAnchorOnly); }

    void ExpectFailedWithoutRename(const Outcome& outcome, int result) {
        EXPECT_EQ(result, outcome.result);
        EXPECT_EQ(kUnsetPath, outcome.finalPath);
        EXPECT_EQ(kUnsetError, outcome.renameError);
        EXPECT_NE(kUnset, outcome.errorText);
        EXPECT_FALSE(outcome.errorText.empty());
        EXPECT_FALSE(fs::exists(installer));
    }
    void ExpectInstalledAs(const Outcome& outcome, const fs::path& path, const std::string& bytes) {
        EXPECT_EQ(CURLE_OK, outcome.result) << outcome.errorText;
        EXPECT_EQ(path.wstring(), outcome.finalPath);
        EXPECT_EQ(kUnsetError, outcome.renameError);
        EXPECT_EQ(kUnset, outcome.errorText);
        EXPECT_TRUE(ReadBytes(path) == bytes) << "installer bytes differ";
        EXPECT_EQ(Md5Hex(bytes), FileMd5Hex(path.wstring()));
        EXPECT_FALSE(fs::exists(temporary));
    }

    // Files whose names are not the installer's: a download must leave them exactly as they are.
    std::map<std::string, std::string> PlaceUnrelatedFiles() {
        // Near misses of the names in use: numbers outside 1 to 9999, a leading zero, a space,
        // another letter case, other endings, and the right names in a subfolder. The lower-case
        // entry needs a file system that tells letter case apart; elsewhere it would be the
        // installer itself.
        const char* names[] = {"Pelkyn_Setup.exe.bak", "Pelkyn_Setup(0).exe",      "Pelkyn_Setup(01).exe",
                               "Pelkyn_Setup(10000).exe", "Pelkyn_Setup(1).exe.tmp", "pelkyn_setup.exe",
                               "Pelkyn_Setup.tmp",     "Pelkyn_Setup (1).exe",     "Pelkyn_Setup(-1).exe",
                               "notes.txt",            "old/Pelkyn_Setup.exe",     "old/Pelkyn_Setup.exe.tmp"};
        std::map<std::string, std::string> files;
        // Size and content both follow the seed: the first file gets 600 bytes from seed 100, the
        // next 601 from seed 101, up to 611 from seed 111. With no two alike, a file moved onto
        // another would show as a change.
        uint32_t seed = 100;
        for (const char* name : names) {
            // Matters for the two "old/" entries, whose folder does not exist yet; for the other
            // names the parent is the Downloads folder and the call changes nothing.
            fs::create_directories((downloads / name).parent_path());
            files[name] = Payload(500 + seed, seed);
            WriteBytes(downloads / name, files[name]);
            ++seed;
        }
        return files;
    }
    void ExpectUntouched(const std::map<std::string, std::string>& files) {
        for (const auto& file : files) {
            EXPECT_TRUE(ReadBytes(downloads / file.first) == file.second) << file.first << " was changed";
        }
    }
    // A non-empty folder under an installer name stands in for a file held open by a running process.
    void Block(const std::string& name) {
        fs::create_directories(downloads / name);
        // The content makes the folder impossible to remove in one step, and NamingTest reads it
        // back afterwards to show that the held name was left alone.
        WriteBytes(downloads / name / "inside", "held");
    }

    ScratchFolder scratch;
    fixture::Server server;
    std::string savedHome;
    fs::path downloads, temporary, installer;
    std::string payload;
    int port = 0;
};

TEST_F(InstallerDownloadTest, CompleteDownloadBecomesTheInstallerWithProgress) {
    ::testing::internal::CaptureStderr();
    // Capture has to start before the download and end right after it, so that the text searched
    // below holds the lines of this one call.
    Outcome outcome = Download();
    std::string debugLines = ::testing::internal::GetCapturedStderr();
    ExpectInstalledAs(outcome, installer, payload);
    ASSERT_FALSE(outcome.progress.empty());
    EXPECT_TRUE(std::is_sorted(outcome.progress.begin(), outcome.progress.end()));
    EXPECT_EQ(100, outcome.progress.back());
    ASSERT_EQ(1u, server.RequestCount());
    EXPECT_EQ("", server.Requests()[0].range);

    // Folder, installer name, temporary name: in this order on the debugger output.
    const std::string folder = downloads.string() + "/";
    // The newline is part of each search because the three texts begin alike: the folder is the
    // start of the installer path, and the installer path is the start of the temporary path.
    // Without it, a search for the folder could match inside a later line and the order would
    // prove nothing.
    size_t a = debugLines.find(folder + "\n");
    size_t b = debugLines.find(installer.string() + "\n");
    size_t c = debugLines.find(temporary.string() + "\n");
    EXPECT_TRUE(a != std::string::npos && b != std::string::npos && c != std::string::npos && a < b && b < c)
        << debugLines;
}

// The resume point comes from the length of the temporary file and not from the URL that filled
// it: 1000 bytes held give "bytes=1000-" for either path. In the second round the installer from
// the first is still there and has to be replaced.
TEST_F(InstallerDownloadTest, ResumesFromTheTemporaryLengthWhicheverUrl) {
    server.AddRoute(fixture::Route::Bytes("/mirror/other.exe", payload));
    for (const char* path : {"/setup.exe", "/mirror/other.exe"}) {
        // Forgets the previous round, so that one request is the right count and Requests()[0]
        // belongs to this path.
        server.ClearRequests();
        WriteBytes(temporary, payload.substr(0, 1000));
        Outcome outcome = Download(Url(port, path));
        ASSERT_EQ(1u, server.RequestCount()) << path;
        EXPECT_EQ(path, server.Requests()[0].path);
        EXPECT_EQ("bytes=1000-", server.Requests()[0].range) << path;
        ExpectInstalledAs(outcome, installer, payload);
        ASSERT_FALSE(outcome.progress.empty()) << path;
        EXPECT_EQ(100, outcome.progress.back()) << path;
    }
}

// The bar goes on from where the last attempt left it: the figure is of the whole file.
TEST_F(InstallerDownloadTest, ProgressAfterAResumeIsOfTheWholeFile) {
    // 300000 * 69 / 100 is 207000 bytes, which leaves 93000 to fetch. After the 1000 bytes sent
    // before the pause, the whole-file figure is 208000 of 300000, or 69 percent; a figure of the
    // remainder alone would be about 1 percent and fail the check on the first entry.
    const size_t held = kInstallerSize * 69 / 100;
    WriteBytes(temporary, payload.substr(0, held));
    // The rest waits after its first bytes, so that a figure is posted early in it.
    server.ClearRoutes();
    fixture::Route route = fixture::Route::Bytes("/setup.exe", payload);
    route.pauseAfterBytes = 1000;
    route.pauseMs = 1500;
    server.AddRoute(route);
    Outcome outcome = Download();
    ExpectInstalledAs(outcome, installer, payload);
    ASSERT_FALSE(outcome.progress.empty());
    EXPECT_GE(outcome.progress.front(), 69) << "the part held counts as done";
    EXPECT_TRUE(std::is_sorted(outcome.progress.begin(), outcome.progress.end()));
    // Finds two equal neighbours. Together with the sorted check above, this means the figures
    // rise strictly, so no percentage is posted twice.
    EXPECT_EQ(outcome.progress.end(), std::adjacent_find(outcome.progress.begin(), outcome.progress.end()));
    EXPECT_EQ(100, outcome.progress.back());
}

// A point at which the server drops the connection, counted in body bytes sent. The name becomes
// part of the test name, so it must be unique in the list and made of characters GoogleTest
// accepts there.
struct BreakCase {
    const char* name;
    int64_t breakAt;
};

// GoogleTest picks this up by its name and argument type when it prints a parameter. Without it,
// the struct would be shown as raw bytes, including a pointer value.
void PrintTo(const BreakCase& c, std::ostream* out) { *out << c.name; }

class BrokenTransferTest : public InstallerDownloadTest, public ::testing::WithParamInterface<BreakCase> {};

// Two attempts in a row: the first is cut off at breakAt and must leave just those bytes, the
// second must ask for the rest. A cut at 65537 gives "bytes=65537-" on the second request, while a
// cut at 0 leaves nothing to resume and so gives no range.
TEST_P(BrokenTransferTest, KeepsEveryByteAndTheNextAttemptCompletes) {
    const int64_t breakAt = GetParam().breakAt;
    server.ClearRoutes();
    fixture::Route route = fixture::Route::Bytes("/setup.exe", payload);
    route.breakAfterBytes = breakAt;
    route.limit = 1;  // only the first request breaks
    server.AddRoute(route);

    Outcome broken = Download();
    // The announced length was not reached, which libcurl reports as a partial file. The bytes
    // that did arrive have to be on disk by the time the call returns.
    ExpectFailedWithoutRename(broken, CURLE_PARTIAL_FILE);
    EXPECT_TRUE(ReadBytes(temporary) == payload.substr(0, static_cast<size_t>(breakAt)))
        << "temporary file holds " << fs::file_size(temporary) << " bytes";

    Outcome resumed = Download();
    ASSERT_EQ(2u, server.RequestCount());
    EXPECT_EQ(breakAt == 0 ? std::string() : "bytes=" + std::to_string(breakAt) + "-", server.Requests()[1].range);
    ExpectInstalledAs(resumed, installer, payload);
}

// The extremes matter most here: 0 leaves an empty part, and 299999 leaves a single byte to fetch.
// The pair 65536 and 65537 sits on and just past a 64 KiB edge, where an error of one byte would
// show.
INSTANTIATE_TEST_SUITE_P(Cases, BrokenTransferTest,
                         ::testing::Values(BreakCase{"BeforeAnyByte", 0}, BreakCase{"AfterOneByte", 1},
                                           BreakCase{"AfterThousand", 1000}, BreakCase{"AtAPieceEdge", 65536},
                                           BreakCase{"PastAPieceEdge", 65537},
                                           BreakCase{"LastByteMissing", static_cast<int64_t>(kInstallerSize) - 1}),
                         [](const ::testing::TestParamInfo<BreakCase>& param) { return std::string(param.param.name); });

// With 300000 bytes held, the request is "bytes=300000-", one past the last byte at index 299999.
// Either answer has to count as complete. The whole-file answer is accepted here because its
// length equals the part held; RefusedResumeTest shows it refused when only half is held.
TEST_F(InstallerDownloadTest, WholeFileAlreadyPresentCompletesWithoutWriting) {
    struct Case {
        const char* name;
        bool ignoreRange;  // false: 416 for the range; true: the whole file again, of the resume length
    } cases[] = {{"RangeNotSatisfiable", false}, {"FullAnswerOfThatLength", true}};
    for (const Case& c : cases) {
        server.ClearRoutes();
        server.ClearRequests();
        fixture::Route route = fixture::Route::Bytes("/setup.exe", payload);
        route.ignoreRange = c.ignoreRange;
        server.AddRoute(route);
        WriteBytes(temporary, payload);
        Outcome outcome = Download();
        ASSERT_EQ(1u, server.RequestCount()) << c.name;
        EXPECT_EQ("bytes=" + std::to_string(kInstallerSize) + "-", server.Requests()[0].range) << c.name;
        ExpectInstalledAs(outcome, installer, payload);
        // Clears the result of this round, so that finding the installer in the next one proves
        // the next download put it there.
        fs::remove(installer);
    }
}

// A resumed request that the answer does not continue fails the URL and never costs the part
// held: whatever was sent, the next URL that serves ranges continues from the same byte.
struct RefusedResumeCase {
    const char* name;
    enum Kind { PortalPage, PortalPageWithoutLength, ErrorStatusPage, PageAsLongAsThePart, StaleMirror,
                WholeFileBrokenBeforeThePartsLength, WholeFilePastTheLimit, ResumedThenBroken } kind;
    int result;
    ResumeAnswer answer;
};

void PrintTo(const RefusedResumeCase& c, std::ostream* out) { *out << c.name; }

class RefusedResumeTest : public InstallerDownloadTest, public ::testing::WithParamInterface<RefusedResumeCase> {
protected:
    // Lifts the size limit even when a fatal check ends the test before its own reset, since the
    // limit would otherwise carry over into later tests.
    void TearDown() override {
        SetMaxInstallerBytesForTesting(0);
        InstallerDownloadTest::TearDown();
    }
};

TEST_P(RefusedResumeTest, KeepsThePartHeldForTheNextUrl) {
    const RefusedResumeCase& c = GetParam();
    const size_t held = kInstallerSize / 2;
    const std::string page(1024, 'p');
    const std::string portalPage = "<html><body>Sign in to the hotel network" + page + "</body></html>\n";
    fixture::Route route = fixture::Route::Text("/answer", portalPage, "text/html");
    route.ignoreRange = true;
    switch (c.kind) {
    case RefusedResumeCase::PortalPage: break;
    case RefusedResumeCase::PortalPageWithoutLength: route.chunked = true; break;
    case RefusedResumeCase::ErrorStatusPage: route.status = 503; break;
    case RefusedResumeCase::PageAsLongAsThePart: route.body = std::string(held, 'p'); break;
    case RefusedResumeCase::StaleMirror:
        // An older, shorter file: a 416 whose stated total is not the part's size.
        route = fixture::Route::Bytes("/answer", payload.substr(0, held / 2));
        break;
    case RefusedResumeCase::WholeFileBrokenBeforeThePartsLength:
        route.body = payload;
        route.chunked = true;
        route.breakAfterBytes = static_cast<int64_t>(held) - 1000;
        break;
    case RefusedResumeCase::WholeFilePastTheLimit:
        route.body = payload;
        SetMaxInstallerBytesForTesting(kInstallerSize - 1);
        break;
    case RefusedResumeCase::ResumedThenBroken:
        route = fixture::Route::Bytes("/answer", payload);
        route.breakAfterBytes = 1000;
        break;
    }
    server.AddRoute(route);
    WriteBytes(temporary, payload.substr(0, held));

    Outcome refused = Download(Url(port, "/answer"));
    ExpectFailedWithoutRename(refused, c.result);
    EXPECT_EQ(c.answer, refused.resume);
    ASSERT_EQ(1u, server.RequestCount());
    EXPECT_EQ("bytes=" + std::to_string(held) + "-", server.Requests()[0].range);
    const size_t kept = c.kind == RefusedResumeCase::ResumedThenBroken ? held + 1000 : held;
    EXPECT_TRUE(ReadBytes(temporary) == payload.substr(0, kept)) << "the part held was changed";
    EXPECT_FALSE(fs::exists(downloads / "Pelkyn_Setup.exe.whole.tmp"));

    SetMaxInstallerBytesForTesting(0);
    Outcome next = Download();
    ASSERT_EQ(2u, server.RequestCount());
    EXPECT_EQ("bytes=" + std::to_string(kept) + "-", server.Requests()[1].range);
    ExpectInstalledAs(next, installer, payload);
    EXPECT_GE(next.progress.front(), static_cast<int>(kept * 100 / kInstallerSize));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedResumeTest,
    ::testing::Values(
        RefusedResumeCase{"PortalPage", RefusedResumeCase::PortalPage, CURLE_RANGE_ERROR, ResumeAnswer::Refused},
        RefusedResumeCase{"PortalPageWithoutLength", RefusedResumeCase::PortalPageWithoutLength, CURLE_RANGE_ERROR,
                          ResumeAnswer::Refused},
        RefusedResumeCase{"ErrorStatusPage", RefusedResumeCase::ErrorStatusPage, CURLE_RANGE_ERROR,
                          ResumeAnswer::Refused},
        RefusedResumeCase{"PageAsLongAsThePart", RefusedResumeCase::PageAsLongAsThePart, CURLE_RANGE_ERROR,
                          ResumeAnswer::Refused},
        RefusedResumeCase{"StaleMirror", RefusedResumeCase::StaleMirror, CURLE_RANGE_ERROR, ResumeAnswer::ShorterFile},
        RefusedResumeCase{"WholeFileBrokenBeforeThePartsLength", RefusedResumeCase::WholeFileBrokenBeforeThePartsLength,
                          CURLE_PARTIAL_FILE, ResumeAnswer::Refused},
        RefusedResumeCase{"WholeFilePastTheLimit", RefusedResumeCase::WholeFilePastTheLimit, CURLE_FILESIZE_EXCEEDED,
                          ResumeAnswer::Refused},
        RefusedResumeCase{"ResumedThenBroken", RefusedResumeCase::ResumedThenBroken, CURLE_PARTIAL_FILE,
                          ResumeAnswer::Continued}),
    [](const ::testing::TestParamInfo<RefusedResumeCase>& param) { return std::string(param.param.name); });

// A server that ignores Range sends the whole file from its first byte: it is received beside the
// part, takes the part's place once it is longer and goes on to its end there, with or without a
// stated length. Broken after that, the new, longer part is what the next attempt continues.
struct WholeFileCase {
    const char* name;
    bool chunked;
    bool broken;
};

void PrintTo(const WholeFileCase& c, std::ostream* out) { *out << c.name; }

class WholeFileInsteadTest : public InstallerDownloadTest, public ::testing::WithParamInterface<WholeFileCase> {};

TEST_P(WholeFileInsteadTest, TakesThePartsPlaceOnceLonger) {
    const WholeFileCase& c = GetParam();
    const size_t held = kInstallerSize / 2;
    const size_t breakAt = held + 5000;
    server.ClearRoutes();
    fixture::Route route = fixture::Route::Bytes("/setup.exe", payload);
    route.ignoreRange = true;
    route.chunked = c.chunked;
    route.limit = 1;
    if (c.broken) route.breakAfterBytes = static_cast<int64_t>(breakAt);
    server.AddRoute(route);
    WriteBytes(temporary, payload.substr(0, held));

    Outcome outcome = Download();
    ASSERT_EQ(1u, server.RequestCount());
    EXPECT_EQ("bytes=" + std::to_string(held) + "-", server.Requests()[0].range);
    EXPECT_FALSE(fs::exists(downloads / "Pelkyn_Setup.exe.whole.tmp"));
    if (!c.chunked) {
        // The figure is the whole file's own, posted once it is past the part.
        ASSERT_FALSE(outcome.progress.empty());
        EXPECT_GE(outcome.progress.front(), static_cast<int>(held * 100 / kInstallerSize));
        EXPECT_TRUE(std::is_sorted(outcome.progress.begin(), outcome.progress.end()));
    }
    if (!c.broken) {
        ExpectInstalledAs(outcome, installer, payload);
        return;
    }
    ExpectFailedWithoutRename(outcome, CURLE_PARTIAL_FILE);
    EXPECT_TRUE(ReadBytes(temporary) == payload.substr(0, breakAt)) << "holds " << fs::file_size(temporary);
    Outcome next = Download();
    ASSERT_EQ(2u, server.RequestCount());
    EXPECT_EQ("bytes=" + std::to_string(breakAt) + "-", server.Requests()[1].range);
    ExpectInstalledAs(next, installer, payload);
}

INSTANTIATE_TEST_SUITE_P(Cases, WholeFileInsteadTest,
                         ::testing::Values(WholeFileCase{"WithItsLength", false, false},
                                           WholeFileCase{"ChunkedWithoutALength", true, false},
                                           WholeFileCase{"BrokenPastThePart", false, true},
                                           WholeFileCase{"ChunkedBrokenPastThePart", true, true}),
                         [](const ::testing::TestParamInfo<WholeFileCase>& param) { return std::string(param.param.name); });

// Giving the part up makes the next attempt ask for the whole installer, which completes.
TEST_F(InstallerDownloadTest, DiscardedPartMakesTheNextAttemptStartFromTheFirstByte) {
    WriteBytes(temporary, std::string(1000, 'j'));

    EXPECT_TRUE(DiscardPartialDownload());
    ASSERT_TRUE(fs::exists(temporary));
    EXPECT_EQ(0u, fs::file_size(temporary));
    Outcome fresh = Download();
    ASSERT_EQ(1u, server.RequestCount());
    EXPECT_EQ("", server.Requests()[0].range);
    EXPECT_EQ(ResumeAnswer::NotAsked, fresh.resume);
    ExpectInstalledAs(fresh, installer, payload);

    // Without a temporary file there is nothing to give up, and none is made.
    EXPECT_TRUE(DiscardPartialDownload());
    EXPECT_FALSE(fs::exists(temporary));
}

// With no part held, the HTTP status does not fail the transfer: a 404 body ends in CURLE_OK and
// is moved to the installer name. ErrorStatusPage above differs because a part is held there, and
// its 503 page does not continue it.
TEST_F(InstallerDownloadTest, ErrorPageCompletesAndBecomesTheFile) {
    const std::string page = "<html><body>404 Not Found</body></html>\n";
    fixture::Route missing = fixture::Route::Text("/missing.exe", page, "text/html");
    missing.status = 404;
    server.AddRoute(missing);
    ExpectInstalledAs(Download(Url(port, "/missing.exe")), installer, page);
}

// Describes the Downloads folder before a download and the name it should end under. A name must
// not appear in both held and existing, because held names become folders and cannot also be
// written as files.
struct NamingCase {
    const char* name;
    std::vector<std::string> held;                   // names held by something that cannot be deleted
    std::map<std::string, std::string> existing;     // deletable older files
    const char* expected;
};

void PrintTo(const NamingCase& c, std::ostream* out) { *out << c.name; }

class NamingTest : public InstallerDownloadTest, public ::testing::WithParamInterface<NamingCase> {};

// Names are tried from the plain one upwards, and the first that is free or can be cleared is
// taken. Apart from the one replaced, everything placed beforehand must be unchanged, including
// deletable installers with higher numbers.
TEST_P(NamingTest, TakesTheFirstNameThatCanBeFreed) {
    const NamingCase& c = GetParam();
    std::map<std::string, std::string> unrelated = PlaceUnrelatedFiles();
    for (const std::string& name : c.held) Block(name);
    for (const auto& file : c.existing) WriteBytes(downloads / file.first, file.second);

    ExpectInstalledAs(Download(), downloads / c.expected, payload);
    for (const std::string& name : c.held) EXPECT_EQ("held", ReadBytes(downloads / name / "inside")) << name;
    for (const auto& file : c.existing) {
        if (file.first != c.expected) {
            EXPECT_EQ(file.second, ReadBytes(downloads / file.first)) << file.first;
        }
    }
    ExpectUntouched(unrelated);
}

// In the last case the plain name, 1 and 2 are held, so 3 is taken, and the older file at 4 stays
// although it could have been deleted. The search stops at the first usable name and does no
// tidying beyond it.
INSTANTIATE_TEST_SUITE_P(
    Cases, NamingTest,
    ::testing::Values(
        NamingCase{"FirstChoice", {}, {}, "Pelkyn_Setup.exe"},
        NamingCase{"ReplacesAnOlderInstaller", {}, {{"Pelkyn_Setup.exe", "older"}}, "Pelkyn_Setup.exe"},
        NamingCase{"HeldFirstChoiceGivesNumberOne", {"Pelkyn_Setup.exe"}, {}, "Pelkyn_Setup(1).exe"},
        NamingCase{"ReplacesADeletableNumberedFile",
                   {"Pelkyn_Setup.exe"},
                   {{"Pelkyn_Setup(1).exe", "older"}, {"Pelkyn_Setup(2).exe", "older two"}},
                   "Pelkyn_Setup(1).exe"},
        NamingCase{"FirstNumberThatCanBeFreed",
                   {"Pelkyn_Setup.exe", "Pelkyn_Setup(1).exe", "Pelkyn_Setup(2).exe"},
                   {{"Pelkyn_Setup(4).exe", "older four"}},
                   "Pelkyn_Setup(3).exe"}),
    [](const ::testing::TestParamInfo<NamingCase>& param) { return std::string(param.param.name); });

TEST_F(InstallerDownloadTest, NumberedNamesEndAtNineThousandNineHundredNinetyNine) {
    // Empty folders are enough here: a file cannot be moved onto a folder, nor deleted as one.
    fs::create_directory(installer);
    for (int n = 1; n <= 9998; ++n) fs::create_directory(downloads / ("Pelkyn_Setup(" + std::to_string(n) + ").exe"));
    ExpectInstalledAs(Download(), downloads / "Pelkyn_Setup(9999).exe", payload);

    fs::remove(downloads / "Pelkyn_Setup(9999).exe");
    fs::create_directory(downloads / "Pelkyn_Setup(9999).exe");
    Outcome outcome = Download();
    EXPECT_EQ(CURLE_OK, outcome.result);
    EXPECT_EQ(kUnsetPath, outcome.finalPath);
    EXPECT_EQ(EISDIR, outcome.renameError) << "the error of the last attempt";
    EXPECT_EQ(kUnset, outcome.errorText);
    EXPECT_TRUE(ReadBytes(temporary) == payload) << "the complete download stays for a later run";
    EXPECT_FALSE(fs::exists(downloads / "Pelkyn_Setup(10000).exe"));
}

// Called by the server with each request it observes; the request is ignored, and the untyped
// argument carries a pointer to the path. The path must stay alive while the observer is set,
// which the fixture member passed by the tests does.
void DeleteFileNamed(const fixture::Request&, void* path) { fs::remove(*static_cast<fs::path*>(path)); }

TEST_F(InstallerDownloadTest, VanishedTemporaryFileGivesTheSystemError) {
    std::map<std::string, std::string> unrelated = PlaceUnrelatedFiles();
    Block("Pelkyn_Setup.exe");
    // The file goes away while the transfer is under way (the client holds it open already).
    server.SetObserver(DeleteFileNamed, &temporary);
    Outcome outcome = Download();
    server.SetObserver(nullptr, nullptr);
    EXPECT_EQ(CURLE_OK, outcome.result);
    EXPECT_EQ(kUnsetPath, outcome.finalPath);
    EXPECT_EQ(ENOENT, outcome.renameError);
    EXPECT_EQ(kUnset, outcome.errorText);
    EXPECT_FALSE(fs::exists(temporary));
    EXPECT_FALSE(fs::exists(downloads / "Pelkyn_Setup(1).exe"));
    EXPECT_FALSE(fs::exists(downloads / "Pelkyn_Setup(9999).exe"));
    ExpectUntouched(unrelated);
}

TEST_F(InstallerDownloadTest, FolderThatCannotHoldFilesGivesWriteError) {
    // A plain file where the Downloads folder should be: nothing can be created in it.
    fs::remove_all(downloads);
    WriteBytes(downloads, "not a folder");
    Outcome outcome = Download();
    ExpectFailedWithoutRename(outcome, CURLE_WRITE_ERROR);
    // The request still went out: the file side did not stop the attempt before the server was
    // asked.
    EXPECT_EQ(1u, server.RequestCount());
    EXPECT_EQ("not a folder", ReadBytes(downloads));
}

// A file-size limit on this process stands for a full disk: writes past it fall short.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        // The default action of this signal ends the process. It has to be ignored before the
        // limit is lowered, and the destructor restores the two in the opposite order for the same
        // reason.
        m_signal = signal(SIGXFSZ, SIG_IGN);  // the short write is the answer, not the signal
        rlimit limit = m_saved;
        // Lowers the soft limit and keeps the hard one. A process may raise its soft limit again
        // up to the hard limit without special rights, which the destructor relies on.
        limit.rlim_cur = bytes;
        m_set = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        signal(SIGXFSZ, m_signal);
    }
    bool set() const { return m_set; }

private:
    rlimit m_saved{};
    sighandler_t m_signal = SIG_DFL;
    bool m_set = false;
};

TEST_F(InstallerDownloadTest, ShortWriteGivesWriteError) {
    struct Case {
        const char* name;
        size_t size;  // small: the shortfall shows only when the file is closed
    } cases[] = {{"TailInTheBuffer", 100}, {"LargeBody", 1024 * 1024}};
    for (const Case& c : cases) {
        server.ClearRoutes();
        server.AddRoute(fixture::Route::Bytes("/setup.exe", Payload(c.size)));
        fs::remove(temporary);
        Outcome outcome;
        {
            FileSizeLimit full(50);
            ASSERT_TRUE(full.set());
            outcome = Download();
        }
        EXPECT_EQ(CURLE_WRITE_ERROR, outcome.result) << c.name;
        EXPECT_EQ(kUnsetPath, outcome.finalPath) << c.name;
        EXPECT_FALSE(fs::exists(installer)) << c.name;
    }
}

// What may sit under the temporary name from outside: the download starts a file of its own
// there and leaves whatever the name led to exactly as it was.
struct TemporaryNameCase {
    const char* name;
    enum Kind { SymbolicLink, HardLink, LinkToDevice, Pipe } kind;
    bool ignoreRange;  // the server sends whole files only, which empties a resumed file
};

void PrintTo(const TemporaryNameCase& c, std::ostream* out) { *out << c.name; }

class TemporaryNameTest : public InstallerDownloadTest, public ::testing::WithParamInterface<TemporaryNameCase> {};

// The planted file holds the first 1000 bytes of the installer, so a client that followed the name
// would ask for "bytes=1000-". An empty range shows that the name was not taken for a part of its
// own.
TEST_P(TemporaryNameTest, NeverWritesThroughTheName) {
    const TemporaryNameCase& c = GetParam();
    server.ClearRoutes();
    fixture::Route route = fixture::Route::Bytes("/setup.exe", payload);
    route.ignoreRange = c.ignoreRange;
    server.AddRoute(route);
    const fs::path victim = scratch.path() / "notes.txt";
    const std::string victimBytes = payload.substr(0, 1000);  // looks like a partial download
    WriteBytes(victim, victimBytes);
    switch (c.kind) {
    case TemporaryNameCase::SymbolicLink: fs::create_symlink(victim, temporary); break;
    case TemporaryNameCase::HardLink: fs::create_hard_link(victim, temporary); break;
    case TemporaryNameCase::LinkToDevice: fs::create_symlink("/dev/zero", temporary); break;
    // Opening a pipe for writing waits for a reader, and none exists here, so a client that opened
    // it the plain way would hang. The mode gives the owner read and write access.
    case TemporaryNameCase::Pipe: ASSERT_EQ(0, mkfifo(temporary.c_str(), 0600)); break;
    }

    ExpectInstalledAs(Download(), installer, payload);
    ASSERT_EQ(1u, server.RequestCount());
    EXPECT_EQ("", server.Requests()[0].range) << "a name that was not a file of its own holds no partial download";
    EXPECT_TRUE(ReadBytes(victim) == victimBytes) << "the file behind the name was changed";
    // The hard link raised this count to 2. A count of 1 shows that the temporary name was
    // separated from the file, not written through it.
    EXPECT_EQ(1u, fs::hard_link_count(victim));
    // Permissions belong to the file behind a link, so a mode change made through the name would
    // show up here as an execute bit.
    EXPECT_EQ(fs::perms::none, fs::status(victim).permissions() & fs::perms::owner_exec);
    // Looks at the name itself without following it. A symbolic link moved to the installer name
    // would pass a plain status check but fails this one.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(installer)));
    EXPECT_EQ(1u, fs::hard_link_count(installer));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TemporaryNameTest,
    ::testing::Values(TemporaryNameCase{"LinkToAFile", TemporaryNameCase::SymbolicLink, false},
                      TemporaryNameCase{"LinkToAFileRangesIgnored", TemporaryNameCase::SymbolicLink, true},
                      TemporaryNameCase{"HardLinkToAFile", TemporaryNameCase::HardLink, false},
                      TemporaryNameCase{"HardLinkRangesIgnored", TemporaryNameCase::HardLink, true},
                      TemporaryNameCase{"LinkToDevZero", TemporaryNameCase::LinkToDevice, false},
                      TemporaryNameCase{"Fifo", TemporaryNameCase::Pipe, false}),
    [](const ::testing::TestParamInfo<TemporaryNameCase>& param) { return std::string(param.param.name); });

// A folder under the temporary name cannot be opened for writing and is not cleared away, so the
// attempt ends in the write error and the folder keeps its content.
TEST_F(InstallerDownloadTest, TemporaryFileThatIsAFolderFailsWithoutTouchingIt) {
    fs::create_directory(temporary);
    WriteBytes(temporary / "inside", "kept");
    ExpectFailedWithoutRename(Download(), CURLE_WRITE_ERROR);
    EXPECT_EQ("kept", ReadBytes(temporary / "inside"));
}

TEST_F(InstallerDownloadTest, HeldInstallerIsNotReplaced) {
    // Another copy of the program holds the installer from its check until its start.
    WriteBytes(installer, "held installer");
    platform::HeldFile held;
    ASSERT_TRUE(held.Open(installer.wstring()));
    ExpectInstalledAs(Download(), downloads / "Pelkyn_Setup(1).exe", payload);
    held.Close();
    EXPECT_EQ("held installer", ReadBytes(installer));
}

TEST_F(InstallerDownloadTest, VanishedTemporaryFileLeavesEveryInstallerInPlace) {
    const std::map<std::string, std::string> installers = {{"Pelkyn_Setup.exe", "first"},
                                                           {"Pelkyn_Setup(1).exe", "second"},
                                                           {"Pelkyn_Setup(2).exe", "third"}};
    for (const auto& file : installers) WriteBytes(downloads / file.first, file.second);
    server.SetObserver(DeleteFileNamed, &temporary);
    Outcome outcome = Download();
    server.SetObserver(nullptr, nullptr);
    EXPECT_EQ(CURLE_OK, outcome.result);
    EXPECT_EQ(kUnsetPath, outcome.finalPath);
    EXPECT_EQ(ENOENT, outcome.renameError);
    ExpectUntouched(installers);
    EXPECT_FALSE(fs::exists(downloads / "Pelkyn_Setup(3).exe"));
}

// The test CA is made the default bundle, yet flag 1 still fails, and it passes once the same CA
// is set as the trust anchor: flag 1 goes by the anchor. The entry's flag is set opposite in the
// first two downloads, so a mix-up of the two would reverse both results.
TEST_F(InstallerDownloadTest, TrustModeFollowsTheVerifyFlagArgument) {
    const fixture::TestCertificates& certs = Certificates();
    int tlsPort = server.ListenHttps(certs.serverChain, certs.serverKey);
    ASSERT_GT(tlsPort, 0);
    SetDefaultCaBundleForTesting(certs.caCert);
    const std::string url = Url(tlsPort, "/setup.exe", true);

    // The entry's own flag is not what decides.
    ExpectFailedWithoutRename(Download(url, 1, 0), CURLE_PEER_FAILED_VERIFICATION);
    ExpectInstalledAs(Download(url, 0, 1), installer, payload);
    // Frees the name, so that the file found after the last download must have come from it.
    fs::remove(installer);

    // The setter receives a bare pointer into this string. Being static, the text outlives the
    // test body and is still valid until TearDown sets the anchor back to null.
    static const std::string caPem = ReadBytes(certs.caCert);
    SetTrustAnchorForTesting(caPem.c_str());
    ExpectInstalledAs(Download(url, 1, 1), installer, payload);
}

}  // namespace

// Another copy of the program is writing the temporary file (it holds the file's lock): this
// copy stores nothing in it and fails with the write error that ends its run.
TEST_F(InstallerDownloadTest, TemporaryFileLockedByAnotherCopyIsLeftAlone) {
    WriteBytes(temporary, payload.substr(0, 1000));
    // Append mode opens the file without emptying it, so the 1000 bytes written above are still
    // there to compare.
    std::FILE* other = platform::OpenFile(platform::WideFromNarrow(temporary.string()), "ab+");
    ASSERT_NE(other, nullptr);
    ASSERT_TRUE(platform::LockFileForWriting(other));

    const Outcome locked = Download();
    ExpectFailedWithoutRename(locked, CURLE_WRITE_ERROR);
    EXPECT_TRUE(ReadBytes(temporary) == payload.substr(0, 1000)) << "the other copy's bytes were changed";
    // Giving up the part respects the lock as well: it reports false and leaves the length alone,
    // where an unlocked or absent file gives true.
    EXPECT_FALSE(DiscardPartialDownload());
    EXPECT_TRUE(ReadBytes(temporary) == payload.substr(0, 1000)) << "the other copy's part was given up";

    // Closing the stream releases the lock. The same download now succeeds, which shows that the
    // lock was what stopped it.
    std::fclose(other);
    ExpectInstalledAs(Download(), installer, payload);
}

// ---- Hostile servers -------------------------------------------------------------------------

// A loopback port that takes connections but never accepts them: a transfer that reaches it
// leaves a pending connection behind, which tells that bytes of the URL's choosing went out.
class SilentPort {
public:
    SilentPort() {
        // Non-blocking, so that the accept in Reached returns at once when nothing is waiting
        // instead of hanging the test.
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The port field is still zero, so the system picks a free port and getsockname reads back
        // which one. A failure is recorded without stopping, because the fatal GoogleTest checks
        // cannot be used in a constructor.
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(m_fd, 8) != 0 ||
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "no loopback listener";
        }
        m_port = ntohs(address.sin_port);
    }
    ~SilentPort() { close(m_fd); }
    int port() const { return m_port; }
    // Takes one waiting connection out of the queue, so a second call answers for the next one and
    // not for the same one again.
    bool Reached() const {
        const int fd = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return false;
        close(fd);
        return true;
    }

private:
    int m_fd = -1;
    int m_port = 0;
};

// Small enough that an endless body reaches it quickly, and still above the 300000 bytes of the
// good installer.
constexpr int64_t kTestMaxBytes = 1024 * 1024;
// No file length is negative, so this cannot clash with a real expectation.
constexpr int64_t kAnyTemporarySize = -1;

// One way a server or URL can misbehave, with the expected code and leftover. The script is a
// plain function pointer, so the lambdas in the table cannot capture; the server, port, silent
// port and secret path are passed in instead.
struct HostileCase {
    const char* name;
    // Adds the routes the case needs and gives the URL to download.
    std::string (*script)(fixture::Server& server, int port, const SilentPort& silent, const std::string& secret);
    int result;
    int64_t temporaryBytes;  // the temporary file's length after the attempt, or kAnyTemporarySize
};

void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }

// Builds a URL of another protocol aimed at the silent port, so that if the client did try it, the
// connection would be waiting there for Reached to find.
std::string Scheme(const char* scheme, const SilentPort& silent) {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(silent.port()) + "/setup.exe";
}

// Lets the script change a copy of the good route and only then adds it, so the server gets the
// finished version. The script has run by the time this returns, which is why the lambdas in the
// table may capture their arguments by reference.
std::string Routed(fixture::Server& server, int port, const std::function<void(fixture::Route&)>& script) {
    // The same bytes as the good URL's, so that a partial file is the start of the installer.
    fixture::Route route = fixture::Route::Bytes("/hostile.exe", Payload(kInstallerSize, 11));
    script(route);
    server.AddRoute(route);
    return Url(port, "/hostile.exe");
}

// The expected leftover tells when an attempt has to stop: 0 means before any body byte is stored,
// 1000 means the part received is kept, and the endless chunked body alone has no fixed figure.
const HostileCase kHostileCases[] = {
    {"FileUrl", [](fixture::Server&, int, const SilentPort&, const std::string& s) { return "file://" + s; },
     CURLE_UNSUPPORTED_PROTOCOL, 0},
    {"FtpUrl", [](fixture::Server&, int, const SilentPort& p, const std::string&) { return Scheme("ftp", p); },
     CURLE_UNSUPPORTED_PROTOCOL, 0},
    {"GopherUrl", [](fixture::Server&, int, const SilentPort& p, const std::string&) { return Scheme("gopher", p); },
     CURLE_UNSUPPORTED_PROTOCOL, 0},
    {"DictUrl", [](fixture::Server&, int, const SilentPort& p, const std::string&) { return Scheme("dict", p); },
     CURLE_UNSUPPORTED_PROTOCOL, 0},
    {"TelnetUrl", [](fixture::Server&, int, const SilentPort& p, const std::string&) { return Scheme("telnet", p); },
     CURLE_UNSUPPORTED_PROTOCOL, 0},
    {"SmtpUrl", [](fixture::Server&, int, const SilentPort& p, const std::string&) { return Scheme("smtp", p); },
     CURLE_UNSUPPORTED_PROTOCOL, 0},
    {"RedirectToFtp",
     [](fixture::Server& server, int port, const SilentPort& p, const std::string&) {
         // The starting URL is plain HTTP and passes, so the protocol rule has to hold again for
         // the address a redirect leads to.
         return Routed(server, port, [&p](fixture::Route& r) {
             r.redirectHops = 1;
             r.redirectTo = Scheme("ftp", p);
         });
     },
     CURLE_UNSUPPORTED_PROTOCOL, 0},
    {"RedirectToFile",
     [](fixture::Server& server, int port, const SilentPort&, const std::string& s) {
         return Routed(server, port, [&s](fixture::Route& r) {
             r.redirectHops = 1;
             r.redirectTo = "file://" + s;
         });
     },
     CURLE_UNSUPPORTED_PROTOCOL, 0},
    {"AcceptsAndStaysSilent",
     [](fixture::Server& server, int port, const SilentPort&, const std::string&) {
         return Routed(server, port, [](fixture::Route& r) { r.delayMs = 600000; });
     },
     CURLE_OPERATION_TIMEDOUT, 0},
    {"DripsHeaders",
     [](fixture::Server& server, int port, const SilentPort&, const std::string&) {
         // Headers keep trickling in, so the connection is not idle. The attempt must still end in
         // the timeout, with nothing stored.
         return Routed(server, port, [](fixture::Route& r) { r.headerDripMs = 500; });
     },
     CURLE_OPERATION_TIMEDOUT, 0},
    {"StallsAfterBytes",
     [](fixture::Server& server, int port, const SilentPort&, const std::string&) {
         return Routed(server, port, [](fixture::Route& r) {
             // The first 1000 bytes arrive, then nothing for ten minutes. The two-second stall
             // time ends the attempt, and the bytes are kept because the next URL can continue
             // from them.
             r.pauseAfterBytes = 1000;
             r.pauseMs = 600000;
         });
     },
     CURLE_OPERATION_TIMEDOUT, 1000},
    {"EndlessChunkedBody",
     [](fixture::Server& server, int port, const SilentPort&, const std::string&) {
         return Routed(server, port, [](fixture::Route& r) {
             // A chunked answer announces no length, so the limit can be noticed only by counting
             // what arrives. That is why this case stores more than the limit while the two below
             // store nothing.
             r.endlessBody = true;
             r.chunked = true;
         });
     },
     CURLE_FILESIZE_EXCEEDED, kAnyTemporarySize},
    {"HugeContentLength",
     [](fixture::Server& server, int port, const SilentPort&, const std::string&) {
         return Routed(server, port, [](fixture::Route& r) {
             r.endlessBody = true;
             // The announced length alone is far past the limit, so the attempt is refused from
             // the header and no body byte reaches the file.
             r.announcedLength = 1000000000000000;
         });
     },
     CURLE_FILESIZE_EXCEEDED, 0},
    {"LengthJustPastTheLimit",
     [](fixture::Server& server, int port, const SilentPort&, const std::string&) {
         // 1048577 bytes, one more than allowed, which pins the edge of the limit. The length is
         // known in advance, so nothing is stored here either.
         return Routed(server, port, [](fixture::Route& r) { r.body = Payload(kTestMaxBytes + 1, 13); });
     },
     CURLE_FILESIZE_EXCEEDED, 0},
};

// Adds a short stall time and a small size limit to the fixture. Without them, the silent and
// endless cases would run for as long as the ordinary limits allow.
class HostileServerTest : public InstallerDownloadTest, public ::testing::WithParamInterface<HostileCase> {
protected:
    void SetUp() override {
        InstallerDownloadTest::SetUp();
        SetStallSecondsForTesting(2);
        SetMaxInstallerBytesForTesting(kTestMaxBytes);
    }
    void TearDown() override {
        // Zero puts both settings back to their ordinary values; they are shared by the process
        // and would otherwise reach the tests that follow.
        SetStallSecondsForTesting(0);
        SetMaxInstallerBytesForTesting(0);
        InstallerDownloadTest::TearDown();
    }
};

// Each answer fails the URL with its own code, reaches no other service, and leaves in the
// temporary file only what an installer's first bytes could be; the next URL then completes.
TEST_P(HostileServerTest, FailsTheUrlAndTheNextOneCompletes) {
    const HostileCase& c = GetParam();
    SilentPort silent;
    // Lies outside the Downloads folder and is the target of the file URLs, so a client that read
    // local files would copy its text into the temporary file.
    const std::string secret = (scratch.path() / "secret.txt").string();
    WriteBytes(secret, "the user's own file");

    const Outcome outcome = Download(c.script(server, port, silent, secret));

    ExpectFailedWithoutRename(outcome, c.result);
    EXPECT_FALSE(silent.Reached()) << "a connection went to a service of another protocol";
    // The file exists even where the protocol was refused; in those cases it is empty, which the
    // next attempt treats as having nothing to resume.
    ASSERT_TRUE(fs::exists(temporary));
    const auto size = static_cast<int64_t>(fs::file_size(temporary));
    if (c.temporaryBytes == kAnyTemporarySize) {
        // Stopped soon after the limit; the next attempt starts afresh. The library looks at the
        // count between its read rounds, each up to about a hundred 16 KiB buffers (1.6 MiB), so
        // a slow machine may overshoot by that much, never by more.
        EXPECT_GT(size, kTestMaxBytes);
        EXPECT_LT(size, kTestMaxBytes + 4 * 1024 * 1024);
    } else {
        EXPECT_EQ(size, c.temporaryBytes);
    }
    EXPECT_EQ(ReadBytes(secret), "the user's own file");

    server.ClearRequests();
    const Outcome next = Download();
    ExpectInstalledAs(next, installer, payload);
    ASSERT_EQ(server.RequestCount(), 1u);
    // StallsAfterBytes is the case that comes here, with 1000 bytes left and "bytes=1000-"
    // expected. Empty leftovers and the oversized one from the endless body take the other branch
    // and must start from the first byte, since neither can be the start of an installer within
    // the limit.
    if (size > 0 && size < kTestMaxBytes) {
        // The partial file was the start of another installer's bytes; resumed all the same.
        EXPECT_EQ(server.Requests()[0].range, "bytes=" + std::to_string(size) + "-");
    } else {
        EXPECT_EQ(server.Requests()[0].range, "");
    }
}

// Runs the whole table, so a new row in kHostileCases becomes a test without further changes.
INSTANTIATE_TEST_SUITE_P(Cases, HostileServerTest, ::testing::ValuesIn(kHostileCases),
                         [](const ::testing::TestParamInfo<HostileCase>& param) { return std::string(param.param.name); });
