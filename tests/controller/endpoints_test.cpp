// The configuration endpoints of a run: the built-in list, the test seam that stands in for it,
// and the moving on from one endpoint to the next.
#include "controller/endpoints.h"

#include <gtest/gtest.h>

#include <string>

#include "common/test_seams.h"
#include "settings.h"

namespace {

class Endpoints : public testing::Test {
protected:
    void SetUp() override { SetServerUrlsForTesting({}); }
    void TearDown() override { SetServerUrlsForTesting({}); }
};

TEST_F(Endpoints, BuiltInListInEndpointOrder) {
    AppendConfiguredServers();
    ASSERT_EQ(g_servers.size(), 3u);
    EXPECT_EQ(g_servers[0].url, STUB_ENDPOINT_0);
    EXPECT_EQ(g_servers[1].url, STUB_ENDPOINT_1);
    EXPECT_EQ(g_servers[2].url, STUB_ENDPOINT_2);
    EXPECT_EQ(g_servers[0].trustAnchorOnly, 1);
    EXPECT_EQ(g_servers[1].trustAnchorOnly, 0);
    EXPECT_EQ(g_servers[2].trustAnchorOnly, 0);
}

TEST_F(Endpoints, TestUrlsStandInForTheBuiltInOnesWithoutDoubling) {
    SetServerUrlsForTesting({"http://127.0.0.1:1/a.php", "http://127.0.0.1:2/b.php"});
    ASSERT_EQ(g_servers.size(), 2u);
    AppendConfiguredServers();
    ASSERT_EQ(g_servers.size(), 2u);
    EXPECT_EQ(g_servers[0].url, "http://127.0.0.1:1/a.php");
    EXPECT_EQ(g_servers[0].trustAnchorOnly, 1);
    EXPECT_EQ(g_servers[1].url, "http://127.0.0.1:2/b.php");
    EXPECT_EQ(g_servers[1].trustAnchorOnly, 0);

    SetServerUrlsForTesting({});
    EXPECT_TRUE(g_servers.empty());
    AppendConfiguredServers();
    ASSERT_EQ(g_servers.size(), 3u);
    EXPECT_EQ(g_servers[2].url, STUB_ENDPOINT_2);
}

TEST_F(Endpoints, EachInTurnThenNoneAndTheLongestOfThem) {
    const std::string longest = "http://127.0.0.1:3/a/much/longer/path/client.php";
    SetServerUrlsForTesting({"http://127.0.0.1:1/a.php", longest, "http://127.0.0.1:2/b.php"});
    g_serverIndex = 0;
    EXPECT_EQ(LongestServerUrl(), longest.size());

    UrlEntry current;
    std::string seen;
    do {
        ASSERT_TRUE(CurrentServer(current));
        seen += current.url + " ";
    } while (AdvanceServer());
    EXPECT_EQ(seen, "http://127.0.0.1:1/a.php " + longest + " http://127.0.0.1:2/b.php ");
    EXPECT_EQ(g_serverIndex, 3);
    EXPECT_FALSE(CurrentServer(current)) << "past the last endpoint none is in use";
    EXPECT_FALSE(AdvanceServer());

    SetServerUrlsForTesting({});
    EXPECT_EQ(LongestServerUrl(), 0u);
    g_serverIndex = 0;
}

}  // namespace
