// The request profiles against real loopback servers, their callbacks, and the trust anchor.
#include "common/test_seams.h"
#include "transfer/http_client.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "transfer_support.h"

namespace {

using namespace transfer_test;

std::string ReadPem(const std::string& path) { return ReadBytes(path); }

// Gives a test its own server on a port of its own, so request counts start at zero, and withdraws
// the trust overrides afterwards.
class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override { port = server.ListenHttp(); ASSERT_GT(port, 0); }
    // Both overrides are global to the test program. Null brings back the built-in anchor and an
    // empty path the library's default store; left in place they would change the outcome of later
    // tests.
    void TearDown() override {
        SetTrustAnchorForTesting(nullptr);
        SetDefaultCaBundleForTesting("");
    }
    fixture::Server server;
    int port = 0;
};

// ---- Configuration fetch -----------------------------------------------------------

struct FetchCase {
    const char* name;
    // Alters the prepared route before it is handed to the server, so a case states just what
    // differs from a plain answer.
    std::function<void(fixture::Route&)> script;
    size_t bodySize;
    size_t expectedSize;  // the answer is the first expectedSize bytes of the body
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name in place of a dump
// of the struct's bytes.
void PrintTo(const FetchCase& c, std::ostream* out) { *out << c.name; }

class FetchTest : public HttpClientTest, public ::testing::WithParamInterface<FetchCase> {};

// Whatever goes wrong, the fetch reports it through the length of its answer alone: the bytes that
// arrived in time and fit under the cap, or none. The single request seen at the end also proves
// that nothing was retried and no redirect was followed.
TEST_P(FetchTest, ReturnsWhateverArrived) {
    const FetchCase& c = GetParam();
    const std::string body = Payload(c.bodySize, 7);
    fixture::Route route = fixture::Route::Bytes("/a/client.php", body);
    c.script(route);
    server.AddRoute(route);
    std::string answer = FetchUrlToString(Url(port, "/a/client.php?p=win10&x=64&d=1"));
    EXPECT_EQ(c.expectedSize, answer.size());
    // A plain truth check, so that a mismatch does not print two bodies of up to three times the
    // cap.
    EXPECT_TRUE(answer == body.substr(0, c.expectedSize)) << "the answer is not the start of the body";
    ASSERT_EQ(1u, server.RequestCount());
    EXPECT_EQ("p=win10&x=64&d=1", server.Requests()[0].query);
}

// The cap is taken from the code under test, so the boundary cases below move with it.
const size_t kLimit = kConfigBodyLimit;
// The cases cover status, missing length, time, lost connection, redirect and size. Around the
// cap, kLimit - 1 and kLimit arrive whole, while kLimit + 1 and 3 * kLimit + 17 are both cut to
// kLimit.
INSTANTIATE_TEST_SUITE_P(
    Cases, FetchTest,
    ::testing::Values(
        FetchCase{"WholeAnswer", [](fixture::Route&) {}, 300, 300},
        FetchCase{"ErrorPageIsAnAnswer", [](fixture::Route& r) { r.status = 404; }, 120, 120},
        FetchCase{"NoLengthAnswer", [](fixture::Route& r) { r.chunked = true; }, 5000, 5000},
        FetchCase{"AnswerAfterTheLimitIsEmpty", [](fixture::Route& r) { r.delayMs = 3500; }, 300, 0},
        FetchCase{"AnswerCutByTheLimit",
                  [](fixture::Route& r) {
                      // The first 100 bytes go out at once and the pause then outlasts the fetch's
                      // time limit, so exactly those 100 are the answer.
                      r.pauseAfterBytes = 100;
                      r.pauseMs = 3500;
                  },
                  1000, 100},
        FetchCase{"DroppedConnectionIsEmpty", [](fixture::Route& r) { r.dropConnection = true; }, 300, 0},
        FetchCase{"RedirectNotFollowed",
                  [](fixture::Route& r) {
                      r.redirectHops = 1;
                      r.redirectTo = "/elsewhere";
                  },
                  300, 0},
        FetchCase{"JustUnderTheCap", [](fixture::Route&) {}, kLimit - 1, kLimit - 1},
        FetchCase{"ExactlyTheCap", [](fixture::Route&) {}, kLimit, kLimit},
        FetchCase{"OneByteOverTheCap", [](fixture::Route&) {}, kLimit + 1, kLimit},
        FetchCase{"FarOverTheCap", [](fixture::Route&) {}, 3 * kLimit + 17, kLimit},
        FetchCase{"FarOverTheCapWithoutLength", [](fixture::Route& r) { r.chunked = true; }, 3 * kLimit, kLimit}),
    [](const ::testing::TestParamInfo<FetchCase>& param) { return std::string(param.param.name); });

// Listening and then stopping yields a port number where nothing listens any more, so the
// connection is refused.
TEST_F(HttpClientTest, FetchWithNoServerIsEmpty) {
    fixture::Server closed;
    int gone = closed.ListenHttp();
    closed.Stop();
    EXPECT_EQ("", FetchUrlToString(Url(gone, "/a/client.php")));
}

// The same request is made twice, and the CA bundle is the one thing that changes between them. A
// failed verification looks like any other failure to the caller: an empty string.
TEST_F(HttpClientTest, FetchOverHttpsUsesTheDefaultStore) {
    const fixture::TestCertificates& certs = Certificates();
    int tlsPort = server.ListenHttps(certs.serverChain, certs.serverKey);
    ASSERT_GT(tlsPort, 0);
    server.AddRoute(fixture::Route::Text("/a/client.php", "{\"md5\":\"x\"}"));
    EXPECT_EQ("", FetchUrlToString(Url(tlsPort, "/a/client.php", true))) << "test CA is in no store yet";
    SetDefaultCaBundleForTesting(certs.caCert);
    EXPECT_EQ("{\"md5\":\"x\"}", FetchUrlToString(Url(tlsPort, "/a/client.php", true)));
}

// The return value is what libcurl compares with the size it offered; a smaller one ends the
// transfer with a write error. In "CutAtTheCap" there is room for 10 bytes and 11 are offered, so
// 10 are kept and 10 is returned.
TEST(AppendToStringTest, KeepsAtMostTheCap) {
    struct Case {
        const char* name;
        size_t already;
        size_t piece;
        size_t returned;
        size_t sizeAfter;
    } cases[] = {
        {"SmallPiece", 0, 10, 10, 10},
        {"FillsToTheCap", kLimit - 10, 10, 10, kLimit},
        {"CutAtTheCap", kLimit - 10, 11, 10, kLimit},
        {"NothingPastTheCap", kLimit, 1, 0, kLimit},
        {"OnePieceOverTheCap", 0, kLimit + 5, kLimit, kLimit},
    };
    for (const Case& c : cases) {
        // Filled with 'a' up to the starting size, so a case can begin just below the cap without
        // any earlier calls.
        std::string target(c.already, 'a');
        std::string piece = Payload(c.piece, 3);
        EXPECT_EQ(c.returned, AppendToString(&piece[0], 1, piece.size(), &target)) << c.name;
        ASSERT_EQ(c.sizeAfter, target.size()) << c.name;
        // Compares just the part after the old content with the start of the piece: a cut must
        // keep the first bytes, not the last.
        EXPECT_TRUE(target.compare(c.already, std::string::npos, piece, 0, c.sizeAfter - c.already) == 0) << c.name;
    }
    std::string target;
    char data[6] = "abcde";
    // 3 * 2 is the whole array with its closing zero, so this also shows that the data is copied
    // by length and not as a C string.
    EXPECT_EQ(6u, AppendToString(data, 3, 2, &target)) << "size times count bytes";
    EXPECT_EQ(std::string("abcde\0", 6), target);
}

TEST(WriteToFileTest, WritesThroughOrNothingWithoutAFile) {
    char data[] = "0123456789";
    // Without a file nothing counts as written, which libcurl takes as a write error, so the
    // transfer stops.
    EXPECT_EQ(0u, WriteToFile(data, 1, 10, nullptr));
    std::FILE* file = std::tmpfile();
    EXPECT_EQ(10u, WriteToFile(data, 1, 10, file));
    // C requires a repositioning or a flush between writing and reading the same stream; it also
    // takes the read back to the start.
    std::rewind(file);
    char back[11] = {0};
    EXPECT_EQ(10u, std::fread(back, 1, 10, file));
    EXPECT_STREQ("0123456789", back);
    std::fclose(file);
}

// ---- Progress ----------------------------------------------------------------------

TEST(ProgressPercentTest, TruncatesAndNeedsATotal) {
    // A total closer to zero than 0.1 counts as unknown and gives -1; 0.1 itself is already a
    // total. Fractions are cut, not rounded: 999 of 1000 is 99.9 and gives 99, so 100 is not shown
    // before the last byte.
    struct Case {
        const char* name;
        double total;
        double now;
        int percent;
    } cases[] = {
        {"NothingYet", 0, 0, -1},
        {"TinyTotal", 0.09, 5, -1},
        {"TinyNegativeTotal", -0.09, 5, -1},
        {"EdgeOfTheBand", 0.1, 0.1, 100},
        {"Start", 1000, 0, 0},
        {"NinetyNinePointNine", 1000, 999, 99},
        {"OneThird", 3, 1, 33},
        {"TwoThirds", 3, 2, 66},
        {"Done", 1000, 1000, 100},
        {"LargeFile", 3e9, 3e9 - 1, 99},
    };
    for (const Case& c : cases) EXPECT_EQ(c.percent, ProgressPercent(c.total, c.now)) << c.name;
}

// After a resume the figure is of the whole file: the part held counts as done.
TEST(ProgressPercentTest, CountsThePartHeldAfterAResume) {
    // The sum is (held + now) / (held + total). With 690 held, 310 to come and 155 of those
    // received, it is 845 / 1000, cut to 84. An unknown total still gives -1, whatever is held,
    // and a negative held part counts as 0.
    struct Case {
        const char* name;
        // 64 bits wide, since the large case holds 2,700,000,000 bytes, more than a signed 32-bit
        // number can carry.
        int64_t held;
        double total;  // the rest, as the resumed answer announces it
        double now;
        int percent;
    } cases[] = {
        {"ResumedAtSixtyNine", 690, 310, 0, 69},
        {"HalfOfTheRest", 690, 310, 155, 84},
        {"RestDone", 690, 310, 310, 100},
        {"LargeFileAtNinetyPercent", 2700000000, 300000000, 1, 90},
        {"NoTotalYet", 690, 0, 0, -1},
        {"NothingHeld", 0, 1000, 250, 25},
        {"NegativeHeldIsNothing", -5, 1000, 250, 25},
    };
    for (const Case& c : cases) EXPECT_EQ(c.percent, ProgressPercent(c.total, c.now, c.held)) << c.name;
}

// Drives the callback by hand with the figures libcurl would pass and reads what reached the
// window. In the first case 5 and 9 of 1000 are still 0 percent, so nothing new is posted until 10
// makes it 1.
TEST(ProgressCallbackTest, PostsEachNewValueOnce) {
    struct Step {
        double total;
        double now;
    };
    struct Case {
        const char* name;
        bool withWindow;
        std::vector<Step> steps;
        std::vector<int> posted;
    } cases[] = {
        {"RepeatsAreDropped",
         true,
         {{1000, 0}, {1000, 0}, {1000, 5}, {1000, 9}, {1000, 10}, {1000, 10}, {1000, 999}, {1000, 1000}, {1000, 1000}},
         {0, 1, 99, 100}},
        {"NoTotalNoPost", true, {{0, 0}, {0.05, 100}, {-0.05, 3}, {0, 50}}, {}},
        {"TotalAppearsLater", true, {{0, 0}, {0, 10}, {200, 100}, {200, 200}}, {50, 100}},
        {"NoWindowNoPost", false, {{1000, 0}, {1000, 500}, {1000, 1000}}, {}},
    };
    for (const Case& c : cases) {
        // Takes away what an earlier test or case left in the window's queue, so the list read at
        // the end belongs to this case.
        TakeProgress(TestWindow());
        // The last value posted lives in this object, so a new one per case starts without a
        // memory.
        ProgressData state;
        state.window = c.withWindow ? TestWindow() : nullptr;
        // Zero has to come back in all cases, also when nothing is posted: libcurl aborts a
        // transfer whose progress callback returns anything else.
        for (const Step& s : c.steps) EXPECT_EQ(0, ProgressCallback(&state, s.total, s.now, 0, 0)) << c.name;
        EXPECT_EQ(c.posted, TakeProgress(TestWindow())) << c.name;
    }
    // A missing state object is accepted and must not abort the transfer either.
    EXPECT_EQ(0, ProgressCallback(nullptr, 100, 50, 0, 0));
}

// Two transfers reach 50 percent one after the other, and both post it. Were the last value kept
// globally, the second 50 would be dropped as a repeat.
TEST(ProgressCallbackTest, EachTransferStartsAfresh) {
    TakeProgress(TestWindow());
    ProgressData first, second;
    first.window = second.window = TestWindow();
    ProgressCallback(&first, 100, 50, 0, 0);
    ProgressCallback(&second, 100, 50, 0, 0);
    EXPECT_EQ((std::vector<int>{50, 50}), TakeProgress(TestWindow()));
}

// A real transfer end to end: 4 MiB at 16 MiB per second takes about a quarter of a second.
TEST_F(HttpClientTest, DownloadWithLengthPostsRisingValuesUpToHundred) {
    const std::string body = Payload(4 * 1024 * 1024);
    fixture::Route route = fixture::Route::Bytes("/setup.exe", body);
    route.bytesPerSecond = 16 * 1024 * 1024;  // a few tenths of a second, so the library reports along the way
    server.AddRoute(route);
    ProfileOutcome outcome = RunDownloadProfile(Url(port, "/setup.exe"), 0);
    ASSERT_EQ(CURLE_OK, outcome.result);
    EXPECT_TRUE(outcome.body == body);
    // At least two values show that progress was reported during the transfer and not just at its
    // end.
    ASSERT_GE(outcome.progress.size(), 2u);
    EXPECT_TRUE(std::is_sorted(outcome.progress.begin(), outcome.progress.end()));
    // Sorted and without equal neighbours together mean strictly rising.
    EXPECT_TRUE(std::adjacent_find(outcome.progress.begin(), outcome.progress.end()) == outcome.progress.end())
        << "a value was posted twice";
    EXPECT_GE(outcome.progress.front(), 0);
    EXPECT_EQ(100, outcome.progress.back());
}

// A chunked answer announces no length, so the total stays 0, the percentage stays -1 and nothing
// is posted, although the body arrives whole.
TEST_F(HttpClientTest, DownloadWithoutLengthPostsNothing) {
    const std::string body = Payload(2 * 1024 * 1024);
    fixture::Route route = fixture::Route::Bytes("/setup.exe", body);
    route.chunked = true;
    route.bytesPerSecond = 16 * 1024 * 1024;
    server.AddRoute(route);
    ProfileOutcome outcome = RunDownloadProfile(Url(port, "/setup.exe"), 0);
    ASSERT_EQ(CURLE_OK, outcome.result);
    EXPECT_TRUE(outcome.body == body);
    EXPECT_TRUE(outcome.progress.empty());
}

// ---- Installer-download profile ----------------------------------------------------------

TEST_F(HttpClientTest, ErrorPageCompletesAndIsTheBody) {
    // An HTTP error status is not a failed transfer in this profile: the result is CURLE_OK and
    // the page is stored like an installer. The report profile further down treats 404 as a
    // failure.
    fixture::Route page = fixture::Route::Text("/setup.exe", "<html>gone</html>\n", "text/html");
    page.status = 404;
    server.AddRoute(page);
    ProfileOutcome outcome = RunDownloadProfile(Url(port, "/setup.exe"), 0);
    EXPECT_EQ(CURLE_OK, outcome.result);
    EXPECT_EQ("<html>gone</html>\n", outcome.body);
}

// A chain of n redirects takes n + 1 requests when followed to its end. With 4 hops that is 5
// requests and the target is reached; with 5 hops there are 5 requests again, as the fifth
// redirect is refused before the target is asked for.
TEST_F(HttpClientTest, FollowsFourRedirectsAndFailsOnTheFifth) {
    server.AddRoute(fixture::Route::Text("/target", "arrived"));
    for (int hops = 1; hops <= 5; ++hops) {
        // The one server serves all five rounds, so the counts below would add up without this.
        server.ClearRequests();
        fixture::Route chain;
        // A path of its own for each length, because the routes of earlier rounds stay in place.
        chain.path = "/hops" + std::to_string(hops);
        chain.redirectHops = hops;
        chain.redirectTo = "/target";
        server.AddRoute(chain);
        ProfileOutcome outcome = RunDownloadProfile(Url(port, chain.path), 0);
        std::vector<fixture::Request> requests = server.Requests();
        bool reachedTarget = !requests.empty() && requests.back().path == "/target";
        if (hops <= 4) {
            EXPECT_EQ(CURLE_OK, outcome.result) << hops;
            EXPECT_EQ("arrived", outcome.body) << hops;
            EXPECT_EQ(static_cast<size_t>(hops + 1), requests.size()) << hops;
            EXPECT_TRUE(reachedTarget) << hops;
        } else {
            EXPECT_EQ(CURLE_TOO_MANY_REDIRECTS, outcome.result);
            EXPECT_EQ(5u, requests.size());
            EXPECT_FALSE(reachedTarget);
        }
    }
}

// The collected text should explain a failure, so it names the address and port tried. Header
// lines are left out in both directions, checked by one typical line of each.
TEST_F(HttpClientTest, DebugTextHoldsTheLibrarysAccountButNoHeaders) {
    server.AddRoute(fixture::Route::Text("/setup.exe", "body"));
    ProfileOutcome ok = RunDownloadProfile(Url(port, "/setup.exe"), 0);
    ASSERT_EQ(CURLE_OK, ok.result);
    EXPECT_NE(std::string::npos, ok.debugText.find("127.0.0.1"));
    EXPECT_EQ(std::string::npos, ok.debugText.find("Content-Length")) << "incoming headers are not collected";
    EXPECT_EQ(std::string::npos, ok.debugText.find("GET /setup.exe")) << "outgoing headers are not collected";

    fixture::Server closed;
    int gone = closed.ListenHttp();
    closed.Stop();
    ProfileOutcome failed = RunDownloadProfile(Url(gone, "/setup.exe"), 0);
    EXPECT_EQ(CURLE_COULDNT_CONNECT, failed.result);
    // The port stands in the text even though no connection was made, and the text ends with a
    // complete line.
    EXPECT_NE(std::string::npos, failed.debugText.find(std::to_string(gone))) << failed.debugText;
    EXPECT_EQ('\n', failed.debugText.back());
}

// The handle is checked before any option is set, so a null one gives an error code and no crash.
TEST(InstallerProfileTest, NoHandleGivesBadArgument) {
    std::string debugText;
    ProgressData progress;
    EXPECT_EQ(CURLE_BAD_FUNCTION_ARGUMENT,
              SetInstallerDownloadOptions(nullptr, "http://127.0.0.1:1/", 0, nullptr, 1, &progress, &debugText));
}

// ---- Trust modes -----------------------------------------------------------------------------

enum class ServerCert { ChainToTestCa, SelfSigned, WrongHost };
// What the anchor override holds: nothing, so that the built-in certificate counts, the test CA,
// or text that does not parse as a certificate.
enum class Anchor { BuiltIn, TestCa, Garbage };
// What the library's default store is set to. It is chosen apart from the anchor, so a case can
// put the right CA in the place that should be ignored.
enum class Store { LibraryDefault, TestCa, SelfSigned };

struct TrustCase {
    const char* name;
    ServerCert cert;
    uint8_t trustAnchorOnly;
    Anchor anchor;
    Store store;
    // The expected CURLcode as an int; 0 is CURLE_OK, and the test derives the expected body and
    // request count from it.
    int result;
};

void PrintTo(const TrustCase& c, std::ostream* out) { *out << c.name; }

class TrustTest : public HttpClientTest, public ::testing::WithParamInterface<TrustCase> {};

TEST_P(TrustTest, VerifiesTheServer) {
    const TrustCase& c = GetParam();
    const fixture::TestCertificates& certs = Certificates();
    int tlsPort = -1;
    switch (c.cert) {
        case ServerCert::ChainToTestCa: tlsPort = server.ListenHttps(certs.serverChain, certs.serverKey); break;
        case ServerCert::SelfSigned: tlsPort = server.ListenHttps(certs.selfSignedCert, certs.selfSignedKey); break;
        case ServerCert::WrongHost: tlsPort = server.ListenHttps(certs.wrongHostCert, certs.wrongHostKey); break;
    }
    ASSERT_GT(tlsPort, 0);
    static std::string caPem;
    caPem = ReadPem(certs.caCert);
    switch (c.anchor) {
        case Anchor::BuiltIn: SetTrustAnchorForTesting(nullptr); break;
        case Anchor::TestCa: SetTrustAnchorForTesting(caPem.c_str()); break;
        case Anchor::Garbage: SetTrustAnchorForTesting("-----BEGIN CERTIFICATE-----\nnot one\n"); break;
    }
    switch (c.store) {
        case Store::LibraryDefault: SetDefaultCaBundleForTesting(""); break;
        case Store::TestCa: SetDefaultCaBundleForTesting(certs.caCert); break;
        case Store::SelfSigned: SetDefaultCaBundleForTesting(certs.selfSignedCert); break;
    }
    server.AddRoute(fixture::Route::Text("/setup.exe", "installer"));
    ProfileOutcome outcome = RunDownloadProfile(Url(tlsPort, "/setup.exe", true), c.trustAnchorOnly);
    EXPECT_EQ(c.result, outcome.result) << outcome.debugText;
    EXPECT_EQ(c.result == 0 ? "installer" : "", outcome.body);
    EXPECT_EQ(c.result == 0 ? 1u : 0u, server.RequestCount());
}

// Most cases come in pairs that differ in where the test CA is placed. For the same server, flag 1
// refuses it in the default store and accepts it as the anchor, and flag 0 does the opposite. The
// unreadable anchor ends in CURLE_ABORTED_BY_CALLBACK, not in a verification failure, because the
// context hook gives up before the handshake.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrustTest,
    ::testing::Values(
        TrustCase{"FlagSetRefusesRootOfTheDefaultStore", ServerCert::ChainToTestCa, 1, Anchor::BuiltIn, Store::TestCa,
                  CURLE_PEER_FAILED_VERIFICATION},
        TrustCase{"FlagSetAcceptsChainToTheAnchor", ServerCert::ChainToTestCa, 1, Anchor::TestCa,
                  Store::LibraryDefault, CURLE_OK},
        TrustCase{"FlagSetChecksTheHostName", ServerCert::WrongHost, 1, Anchor::TestCa, Store::LibraryDefault,
                  CURLE_PEER_FAILED_VERIFICATION},
        TrustCase{"FlagSetRefusesSelfSigned", ServerCert::SelfSigned, 1, Anchor::BuiltIn, Store::SelfSigned,
                  CURLE_PEER_FAILED_VERIFICATION},
        TrustCase{"FlagSetWithUnreadableAnchorAborts", ServerCert::ChainToTestCa, 1, Anchor::Garbage, Store::TestCa,
                  CURLE_ABORTED_BY_CALLBACK},
        TrustCase{"FlagClearAcceptsRootOfTheDefaultStore", ServerCert::ChainToTestCa, 0, Anchor::BuiltIn,
                  Store::TestCa, CURLE_OK},
        TrustCase{"FlagClearIgnoresTheAnchor", ServerCert::ChainToTestCa, 0, Anchor::TestCa, Store::LibraryDefault,
                  CURLE_PEER_FAILED_VERIFICATION},
        TrustCase{"FlagClearChecksTheHostName", ServerCert::WrongHost, 0, Anchor::BuiltIn, Store::TestCa,
                  CURLE_PEER_FAILED_VERIFICATION},
        TrustCase{"FlagClearRefusesSelfSigned", ServerCert::SelfSigned, 0, Anchor::BuiltIn, Store::TestCa,
                  CURLE_PEER_FAILED_VERIFICATION}),
    [](const ::testing::TestParamInfo<TrustCase>& param) { return std::string(param.param.name); });

// Runs a control and the real check for two sources, a CA folder and a CA file, so that neither
// can widen trust while the flag is set.
TEST_F(HttpClientTest, FlagSetClearsEveryOtherTrustSource) {
    // The library may come with a CA file and a CA folder of its own; stand-ins
    // holding the test CA are set on the handle before the profile's options.
    const fixture::TestCertificates& certs = Certificates();
    int tlsPort = server.ListenHttps(certs.serverChain, certs.serverKey);
    server.AddRoute(fixture::Route::Text("/setup.exe", "installer"));
    ScratchFolder caFolder;
    BIO* stream = BIO_new_file(certs.caCert.c_str(), "r");
    X509* ca = PEM_read_bio_X509(stream, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, ca);
    char hashed[32];
    // OpenSSL looks up a CA folder by file name: the hash of the subject as eight hex digits, then
    // ".0" for the first certificate with that hash. Under its own name the copy would not be
    // found.
    std::snprintf(hashed, sizeof hashed, "%08lx.0", X509_subject_name_hash(ca));
    X509_free(ca);
    BIO_free(stream);
    fs::copy_file(certs.caCert, caFolder.path() / hashed);
    // Kept in a variable that outlives the loop, since the preset below captures it by reference.
    const std::string folder = caFolder.str();

    struct Case {
        const char* name;
        // Runs on the handle before the profile sets its own options, which gives the profile the
        // chance to clear what was put there.
        std::function<void(CURL*)> preset;
    } cases[] = {
        {"CaFolder", [&folder](CURL* c) { curl_easy_setopt(c, CURLOPT_CAPATH, folder.c_str()); }},
        {"CaFile", [&certs](CURL* c) { curl_easy_setopt(c, CURLOPT_CAINFO, certs.caCert.c_str()); }},
    };
    for (const Case& c : cases) {
        // The stand-in works: with the flag clear it verifies the server.
        ProfileOutcome control = RunDownloadProfile(Url(tlsPort, "/setup.exe", true), 0, [&](CURL* curl) {
            // Both sources are emptied first, so the one the preset adds is the only one that can
            // verify the server in the control run.
            curl_easy_setopt(curl, CURLOPT_CAINFO, static_cast<char*>(nullptr));
            curl_easy_setopt(curl, CURLOPT_CAPATH, static_cast<char*>(nullptr));
            c.preset(curl);
        });
        EXPECT_EQ(CURLE_OK, control.result) << c.name << ": " << control.debugText;
        ProfileOutcome outcome = RunDownloadProfile(Url(tlsPort, "/setup.exe", true), 1, c.preset);
        EXPECT_EQ(CURLE_PEER_FAILED_VERIFICATION, outcome.result) << c.name;
    }
}

// ---- TLS-context hook and anchor ------------------------------------------------------------

int StoreSize(SSL_CTX* context) {
    // The get0 calls lend the store's own list, so there is nothing to free here.
    return sk_X509_OBJECT_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(context)));
}

// Calls the hook directly on a bare context, whose store starts empty, so the count shows exactly
// what the hook adds.
TEST(SslContextCallbackTest, AddsTheAnchorOnceAndLeavesNoError) {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    ASSERT_NE(nullptr, context);
    ERR_raise(ERR_LIB_X509, X509_R_CERT_ALREADY_IN_HASH_TABLE);  // left over from earlier work on this thread
    EXPECT_EQ(CURLE_OK, SslContextCallback(nullptr, context, nullptr));
    // Zero here means that the stale error raised above is gone too; left in the queue it could be
    // blamed on a later TLS call.
    EXPECT_EQ(0ul, ERR_peek_error());
    ASSERT_EQ(1, StoreSize(context));
    // Borrowed from the store: it must not be freed here and is valid until SSL_CTX_free.
    X509* stored = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(X509_STORE_get0_objects(SSL_CTX_get_cert_store(context)), 0));
    char subject[256];
    X509_NAME_oneline(X509_get_subject_name(stored), subject, sizeof subject);
    // Names the built-in anchor, since no override is set in this test.
    EXPECT_STREQ("/OU=GlobalSign Root CA - R3/O=GlobalSign/CN=GlobalSign", subject);

    // Already present: still a success, with an empty error queue and no second copy.
    EXPECT_EQ(CURLE_OK, SslContextCallback(nullptr, context, nullptr));
    EXPECT_EQ(0ul, ERR_peek_error());
    EXPECT_EQ(1, StoreSize(context));
    SSL_CTX_free(context);
}

// The failure has to be visible in three places: the return code that makes libcurl abort, the
// text on stderr, and a store that is still empty.
TEST(SslContextCallbackTest, UnreadableAnchorFailsWithAMessage) {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SetTrustAnchorForTesting("no certificate here");
    ::testing::internal::CaptureStderr();
    CURLcode result = SslContextCallback(nullptr, context, nullptr);
    std::string errors = ::testing::internal::GetCapturedStderr();
    // Withdrawn right after the call, as this test has no fixture whose TearDown would do it.
    SetTrustAnchorForTesting(nullptr);
    EXPECT_EQ(CURLE_ABORTED_BY_CALLBACK, result);
    // rfind with position 0 can match at the start alone, so this checks how the output begins.
    EXPECT_EQ(0, errors.rfind("error adding certificate\n", 0)) << errors;
    EXPECT_NE(std::string::npos, errors.find("PEM")) << "the library's reason follows: " << errors;
    EXPECT_EQ(0ul, ERR_peek_error());
    EXPECT_EQ(0, StoreSize(context));
    SSL_CTX_free(context);
}

// Pins the certificate compiled into the program by its SHA-256 fingerprint, so that any change to
// the PEM text that yields another certificate is noticed.
TEST(TrustAnchorTest, IsTheOneExpectedCertificate) {
    // The length -1 makes OpenSSL measure the text up to its closing zero. The BIO reads the text
    // in place and does not copy it.
    BIO* stream = BIO_new_mem_buf(kTrustAnchorPem, -1);
    X509* certificate = PEM_read_bio_X509(stream, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, certificate);
    EXPECT_EQ(nullptr, PEM_read_bio_X509(stream, nullptr, nullptr, nullptr)) << "one certificate only";
    // The second read, which is meant to fail, leaves an error in this thread's queue; tests that
    // expect an empty queue would trip over it.
    ERR_clear_error();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    ASSERT_EQ(1, X509_digest(certificate, EVP_sha256(), digest, &length));
    std::string hex;
    char pair[4];
    for (unsigned int i = 0; i < length; ++i) {
        // Two hex digits, a colon and the closing zero fill the four bytes of `pair`. The last
        // byte gets no colon, so 32 bytes make 95 characters.
        std::snprintf(pair, sizeof pair, i + 1 < length ? "%02X:" : "%02X", digest[i]);
        hex += pair;
    }
    EXPECT_EQ("CB:B5:22:D7:B7:F1:27:AD:6A:01:13:86:5B:DF:1C:D4:10:2E:7D:07:59:AF:63:5A:7C:F4:72:0D:C9:63:C5:3B", hex);
    X509_free(certificate);
    BIO_free(stream);
}

// ---- Event report ----------------------------------------------------------------------------

TEST_F(HttpClientTest, ReportIsDeliveredWhenTheTransferCompletes) {
    // Delivered means that the server gave a complete answer with a status below 400. A redirect
    // therefore counts, although it is not followed, while 404, 500, a dropped connection and a
    // broken answer do not.
    struct Case {
        const char* name;
        std::function<void(fixture::Route&)> script;
        // A yes or no and not a code, because the failures end with different CURLcodes.
        int delivered;  // 1: result 0, 0: a failure
        size_t requests;
    } cases[] = {
        {"Answered", [](fixture::Route&) {}, 1, 1},
        {"NotFoundIsNotDelivered", [](fixture::Route& r) { r.status = 404; }, 0, 1},
        {"ServerErrorIsNotDelivered", [](fixture::Route& r) { r.status = 500; }, 0, 1},
        {"RedirectNotFollowed",
         [](fixture::Route& r) {
             r.redirectHops = 1;
             r.redirectTo = "/elsewhere";
         },
         1, 1},
        {"DroppedIsRefused", [](fixture::Route& r) { r.dropConnection = true; }, 0, 1},
        {"BrokenAnswerIsRefused", [](fixture::Route& r) { r.breakAfterBytes = 1; }, 0, 1},
    };
    for (const Case& c : cases) {
        // All cases use the same path, so the previous case's route has to go before the new one
        // is added.
        server.ClearRoutes();
        server.ClearRequests();
        fixture::Route route = fixture::Route::Text("/a/client.php", "ok");
        c.script(route);
        server.AddRoute(route);
        int result = PerformReport(Url(port, "/a/client.php?action=downloadapp&res=success&sessionid=s&url=&v=1.6"));
        EXPECT_EQ(c.delivered == 1, result == CURLE_OK) << c.name << " result " << result;
        // One request in the failing cases as well: a report that fails is not sent again by this
        // call.
        ASSERT_EQ(c.requests, server.RequestCount()) << c.name;
        // The query reaches the server byte for byte, with the empty url= still in it.
        EXPECT_EQ("action=downloadapp&res=success&sessionid=s&url=&v=1.6", server.Requests()[0].query) << c.name;
    }
    fixture::Server closed;
    int gone = closed.ListenHttp();
    closed.Stop();
    // A refused connection comes back as libcurl's own code, so the caller can tell it from an
    // HTTP error.
    EXPECT_EQ(CURLE_COULDNT_CONNECT, PerformReport(Url(gone, "/a/client.php?action=downloadapp")));
}

// The report trusts what the default store trusts, as the fetch does, but it returns the reason
// where the fetch gives an empty string.
TEST_F(HttpClientTest, ReportOverHttpsUsesTheDefaultStore) {
    const fixture::TestCertificates& certs = Certificates();
    int tlsPort = server.ListenHttps(certs.serverChain, certs.serverKey);
    server.AddRoute(fixture::Route::Text("/a/client.php", "ok"));
    EXPECT_EQ(CURLE_PEER_FAILED_VERIFICATION, PerformReport(Url(tlsPort, "/a/client.php?action=downloadapp", true)));
    SetDefaultCaBundleForTesting(certs.caCert);
    EXPECT_EQ(CURLE_OK, PerformReport(Url(tlsPort, "/a/client.php?action=downloadapp", true)));
    // Two calls but one request: the refused handshake ended before the report, and with it the
    // query, was sent.
    EXPECT_EQ(1u, server.RequestCount());
}

}  // namespace

namespace {

// The configuration fetch and the report speak http and https only, as the installer download does.
TEST_F(HttpClientTest, FetchAndReportRefuseOtherSchemes) {
    // The port in the name keeps test programs that run at the same time from sharing the file.
    const fs::path secret = fs::temp_directory_path() / ("stub-secret-" + std::to_string(port));
    // The file exists and can be read, so an empty answer below means that the scheme was refused
    // and not that the file was missing.
    WriteBytes(secret, "the user's own file");
    for (const std::string& url : {"file://" + secret.string(), "ftp://127.0.0.1:" + std::to_string(port) + "/a",
                                   "dict://127.0.0.1:" + std::to_string(port) + "/a"}) {
        EXPECT_EQ(FetchUrlToString(url), "") << url;
        // CURLE_UNSUPPORTED_PROTOCOL shows that the URL was turned down for its scheme, before any
        // connection was tried.
        EXPECT_EQ(PerformReport(url), CURLE_UNSUPPORTED_PROTOCOL) << url;
    }
    // The ftp and dict URLs point at the fixture's own port, so a request that got through would
    // be counted here.
    EXPECT_EQ(server.RequestCount(), 0u);
    fs::remove(secret);
}

}  // namespace
