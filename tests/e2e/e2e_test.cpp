// The real program from start to end: its window on the test display, its transfers against
// the loopback endpoints, the installer it starts, the reports it sends and its exit code.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "fake_installer/make_fake_installer.h"
#include "fixture_server/fixture_server.h"
#include "installer/md5.h"
#include "support/child_process.h"
#include "support/config_answer.h"
#include "support/screenshot.h"

namespace fs = std::filesystem;
using screenshot::Rgb;

namespace {

constexpr int kWidth = 566, kHeight = 296;
const Rgb kWhite{255, 255, 255};
const Rgb kFill{61, 150, 255};
const Rgb kTrack{210, 212, 216};
const Rgb kFaceBorder{97, 99, 105};

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool WaitFor(const std::function<bool()>& condition, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        Sleep(50);
    }
    return true;
}

// NAME=value entries of the environment of the process running the executable at `path`; empty when none runs it.
std::vector<std::string> EnvironmentOfProgram(const std::string& path) {
    std::vector<std::string> entries;
    std::error_code error;
    for (const fs::directory_entry& process : fs::directory_iterator("/proc", error)) {
        std::error_code unreadable;
        if (fs::read_symlink(process.path() / "exe", unreadable) != path) continue;
        std::ifstream in(process.path() / "environ", std::ios::binary);
        std::string entry;
        while (std::getline(in, entry, '\0')) entries.push_back(entry);
        break;
    }
    return entries;
}

using config_answer::Url;
constexpr auto ConfigJson = config_answer::Json;

std::string HttpUrl(const std::string& path) { return "http://127.0.0.1:" + std::to_string(E2E_HTTP_PORT) + path; }

// Runs xdotool with the given arguments on the test display.
void XDo(const std::string& arguments) {
    const std::string command = "xdotool " + arguments + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// How one build of the program runs here: the command that starts it, where its Downloads
// folder lies on this machine, the stand-in installer it can start, and how it names paths.
struct Flavour {
    std::string name;
    std::function<std::vector<std::string>(const std::string& home)> command;
    std::function<std::vector<std::string>(const std::string& home)> environment;
    std::function<std::string(const std::string& home)> downloads;  // with trailing '/'
    std::string fakeInstaller;                                        // program the installers copy
    std::function<std::string(const std::string& hostPath)> programPath;
    std::function<void()> prepare = [] {};
    int startupMs = 10000;  // how long the window may take to appear
};

void PrintTo(const Flavour& flavour, std::ostream* out) { *out << flavour.name; }

Flavour LinuxFlavour() {
    Flavour f;
    f.name = "Linux";
    f.command = [](const std::string&) { return std::vector<std::string>{E2E_PROGRAM}; };
    f.environment = [](const std::string& home) { return std::vector<std::string>{"HOME=" + home}; };
    f.downloads = [](const std::string& home) { return home + "/Downloads/"; };
    f.fakeInstaller = fake_installer::ProgramPath();
    f.programPath = [](const std::string& path) { return path; };
    return f;
}

#ifdef E2E_WINE_RUNNER
// A Windows build's program under Wine, in a prefix of the tests' own; its profile is the prefix's.
Flavour WineFlavour(const std::string& name, const std::string& build) {
    Flavour f;
    f.name = name;
    f.command = [build](const std::string&) {
        return std::vector<std::string>{E2E_WINE_RUNNER, "--prefix", E2E_WINE_PREFIX,
                                        build + "/tests/e2e/download-stub-e2e.exe"};
    };
    f.environment = [](const std::string&) { return std::vector<std::string>{}; };
    f.downloads = [](const std::string&) {
        const char* user = getenv("USER");
        return std::string(E2E_WINE_PREFIX) + "/drive_c/users/" + (user ? user : "root") + "/Downloads/";
    };
    f.fakeInstaller = build + "/tests/fake_installer/fake-installer.exe";
    f.programPath = [](const std::string& path) {
        std::string windows = "Z:" + path;
        for (char& c : windows)
            if (c == '/') c = '\\';
        return windows;
    };
    // A new prefix takes a while to make; that happens here, not in a program's first start.
    f.prepare = [] {
        const std::string command = std::string(E2E_WINE_RUNNER) + " --prefix " + E2E_WINE_PREFIX +
                                    " cmd /c exit >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    };
    f.startupMs = 30000;
    return f;
}
#endif

class EndToEnd : public ::testing::TestWithParam<Flavour> {
protected:
    void SetUp() override {
        ASSERT_NE(getenv("DISPLAY"), nullptr) << "the end-to-end tests need a display (run them under xvfb-run)";
        char pattern[] = "/tmp/stub-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_root = pattern;
        m_home = m_root + "/home";
        fs::create_directories(m_home);
        m_downloads = GetParam().downloads(m_home);
        // Each test starts from an empty Downloads folder.
        std::error_code ignored;
        fs::remove_all(fs::path(m_downloads).parent_path(), ignored);
        fs::create_directories(E2E_CERTS);
        fs::create_directories(E2E_SCREENSHOTS);
        fixture::TestCertificates certs;
        std::string error;
        ASSERT_TRUE(fixture::MakeTestCertificates(E2E_CERTS, certs, &error)) << error;
        ASSERT_EQ(m_server.ListenHttps(certs.serverChain, certs.serverKey, E2E_HTTPS_PORT), E2E_HTTPS_PORT);
        ASSERT_EQ(m_server.ListenHttp(E2E_HTTP_PORT), E2E_HTTP_PORT);

        GetParam().prepare();
        const screenshot::Image screen = screenshot::CaptureScreen();
        ASSERT_FALSE(screen.Empty());
        // No window manager on the test display: the work area is the whole screen.
        m_left = screen.width / 2 - kWidth / 2;
        m_top = screen.height / 2 - kHeight / 2;
    }

    void TearDown() override {
        // An installer held open by a failed test must not outlive it: it would satisfy the
        // process watch of every later run.
        { std::ofstream(m_root + "/installer-may-end") << "go"; }
        m_program.reset();
        Sleep(300);
        m_server.Stop();
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }

    void Start() {
        m_program = std::make_unique<child::Process>(GetParam().command(m_home), GetParam().environment(m_home),
                                                     m_root + "/program.log");
        ASSERT_TRUE(m_program->Started());
    }

    // A screen pixel at client coordinates of the main window (inside its 1-pixel border).
    Rgb Client(const screenshot::Image& s, int x, int y) const { return s.At(m_left + 1 + x, m_top + 1 + y); }
    void ClickClient(int x, int y) {
        XDo("mousemove " + std::to_string(m_left + 1 + x) + " " + std::to_string(m_top + 1 + y) + " click 1");
    }
    // The window shows when its white surface is on screen, with the logo's area around it.
    bool WindowShown(const screenshot::Image& s) const {
        for (const auto& p : {std::pair{5, 5}, {300, 60}, {558, 288}, {20, 200}})
            if (Client(s, p.first, p.second) != kWhite) return false;
        return true;
    }
    bool WaitWindow(bool shown, int timeoutMs) {
        return WaitFor([&] { return WindowShown(screenshot::CaptureScreen()) == shown; }, timeoutMs);
    }
    void Save(const screenshot::Image& s, const std::string& name) {
        s.SavePng(std::string(E2E_SCREENSHOTS) + "/" + GetParam().name + "-" + name);
    }
    // A stand-in installer at `path`, whose marker and release files are given as host paths.
    bool MakeInstaller(const std::string& path, fake_installer::Options options) {
        if (!options.marker.empty()) options.marker = GetParam().programPath(options.marker);
        if (!options.until.empty()) options.until = GetParam().programPath(options.until);
        return fake_installer::MakeFrom(GetParam().fakeInstaller, path, options);
    }

    std::vector<std::string> Reports() const {
        std::vector<std::string> reports;
        for (const fixture::Request& r : m_server.Requests())
            if (r.query.rfind("action=downloadapp", 0) == 0) reports.push_back(r.path + "?" + r.query);
        return reports;
    }
    std::string ProgramLog() const {
        std::ifstream in(m_root + "/program.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fixture::Server m_server;
    std::unique_ptr<child::Process> m_program;
    std::string m_root, m_home, m_downloads;
    int m_left = 0, m_top = 0;
};

}  // namespace

TEST_P(EndToEnd, SuccessRoad) {
    // An installer of a few MiB, paced so that the download can be seen on screen, which
    // keeps running until the test lets it finish.
    const std::string source = m_root + "/installer.bin";
    fake_installer::Options options;
    options.runMs = 100;
    options.marker = m_root + "/installer-ran";
    options.until = m_root + "/installer-may-end";
    options.padBytes = 3 * 1024 * 1024;
    ASSERT_TRUE(MakeInstaller(source, options));
    const std::string md5 = FileMd5Hex(source);
    fixture::Route file = fixture::Route::File("/files/setup.exe", source);
    file.bytesPerSecond = 1024 * 1024;
    m_server.AddRoute(file);
    m_server.AddRoute(fixture::Route::Text("/client.php", ConfigJson(md5, "e2e1", {{HttpUrl("/files/setup.exe")}}),
                                           "application/json"));

    Start();
    ASSERT_TRUE(WaitWindow(true, GetParam().startupMs)) << ProgramLog();

    // Mid-download: the bar has a blue part from its left end and a grey rest.
    screenshot::Image downloading;
    ASSERT_TRUE(WaitFor([&] {
        downloading = screenshot::CaptureScreen();
        return Client(downloading, 59 + 2, 150 + 6) == kFill && Client(downloading, 507 - 3, 150 + 6) == kTrack;
    }, 15000));
    Save(downloading, "success-downloading.png");
    // Columns 0..k-1 of the bar are the fill and the rest the track (its rounded ends aside).
    int k = 0;
    while (k < 448 && Client(downloading, 59 + k, 150 + 6) == kFill) ++k;
    EXPECT_GT(k, 0);
    for (int x = std::max(k, 3); x < 445; ++x)
        ASSERT_EQ(Client(downloading, 59 + x, 150 + 6), kTrack) << "column " << x << ", fill ends at " << k;
    // The 32 x 32 glyphs at half size: their ink stays inside 16 x 16 boxes on white.
    for (const int left : {534, 510}) {
        int ink = 0;
        for (int y = 16; y < 32; ++y)
            for (int x = left; x < left + 16; ++x) ink += Client(downloading, x, y) != kWhite;
        EXPECT_GT(ink, 6) << left;
        for (int x = left - 2; x < left + 18; ++x) {
            EXPECT_EQ(Client(downloading, x, 14), kWhite) << left;
            EXPECT_EQ(Client(downloading, x, 33), kWhite) << left;
        }
    }

    // The installer runs with the window hidden; the stub waits for it.
    ASSERT_TRUE(WaitWindow(false, 20000)) << ProgramLog();
    Save(screenshot::CaptureScreen(), "success-installer-running.png");
    EXPECT_TRUE(fs::exists(m_downloads + "Pelkyn_Setup.exe"));
    Sleep(1000);
    EXPECT_TRUE(m_program->Running()) << "the stub waits for the installer";
    EXPECT_FALSE(fs::exists(m_root + "/installer-ran"));
    if (GetParam().name == "Linux") {
        // The program starts its toolkit with OpenGL turned off; the installer gets the environment as it was.
        const std::vector<std::string> environment = EnvironmentOfProgram(m_downloads + "Pelkyn_Setup.exe");
        EXPECT_FALSE(environment.empty()) << "the installer's process was found";
        for (const std::string& entry : environment) EXPECT_NE(entry.rfind("GDK_GL=", 0), 0u) << entry;
    }

    { std::ofstream(m_root + "/installer-may-end") << "go"; }
    ASSERT_TRUE(m_program->Wait(20000)) << ProgramLog() << "installer ran: " << fs::exists(m_root + "/installer-ran")
                                        << ", reports: " << Reports().size();
    EXPECT_EQ(m_program->ExitCode(), 0);
    EXPECT_TRUE(fs::exists(m_root + "/installer-ran"));
    EXPECT_FALSE(fs::exists(m_downloads + "Pelkyn_Setup.exe")) << "the installer is deleted after its run";
    EXPECT_FALSE(fs::exists(m_downloads + "Pelkyn_Setup.exe.tmp"));
    const auto reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].rfind("/client.php?action=downloadapp&res=success&sessionid=e2e1&url=http%3A%2F%2F127.0.0.1%3A", 0),
              0u)
        << reports[0];
    Save(screenshot::CaptureScreen(), "success-end.png");
}

TEST_P(EndToEnd, FallBackRoadToTheFinalText) {
    m_server.AddRoute(fixture::Route::Text("/client.php", "<html>maintenance</html>", "text/html"));
    m_server.AddRoute(fixture::Route::Text("/e1/client.php", ""));
    m_server.AddRoute(fixture::Route::Text(
        "/e2/client.php", ConfigJson("0123456789abcdef0123456789abcdef", "e2e2", {{"http://127.0.0.1:1/a.exe"}})));

    Start();
    ASSERT_TRUE(WaitWindow(true, GetParam().startupMs)) << ProgramLog();
    const screenshot::Image first = screenshot::CaptureScreen();
    // Three runs, a second apart; then reports for the config error and the failed URL.
    ASSERT_TRUE(WaitFor([&] { return Reports().size() >= 2; }, 20000));
    Sleep(1500);
    const screenshot::Image last = screenshot::CaptureScreen();
    Save(last, "fallback-final.png");

    auto reports = Reports();
    std::sort(reports.begin(), reports.end());
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0], "/client.php?action=downloadapp&res=failed&reason=jsonerror&sessionid=&url=&v=1.6");
    EXPECT_EQ(reports[1].rfind("/client.php?action=downloadapp&res=failed&reason=urlerror&errid=7&sessionid=e2e2&url="
                               "http%3A%2F%2F127.0.0.1%3A1%2Fa.exe&errmsg=",
                               0),
              0u)
        << reports[1];
    EXPECT_TRUE(m_program->Running()) << "the window stays open with the final text";
    EXPECT_TRUE(WindowShown(last));
    // The status line now holds another text than at the start.
    int differing = 0;
    for (int y = 90; y < 118; ++y)
        for (int x = 50; x < 516; ++x)
            if (Client(first, x, y) != Client(last, x, y)) ++differing;
    EXPECT_GT(differing, 20);

    // The close glyph asks first; Enter takes the default answer, OK, and the program ends.
    ClickClient(534 + 8, 16 + 8);
    Sleep(800);
    Save(screenshot::CaptureScreen(), "fallback-close-question.png");
    EXPECT_TRUE(m_program->Running());
    XDo("key Return");
    ASSERT_TRUE(m_program->Wait(10000));
    EXPECT_EQ(m_program->ExitCode(), 0);
}

TEST_P(EndToEnd, WriteFailureShowsTheErrorView) {
    m_server.AddRoute(fixture::Route::Bytes("/files/setup.exe", std::string(4096, 'x')));
    m_server.AddRoute(fixture::Route::Text(
        "/client.php", ConfigJson("0123456789abcdef0123456789abcdef", "e2e3", {{HttpUrl("/files/setup.exe")}})));
    // A plain file where the Downloads folder belongs: nothing can be written.
    fs::create_directories(fs::path(m_downloads).parent_path().parent_path());
    { std::ofstream(fs::path(m_downloads).parent_path()) << "not a folder"; }

    Start();
    ASSERT_TRUE(WaitWindow(true, GetParam().startupMs)) << ProgramLog();
    screenshot::Image s;
    ASSERT_TRUE(WaitFor([&] {
        s = screenshot::CaptureScreen();
        return Client(s, 402, 250) == kFaceBorder && Client(s, 482, 250) == kFaceBorder;
    }, 15000)) << ProgramLog();
    Save(s, "error-view.png");

    // The bar and the status line are gone; the faces are opaque with their white inside.
    EXPECT_EQ(s.Count(m_left + 1 + 59, m_top + 1 + 150, m_left + 1 + 507, m_top + 1 + 163, kFill), 0);
    EXPECT_EQ(s.Count(m_left + 1 + 59, m_top + 1 + 150, m_left + 1 + 507, m_top + 1 + 163, kTrack), 0);
    EXPECT_EQ(Client(s, 402 + 3, 250 + 3), kWhite);
    EXPECT_EQ(Client(s, 471, 279), kFaceBorder);
    int errorInk = 0;
    for (int y = 130; y < 170; ++y)
        for (int x = 50; x < 516; ++x)
            if (Client(s, x, y) != kWhite && Client(s, x, y) != kFill && Client(s, x, y) != kTrack) ++errorInk;
    EXPECT_GT(errorInk, 20) << "the error line is drawn";
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(Reports()[0].rfind("/client.php?action=downloadapp&res=failed&reason=urlerror&errid=23&", 0), 0u);

    // The close button of the error view ends the program at once.
    ClickClient(482 + 35, 250 + 15);
    ASSERT_TRUE(m_program->Wait(10000));
    EXPECT_EQ(m_program->ExitCode(), 0);
}

TEST_P(EndToEnd, SecondCopyEndsAtOnce) {
    fixture::Route slow = fixture::Route::Text("/client.php", "");
    slow.delayMs = 30000;
    m_server.AddRoute(slow);
    Start();
    ASSERT_TRUE(WaitWindow(true, GetParam().startupMs)) << ProgramLog();

    child::Process second(GetParam().command(m_home), GetParam().environment(m_home), m_root + "/second.log");
    ASSERT_TRUE(second.Started());
    ASSERT_TRUE(second.Wait(5000)) << "a second copy in the same session ends by itself";
    EXPECT_EQ(second.ExitCode(), 0);
    EXPECT_TRUE(m_program->Running());
    EXPECT_TRUE(WindowShown(screenshot::CaptureScreen()));
}

std::string FlavourName(const ::testing::TestParamInfo<Flavour>& flavour) { return flavour.param.name; }

INSTANTIATE_TEST_SUITE_P(Linux, EndToEnd, ::testing::Values(LinuxFlavour()),
                         FlavourName);
#ifdef E2E_WINE_X64_BUILD
INSTANTIATE_TEST_SUITE_P(Wine, EndToEnd, ::testing::Values(WineFlavour("Windows_x64", E2E_WINE_X64_BUILD)),
                         FlavourName);
#endif
#ifdef E2E_WINE_X86_BUILD
INSTANTIATE_TEST_SUITE_P(Wine32, EndToEnd, ::testing::Values(WineFlavour("Windows_x86", E2E_WINE_X86_BUILD)),
                         FlavourName);
#endif
