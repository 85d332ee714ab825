// Requests through a forward proxy: the fixture's proxy itself (forwarding, tunnels, the
// authentication challenge), and the three request profiles through the proxy that the
// conventional environment variables name, with the pinned root still checked inside the tunnel.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "common/test_seams.h"
#include "fixture_server/forward_proxy.h"
#include "platform/platform.h"
#include "transfer/http_client.h"
#include "transfer_support.h"

namespace {

using namespace transfer_test;

// Both spellings are listed because libcurl reads lower and upper case forms, and one left over
// from the developer's shell could redirect or bypass the proxy under test. The order matters
// within a run: ProxyEnvironment pairs each entry with its saved value by index.
const char* const kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                       "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

// Clears the proxy variables for a test and puts back what the process had.
class ProxyEnvironment {
public:
    // Saves and clears in one pass. The value is copied into a std::string before unsetenv,
    // because the pointer from getenv need not stay valid once the environment changes.
    ProxyEnvironment() {
        for (const char* name : kProxyVariables) {
            const char* value = getenv(name);
            // The one-character marker stands for "was not set", so a variable that was set but
            // empty is restored as empty instead of being removed.
            m_saved.push_back(value != nullptr ? std::string(value) : std::string("\x01"));
            unsetenv(name);
        }
    }
    // Runs on every exit from the test's scope, including the early return of a failed ASSERT, so
    // one test's proxy settings do not reach the next.
    ~ProxyEnvironment() {
        for (size_t i = 0; i < m_saved.size(); ++i) {
            if (m_saved[i] == "\x01") unsetenv(kProxyVariables[i]);
            else setenv(kProxyVariables[i], m_saved[i].c_str(), 1);
        }
    }
    // Overwrites an existing value. Only names in kProxyVariables are put back by the destructor,
    // so a test that sets another variable would leak it.
    void Set(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

private:
    std::vector<std::string> m_saved;
};

struct Outcome {
    // Starts at -1 because 0 is CURLE_OK: an outcome nobody filled in cannot pass for a success.
    int result = -1;
    long status = 0;
    std::string body;
};

// One GET through the proxy at `proxyPort` with libcurl's own options, as any client would make it.
Outcome Through(int proxyPort, const std::string& url, const std::function<void(CURL*)>& more = nullptr) {
    Outcome outcome;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // A proxy set on the handle takes precedence over the proxy variables, so these requests do
    // not depend on what http_proxy or https_proxy holds.
    curl_easy_setopt(curl, CURLOPT_PROXY, ("http://127.0.0.1:" + std::to_string(proxyPort)).c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO, Certificates().caCert.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendToString);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &outcome.body);
    // Runs after the options above, so a caller can add to them or replace any of them.
    if (more) more(curl);
    outcome.result = curl_easy_perform(curl);
    // This is the code of the last response to the request itself. A proxy's refusal of CONNECT is
    // not reported here, so tests of a failed tunnel look at `result` instead.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &outcome.status);
    curl_easy_cleanup(curl);
    return outcome;
}

class ProxyTest : public ::testing::Test {
protected:
    // The ports are picked at run time and checked before any test body runs; a fatal failure here
    // makes gtest skip the body.
    void SetUp() override {
        httpPort = server.ListenHttp();
        httpsPort = server.ListenHttps(Certificates().serverChain, Certificates().serverKey);
        proxyPort = proxy.Listen();
        ASSERT_GT(httpPort, 0);
        ASSERT_GT(httpsPort, 0);
        ASSERT_GT(proxyPort, 0);
        server.AddRoute(fixture::Route::Text("/a/client.php", "{\"answer\": 1}"));
        server.AddRoute(fixture::Route::Bytes("/files/setup.exe", Payload(300000)));
    }
    std::string ProxyUrl() const { return "http://127.0.0.1:" + std::to_string(proxyPort); }

    // Members are destroyed in reverse order, so the proxy goes away before the server it forwards
    // to.
    fixture::Server server;
    fixture::ForwardProxy proxy;
    int httpPort = 0, httpsPort = 0, proxyPort = 0;
};

// ---- The fixture's proxy ----------------------------------------------------------------------

TEST_F(ProxyTest, ForwardsPlainRequestsAndTunnelsConnect) {
    // The different queries, p=1 and p=2, let the checks below tell the two requests apart at the
    // origin.
    const std::string plain = Url(httpPort, "/a/client.php?p=1");
    const std::string secure = Url(httpsPort, "/a/client.php?p=2", true);
    EXPECT_EQ(Through(proxyPort, plain).body, "{\"answer\": 1}");
    EXPECT_EQ(Through(proxyPort, secure).body, "{\"answer\": 1}");

    const auto seen = proxy.Requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "GET");
    // A forwarded request carries the whole URL as its target, while CONNECT names only host and
    // port; the path and query of the second request are visible to the origin alone.
    EXPECT_EQ(seen[0].target, plain);
    // The proxy's record keeps 0 for a request it passed on, and a real code where it answered
    // itself: 200 for an opened tunnel, 407 or 502 for a refusal.
    EXPECT_EQ(seen[0].status, 0);
    EXPECT_EQ(seen[1].method, "CONNECT");
    EXPECT_EQ(seen[1].target, "127.0.0.1:" + std::to_string(httpsPort));
    EXPECT_EQ(seen[1].status, 200);
    // The origin got both, the plain one in origin form.
    const auto arrived = server.Requests();
    ASSERT_EQ(arrived.size(), 2u);
    EXPECT_EQ(arrived[0].path, "/a/client.php");
    EXPECT_EQ(arrived[0].query, "p=1");
    EXPECT_FALSE(arrived[0].tls);
    EXPECT_EQ(arrived[1].query, "p=2");
    EXPECT_TRUE(arrived[1].tls);
}

TEST_F(ProxyTest, ReachesLoopbackOnly) {
    // A name the proxy does not take: it answers 502 itself and opens no connection.
    const Outcome outcome = Through(proxyPort, "http://example.invalid/a/client.php");
    EXPECT_EQ(outcome.status, 502);
    ASSERT_EQ(proxy.Requests().size(), 1u);
    EXPECT_EQ(proxy.Requests()[0].status, 502);
    EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_F(ProxyTest, ChallengesUntilTheClientAuthenticates) {
    proxy.RequireAuthorization("Basic");
    // For plain HTTP the 407 arrives as an ordinary response, so its status is checked. For HTTPS
    // it ends the CONNECT, so the transfer itself fails.
    EXPECT_EQ(Through(proxyPort, Url(httpPort, "/a/client.php")).status, 407);
    EXPECT_NE(Through(proxyPort, Url(httpsPort, "/a/client.php", true)).result, CURLE_OK);
    EXPECT_EQ(server.RequestCount(), 0u) << "nothing passes without credentials";

    // Drops the refused requests recorded above, so that back() below can only be one made with
    // credentials.
    proxy.ClearRequests();
    const Outcome basic = Through(proxyPort, Url(httpPort, "/a/client.php"),
                                  [](CURL* c) { curl_easy_setopt(c, CURLOPT_PROXYUSERPWD, "u:p"); });
    EXPECT_EQ(basic.body, "{\"answer\": 1}");
    ASSERT_FALSE(proxy.Requests().empty());
    EXPECT_EQ(proxy.Requests().back().authorization, "Basic dTpw");
}

TEST_F(ProxyTest, TakesNtlmThroughItsHandshake) {
    proxy.RequireAuthorization("NTLM");
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "tunnel" : "forward");
        proxy.ClearRequests();
        const Outcome outcome = Through(proxyPort, Url(tls ? httpsPort : httpPort, "/a/client.php", tls), [](CURL* c) {
            // Allowing NTLM alone lets libcurl open with its first handshake message. With several
            // schemes allowed it would first ask without credentials, and the count of two below
            // would no longer hold.
            curl_easy_setopt(c, CURLOPT_PROXYAUTH, static_cast<unsigned long>(CURLAUTH_NTLM));
            curl_easy_setopt(c, CURLOPT_PROXYUSERPWD, "tester:secret");
        });
        EXPECT_EQ(outcome.result, CURLE_OK);
        EXPECT_EQ(outcome.body, "{\"answer\": 1}");
        const auto seen = proxy.Requests();
        ASSERT_EQ(seen.size(), 2u) << "the client's first message, then its answer to the challenge";
        EXPECT_EQ(seen[0].status, 407);
        EXPECT_EQ(seen[0].authorization.rfind("NTLM ", 0), 0u);
        EXPECT_EQ(seen[1].user, "tester");
        // The same handshake ends differently in the record: the tunnel is answered with 200, the
        // forwarded request keeps 0.
        EXPECT_EQ(seen[1].status, tls ? 200 : 0);
    }
}

// ---- The request profiles through the system's proxy: the environment variables on Linux ------

#ifndef _WIN32
TEST_F(ProxyTest, LinuxLeavesTheChoiceToTheVariables) {
    ProxyEnvironment environment;
    environment.Set("https_proxy", ProxyUrl());
    // The answer is empty although https_proxy is set; the profile tests below show that requests
    // under the same variable still reach the proxy.
    EXPECT_EQ(platform::ProxyForUrl(Url(httpsPort, "/a", true)), "");
}

struct ProfileCase {
    const char* name;
    const char* variable;  // names the proxy
    bool tls;
    int profile;           // 0 configuration fetch, 1 installer download, 2 event report
};

// gtest finds this by argument-dependent lookup and uses it in failure messages; otherwise it
// would dump the struct's bytes.
void PrintTo(const ProfileCase& c, std::ostream* out) { *out << c.name; }

class ProfileThroughProxyTest : public ProxyTest, public ::testing::WithParamInterface<ProfileCase> {
protected:
    // Runs the case's profile against `url`; 0 and the body on success.
    Outcome Run(const std::string& url, uint8_t trustAnchorOnly = 0) {
        Outcome outcome;
        switch (GetParam().profile) {
            case 0:
                outcome.body = FetchUrlToString(url);
                outcome.result = outcome.body.empty() ? -1 : 0;
                break;
            case 1: {
                const ProfileOutcome download = RunDownloadProfile(url, trustAnchorOnly);
                outcome.result = download.result;
                outcome.body = download.body;
                break;
            }
            default: outcome.result = PerformReport(url); break;
        }
        return outcome;
    }
    std::string Target() const {
        const bool tls = GetParam().tls;
        return Url(tls ? httpsPort : httpPort, GetParam().profile == 1 ? "/files/setup.exe" : "/a/client.php?p=1", tls);
    }
};

TEST_P(ProfileThroughProxyTest, GoesThroughTheProxyTheVariableNames) {
    ProxyEnvironment environment;
    environment.Set(GetParam().variable, ProxyUrl());
    SetDefaultCaBundleForTesting(Certificates().caCert);
    const Outcome outcome = Run(Target());
    // Called before the first ASSERT, which could leave the test early and skip it.
    SetDefaultCaBundleForTesting("");
    EXPECT_EQ(outcome.result, 0);
    if (GetParam().profile == 1) {
        EXPECT_EQ(outcome.body, Payload(300000));
    } else if (GetParam().profile == 0) {
        EXPECT_EQ(outcome.body, "{\"answer\": 1}");
    }
    // The direct route was not taken: the proxy saw the one request the origin got.
    ASSERT_EQ(server.RequestCount(), 1u);
    const auto seen = proxy.Requests();
    ASSERT_EQ(seen.size(), 1u);
    if (GetParam().tls) {
        EXPECT_EQ(seen[0].method, "CONNECT");
        EXPECT_EQ(seen[0].target, "127.0.0.1:" + std::to_string(httpsPort));
    } else {
        EXPECT_EQ(seen[0].method, "GET");
        EXPECT_EQ(seen[0].target, Target());
    }
}

TEST_P(ProfileThroughProxyTest, NoProxyListSendsItDirect) {
    ProxyEnvironment environment;
    environment.Set(GetParam().variable, ProxyUrl());
    // The proxy variable stays set, so an empty proxy record together with one request at the
    // origin shows that this list made the difference.
    environment.Set("no_proxy", "localhost,127.0.0.1");
    SetDefaultCaBundleForTesting(Certificates().caCert);
    const Outcome outcome = Run(Target());
    SetDefaultCaBundleForTesting("");
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(server.RequestCount(), 1u);
    EXPECT_TRUE(proxy.Requests().empty());
}

// There is no upper-case case for plain HTTP because libcurl deliberately ignores HTTP_PROXY. The
// names become parts of test names, so they must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Profiles, ProfileThroughProxyTest,
    ::testing::Values(ProfileCase{"FetchHttp", "http_proxy", false, 0}, ProfileCase{"FetchHttps", "https_proxy", true, 0},
                      ProfileCase{"FetchHttpsUpperCase", "HTTPS_PROXY", true, 0},
                      ProfileCase{"FetchAllProxy", "ALL_PROXY", true, 0},
                      ProfileCase{"DownloadHttp", "http_proxy", false, 1},
                      ProfileCase{"DownloadHttps", "https_proxy", true, 1},
                      ProfileCase{"ReportHttp", "http_proxy", false, 2},
                      ProfileCase{"ReportHttps", "https_proxy", true, 2}),
    [](const ::testing::TestParamInfo<ProfileCase>& param) { return std::string(param.param.name); });

TEST_F(ProxyTest, PinnedRootStillDecidesInsideTheTunnel) {
    ProxyEnvironment environment;
    environment.Set("https_proxy", ProxyUrl());
    const std::string url = Url(httpsPort, "/files/setup.exe", true);
    struct Case {
        const char* name;
        const char* anchor;  // null: the built-in root, which did not sign the test server
        int result;
    };
    // Kept in a named string because the first case stores a pointer into it, which must stay
    // valid through the loop.
    const std::string testCa = ReadBytes(Certificates().caCert);
    const Case cases[] = {{"TestCaPinned", testCa.c_str(), CURLE_OK}, {"BuiltInRoot", nullptr, CURLE_PEER_FAILED_VERIFICATION}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        proxy.ClearRequests();
        SetTrustAnchorForTesting(c.anchor);
        std::string debug;
        ProgressData progress;
        std::FILE* file = std::tmpfile();
        CURL* curl = curl_easy_init();
        ASSERT_EQ(CURLE_OK, SetInstallerDownloadOptions(curl, url, 0, file, 1, &progress, &debug));
        EXPECT_EQ(curl_easy_perform(curl), c.result) << debug;
        // The handle is released before the file its options refer to is closed.
        curl_easy_cleanup(curl);
        std::fclose(file);
        SetTrustAnchorForTesting(nullptr);
        // Holds for the rejected certificate too: the tunnel is opened first, and the origin's
        // certificate is checked inside it.
        ASSERT_EQ(proxy.Requests().size(), 1u);
        EXPECT_EQ(proxy.Requests()[0].method, "CONNECT");
    }
    // A proxy that wants credentials the profile does not have fails the transfer like any failure.
    proxy.RequireAuthorization("Basic");
    // The pinned case above has already reached the origin, so the count is compared with this
    // value and not with zero.
    const size_t before = server.RequestCount();
    EXPECT_NE(PerformReport(Url(httpsPort, "/a/client.php?action=downloadapp", true)), CURLE_OK);
    EXPECT_EQ(server.RequestCount(), before);
}
#endif

}  // namespace
