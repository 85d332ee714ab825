// The fixture-server program as the demo and the end-to-end tests drive it: a script
// with port placeholders, the port file, one line per request, and a clean stop.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "common/test_seams.h"
#include "transfer/http_client.h"
#include "transfer_support.h"

namespace {

using namespace transfer_test;

// Runs the real program in a child process and talks to it over loopback, then checks both its
// answers and its printed account.
TEST(FixtureServerProgramTest, ServesAScriptAndPrintsEachRequest) {
    ScratchFolder folder;
    const fs::path script = folder.path() / "routes.json";
    const fs::path portFile = folder.path() / "ports";
    const fs::path output = folder.path() / "out.txt";
    // The first route meets just one report, by its query and its limit of 1, and drops it; the
    // second answers the fetch and the repeated report.
    WriteBytes(script, R"({"routes": [
        {"path": "/a/client.php", "query": "action=downloadapp", "dropConnection": true, "limit": 1},
        {"path": "/a/client.php", "json": {"url": [{"u": "http://127.0.0.1:{port}/f", "c": 0}], "md5": "x"}}
    ]})");

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Redirected in the child alone, so the test's own stdout is untouched. Status 126 tells a
        // failed redirect from a failed exec, which gives 127.
        if (freopen(output.c_str(), "w", stdout) == nullptr) _exit(126);
        execl(FIXTURE_SERVER_EXE, FIXTURE_SERVER_EXE, "--script", script.c_str(), "--port", "0", "--port-file",
              portFile.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // The port file appears whole (it is renamed into place) once the server listens.
    for (int i = 0; i < 1000 && !fs::exists(portFile); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The wait above lasts at most 1000 times 10 ms, ten seconds, so a server that never starts
    // fails here and does not hang the test.
    ASSERT_TRUE(fs::exists(portFile));
    const std::string ports = ReadBytes(portFile);
    // stoi stops at the first newline, so this reads the first of the two lines; the next check
    // pins the whole text.
    const int port = std::stoi(ports);
    EXPECT_EQ(std::to_string(port) + "\n-1\n", ports);

    // The placeholder has become the real port, and the keys come back in alphabetical order, not
    // in the script's order.
    EXPECT_EQ("{\"md5\":\"x\",\"url\":[{\"c\":0,\"u\":\"http://127.0.0.1:" + std::to_string(port) + "/f\"}]}",
              FetchUrlToString(Url(port, "/a/client.php?p=win10&x=64&d=5")));
    const std::string report = "/a/client.php?action=downloadapp&res=failed&reason=urlerror&errid=6&sessionid=s1"
                               "&url=u1&errmsg=YWJj&v=1.6";
    EXPECT_NE(CURLE_OK, PerformReport(Url(port, report))) << "the first report is dropped";
    EXPECT_EQ(CURLE_OK, PerformReport(Url(port, report)));

    ASSERT_EQ(0, kill(child, SIGTERM));
    int status = 0;
    // Waiting for the end comes before reading the output, so the last lines are in the file by
    // then. Exit status 0 shows that SIGTERM led to an orderly stop and did not kill the program.
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string lines = ReadBytes(output);
    const std::string described = "REPORT res=failed reason=urlerror errid=6 sessionid=s1 url=u1 errmsg=YWJj (abc) v=1.6";
    EXPECT_NE(std::string::npos, lines.find("GET /a/client.php?p=win10&x=64&d=5 [http]\n")) << lines;
    size_t first = lines.find(described);
    ASSERT_NE(std::string::npos, first) << lines;
    // Searching again from first + 1 finds a second copy, so the report whose connection was
    // dropped was printed as well.
    EXPECT_NE(std::string::npos, lines.find(described, first + 1)) << "both reports are printed";
    // "stopped\n" is 8 characters long, so it has to be the very end of the output.
    EXPECT_EQ(lines.size() - 8, lines.rfind("stopped\n"));
}

// The program writes the certificates, and a server inside the test then uses them: the fetch
// succeeds only if the served chain leads to the generated ca.pem.
TEST(FixtureServerProgramTest, MakesCertificatesThatChainToTheirCa) {
    ScratchFolder folder;
    const std::string dir = (folder.path() / "certs").string();
    const std::string command = std::string(FIXTURE_SERVER_EXE) + " --make-certs '" + dir + "' > /dev/null";
    ASSERT_EQ(0, std::system(command.c_str()));
    fixture::Server server;
    int tlsPort = server.ListenHttps(dir + "/server-chain.pem", dir + "/server.key");
    ASSERT_GT(tlsPort, 0);
    server.AddRoute(fixture::Route::Text("/a/client.php", "{}"));
    SetDefaultCaBundleForTesting(dir + "/ca.pem");
    EXPECT_EQ("{}", FetchUrlToString(Url(tlsPort, "/a/client.php", true)));
    // The bundle override outlives the test, and there is no fixture here to withdraw it.
    SetDefaultCaBundleForTesting("");
}

// A urlerror report's text is shown decoded, its escapes undone first; what is not Base64 says so.
TEST(FixtureServerProgramTest, DescribesAReportsErrorTextDecoded) {
    const struct {
        const char* errmsg;
        const char* shown;
    } cases[] = {
        {"YWJj", "(abc)"},
        {"Zm8%3D", "(fo)"},
        {"%2B%2F8%3D", "(\xFB\xFF)"},
        {"Zm8", "(not Base64)"},
    };
    for (const auto& c : cases) {
        fixture::Request request;
        request.method = "GET";
        request.path = "/client.php";
        request.query = std::string("action=downloadapp&res=failed&reason=urlerror&errid=6&sessionid=s&url=u&errmsg=") +
                        c.errmsg + "&v=1.6";
        EXPECT_EQ(fixture::DescribeRequest(request), std::string("REPORT res=failed reason=urlerror errid=6 sessionid=s "
                                                                 "url=u errmsg=") +
                                                         c.errmsg + " " + c.shown + " v=1.6 [http]");
    }
}

}  // namespace
