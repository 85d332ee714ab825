// The configuration endpoints: the build's three, or those a test put in their place.
#include "controller/endpoints.h"

#ifndef STUB_NO_TEST_SEAMS
#include "common/test_seams.h"
#endif

#include <algorithm>
#include <string>

#include "settings.h"

std::vector<UrlEntry> g_servers;
int32_t g_serverIndex = 0;

namespace {

// Set by tests; when non-empty it stands in for the built-in endpoints.
std::vector<std::string>& TestServerUrls() {
    static std::vector<std::string> urls;
    return urls;
}

std::vector<UrlEntry> EntriesFor(const std::vector<std::string>& urls) {
    std::vector<UrlEntry> entries;
    for (size_t i = 0; i < urls.size(); ++i) entries.push_back(UrlEntry{urls[i], static_cast<uint8_t>(i == 0 ? 1 : 0)});
    return entries;
}

}  // namespace

void AppendConfiguredServers() {
    if (!TestServerUrls().empty()) {
        // Tests may have filled the list already; the same endpoints are not listed twice.
        g_servers = EntriesFor(TestServerUrls());
        return;
    }
    g_servers.push_back(UrlEntry{STUB_ENDPOINT_0, 1});
    g_servers.push_back(UrlEntry{STUB_ENDPOINT_1, 0});
    g_servers.push_back(UrlEntry{STUB_ENDPOINT_2, 0});
}

bool CurrentServer(UrlEntry& out) {
    const int32_t index = g_serverIndex;
    if (index < 0 || static_cast<size_t>(index) >= g_servers.size()) return false;
    out = g_servers[static_cast<size_t>(index)];
    return true;
}

bool AdvanceServer() {
    ++g_serverIndex;
    return static_cast<size_t>(g_serverIndex) < g_servers.size();
}

size_t LongestServerUrl() {
    size_t longest = 0;
    for (const UrlEntry& server : g_servers) longest = std::max(longest, server.url.size());
    return longest;
}

#ifndef STUB_NO_TEST_SEAMS  // a release build links no test seam
void SetServerUrlsForTesting(const std::vector<std::string>& urls) {
    TestServerUrls() = urls;
    g_servers = EntriesFor(urls);
}
#endif
