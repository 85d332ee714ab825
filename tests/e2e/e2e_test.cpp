// The real program from start to end: its window on the test display, its transfers against
// the loopback endpoints, the installer it starts, the reports it sends and its exit code.
#include <gtest/gtest.h>

#include <iconv.h>
#include <poll.h>
#include <sys/inotify.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "fake_installer/make_fake_installer.h"
#include "fixture_server/fixture_server.h"
#include "fixture_server/forward_proxy.h"
#include "installer/md5.h"
#include "support/temp_folder.h"
#include "signing/signing.h"
#include "support/child_process.h"
#include "support/config_answer.h"
#include "support/screenshot.h"
#include "support/wait_for.h"
#include "support/wine_prefix.h"

namespace fs = std::filesystem;
using screenshot::Rgb;

namespace {

using test_support::WaitFor;

constexpr int kWidth = 566, kHeight = 296;
const Rgb kWhite{255, 255, 255};
const Rgb kFill{61, 150, 255};
const Rgb kTrack{210, 212, 216};
const Rgb kFaceBorder{97, 99, 105};

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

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

// Bytes read so far by the processes whose command lines hold `name` (the program's path as the
// program sees it, so that other builds' copies on this machine do not count); 0 when none runs.
uint64_t BytesReadByProgram(const std::string& name) {
    uint64_t total = 0;
    std::error_code error;
    for (const fs::directory_entry& process : fs::directory_iterator("/proc", error)) {
        std::ifstream cmdline(process.path() / "cmdline", std::ios::binary);
        const std::string command((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
        if (command.find(name) == std::string::npos) continue;
        std::ifstream io(process.path() / "io");
        std::string key;
        uint64_t value = 0;
        while (io >> key >> value)
            if (key == "rchar:") total += value;
    }
    return total;
}

// Runs xdotool with the given arguments on the test display.
void XDo(const std::string& arguments) {
    const std::string command = "xdotool " + arguments + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// A proxy setting in the words of the Windows settings: a proxy list, a bypass list and an
// automatic-configuration script URL, each empty when not set.
struct SystemProxy {
    std::string list;
    std::string bypass;
    std::string script;
};

// How one build of the program runs here: the command that starts it, where its Downloads
// folder lies on this machine, the stand-in installer it can start, and how it names paths.
struct Flavour {
    std::string name;
    std::function<std::vector<std::string>(const std::string& home)> command;
    std::function<std::vector<std::string>(const std::string& home)> environment;
    std::function<std::string(const std::string& home)> downloads;  // with trailing '/'
    std::string fakeInstaller;                                        // program the installers copy
    std::string homeName = "home";  // the home folder's name under the test's folder (Linux)
    // The Downloads folder as the program names it (with its trailing separator), and the
    // character set of the program's narrow paths ("" for UTF-8).
    std::function<std::string(const std::string& home)> programDownloads;
    std::string codePage;
    std::function<std::string(const std::string& hostPath)> programPath;
    std::function<void()> prepare = [] {};
    int startupMs = 10000;  // how long the window may take to appear
    // The copy built with a signer pin, and the folder with the pinned key; none when empty.
    std::function<std::vector<std::string>(const std::string& home)> signedCommand;
    std::string signerFolder;
    // Sets the proxy the system names for the next start, the way this platform's users set it;
    // gives the environment entries that carry it (none under Wine: the prefix's registry does).
    std::function<std::vector<std::string>(const SystemProxy&)> useProxy;
    bool readsScripts = false;  // the platform runs automatic-configuration scripts
    std::function<std::string()> missing = [] { return std::string(); };  // why it cannot run here, or ""
};

void PrintTo(const Flavour& flavour, std::ostream* out) { *out << flavour.name; }

Flavour LinuxFlavour() {
    Flavour f;
    f.name = "Linux";
    f.command = [](const std::string&) { return std::vector<std::string>{E2E_PROGRAM}; };
    f.environment = [](const std::string& home) { return std::vector<std::string>{"HOME=" + home}; };
    f.downloads = [](const std::string& home) { return home + "/Downloads/"; };
    f.programDownloads = f.downloads;
    f.fakeInstaller = fake_installer::ProgramPath();
    f.programPath = [](const std::string& path) { return path; };
    // The conventional variables, which the transfer library reads itself.
    f.useProxy = [](const SystemProxy& proxy) {
        std::vector<std::string> env;
        if (!proxy.list.empty()) {
            env.push_back("http_proxy=http://" + proxy.list);
            env.push_back("https_proxy=http://" + proxy.list);
        }
        if (!proxy.bypass.empty()) env.push_back("no_proxy=" + proxy.bypass);
        return env;
    };
    return f;
}

// The user's connection settings as Windows keeps them in the registry: a version, a change
// counter, the flags (1 direct, 2 proxy list, 4 script), then the proxy list, the bypass list
// and the script URL, each as a length and its bytes.
std::string ConnectionSettingsHex(const SystemProxy& proxy) {
    std::string bytes;
    auto put = [&bytes](uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    };
    put(0x46);
    put(1);
    put(1u | (proxy.list.empty() ? 0u : 2u) | (proxy.script.empty() ? 0u : 4u));
    for (const std::string* text : {&proxy.list, &proxy.bypass, &proxy.script}) {
        put(static_cast<uint32_t>(text->size()));
        bytes += *text;
    }
    bytes += std::string(32, '\0');
    std::string hex;
    for (unsigned char c : bytes) {
        const char digits[] = "0123456789abcdef";
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// A Windows build's program under Wine, in a prefix of the tests' own; its profile is the prefix's.
// `build` is empty when the build names no Windows build for this flavour.
Flavour WineFlavour(const std::string& name, const std::string& build, const std::string& option) {
    Flavour f;
    f.name = name;
    f.missing = [build, option] { return wine::WhyNotRunnable(build, option, {build + "/tests/e2e/download-stub-e2e.exe"}); };
    f.command = [build](const std::string&) {
        return std::vector<std::string>{E2E_WINE_RUNNER, "--prefix", E2E_WINE_PREFIX,
                                        build + "/tests/e2e/download-stub-e2e.exe"};
    };
    f.environment = [](const std::string&) { return std::vector<std::string>{}; };
    f.downloads = [](const std::string&) { return wine::UserDownloads(E2E_WINE_PREFIX); };
    f.fakeInstaller = build + "/tests/fake_installer/fake-installer.exe";
    f.signedCommand = [build](const std::string&) {
        return std::vector<std::string>{E2E_WINE_RUNNER, "--prefix", E2E_WINE_PREFIX,
                                        build + "/tests/e2e/download-stub-e2e-signed.exe"};
    };
    f.signerFolder = build + "/tests/e2e/signer";
    f.programPath = wine::WindowsPath;
    // A new prefix takes a while to make; that happens here, not in a program's first start.
    f.prepare = [] {
        const std::string command = wine::PrepareCommand(E2E_WINE_RUNNER, E2E_WINE_PREFIX);
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    };
    f.startupMs = 30000;
    // The current user's settings in the prefix's registry, read back by the program through WinHTTP.
    f.useProxy = [](const SystemProxy& proxy) {
        const std::string command =
            std::string(E2E_WINE_RUNNER) + " --prefix " + E2E_WINE_PREFIX +
            " reg add 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections'"
            " /v DefaultConnectionSettings /t REG_BINARY /d " + ConnectionSettingsHex(proxy) + " /f >/dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return std::vector<std::string>{};
    };
    f.readsScripts = true;
    return f;
}

// A Windows build under Wine as a user with a name outside ASCII, in a locale of the tests' own:
// a prefix per user (Wine names the profile folder after USER when it makes the prefix, and
// finds it by USER later), made once and kept in the build folder; the locale (and with it the
// ANSI code page) is the one the program starts in.
Flavour WineUserFlavour(const std::string& name, const std::string& build, const std::string& option,
                        const std::string& user, const std::string& prefixKey, const std::string& locale,
                        const std::string& codePage) {
    Flavour f = WineFlavour(name, build, option);
    const std::string prefix = std::string(E2E_WINE_PREFIX) + "-" + prefixKey;
    const std::vector<std::string> inLocale = {"/bin/sh", E2E_IN_LOCALE, E2E_LOCALES, locale, E2E_WINE_RUNNER, "--prefix",
                                               prefix};
    f.command = [build, inLocale](const std::string&) {
        std::vector<std::string> command = inLocale;
        command.push_back(build + "/tests/e2e/download-stub-e2e.exe");
        return command;
    };
    f.environment = [user](const std::string&) { return std::vector<std::string>{"USER=" + user}; };
    f.downloads = [prefix, user](const std::string&) { return prefix + "/drive_c/users/" + user + "/Downloads/"; };
    f.programDownloads = [user](const std::string&) { return "C:\\users\\" + user + "\\Downloads\\"; };
    f.codePage = codePage;
    f.prepare = [prefix, user, locale] {
        const std::string command = wine::PrepareCommand(
            E2E_WINE_RUNNER, prefix, "USER='" + user + "' sh " + E2E_IN_LOCALE + " " + E2E_LOCALES + " " + locale);
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    };
    f.signedCommand = nullptr;
    f.signerFolder.clear();
    f.useProxy = nullptr;
    return f;
}

class EndToEnd : public ::testing::TestWithParam<Flavour> {
protected:
    void SetUp() override {
        const std::string missing = GetParam().missing();
        if (!missing.empty()) GTEST_SKIP() << GetParam().name << " is not run: " << missing;
        ASSERT_NE(getenv("DISPLAY"), nullptr) << "the end-to-end tests need a display (run them under xvfb-run)";
        char pattern[] = "/tmp/stub-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_root = pattern;
        m_home = m_root + "/" + GetParam().homeName;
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
        // The program's endpoints are built in, so these ports are fixed.
        ASSERT_EQ(m_server.ListenHttps(certs.serverChain, certs.serverKey, E2E_HTTPS_PORT), E2E_HTTPS_PORT)
            << "127.0.0.1:" << E2E_HTTPS_PORT << " is taken (another end-to-end run on this machine?)";
        ASSERT_EQ(m_server.ListenHttp(E2E_HTTP_PORT), E2E_HTTP_PORT)
            << "127.0.0.1:" << E2E_HTTP_PORT << " is taken (another end-to-end run on this machine?)";

        GetParam().prepare();
        const screenshot::Image screen = screenshot::CaptureScreen();
        ASSERT_FALSE(screen.Empty());
        // No window manager on the test display: the work area is the whole screen.
        m_left = screen.width / 2 - kWidth / 2;
        m_top = screen.height / 2 - kHeight / 2;
    }

    void TearDown() override {
        if (m_root.empty()) return;  // skipped or failed before anything was made
        // An installer held open by a failed test must not outlive it: it would satisfy the
        // process watch of every later run.
        { std::ofstream(m_root + "/installer-may-end") << "go"; }
        m_program.reset();
        Sleep(300);
        if (m_proxySet) GetParam().useProxy(SystemProxy{});  // back to direct for the next test
        m_proxy.Stop();
        m_server.Stop();
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }

    void Start() { StartProgram(GetParam().command(m_home)); }
    void StartProgram(const std::vector<std::string>& command) {
        std::vector<std::string> environment = GetParam().environment(m_home);
        environment.insert(environment.end(), m_proxyEnvironment.begin(), m_proxyEnvironment.end());
        m_program = std::make_unique<child::Process>(command, environment, m_root + "/program.log");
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
        if (!options.handOver.empty()) options.handOver = GetParam().programPath(options.handOver);
        return fake_installer::MakeFrom(GetParam().fakeInstaller, path, options);
    }

    std::vector<std::string> Reports() const {
        std::vector<std::string> reports;
        for (const fixture::Request& r : m_server.Requests())
            if (r.query.rfind("action=downloadapp", 0) == 0) reports.push_back(r.path + "?" + r.query);
        return reports;
    }
    // Every request the server saw, one line each, for failure messages.
    std::string RequestLines() const {
        std::string lines;
        for (const fixture::Request& r : m_server.Requests()) lines += fixture::DescribeRequest(r) + "\n";
        return lines;
    }
    std::string ProgramLog() const {
        std::ifstream in(m_root + "/program.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Starts the test's proxy and names it (with the bypass list and script given) for the program.
    void UseProxy(SystemProxy proxy) {
        const int port = m_proxy.Listen();
        ASSERT_GT(port, 0);
        m_proxyAddress = "127.0.0.1:" + std::to_string(port);
        if (proxy.list == "{proxy}") proxy.list = m_proxyAddress;
        m_proxySet = true;
        m_proxyEnvironment = GetParam().useProxy(proxy);
    }
    // The requests the proxy passed on, as "METHOD target" lines in order.
    std::vector<std::string> ProxyLog() const {
        std::vector<std::string> lines;
        for (const fixture::ProxyRequest& r : m_proxy.Requests()) lines.push_back(r.method + " " + r.target);
        return lines;
    }
    // A small stand-in installer served at /files/setup.exe; its digest.
    // The stand-in installer that marks its run in installer-ran and goes on running until the
    // test writes installer-may-end.
    fake_installer::Options HeldInstallerOptions(size_t padBytes = 0) const {
        fake_installer::Options options;
        options.runMs = 100;
        options.marker = m_root + "/installer-ran";
        options.until = m_root + "/installer-may-end";
        options.padBytes = padBytes;
        return options;
    }

    std::string ServeInstaller() {
        const std::string source = m_root + "/installer.bin";
        fake_installer::Options options;
        options.runMs = 100;
        options.marker = m_root + "/installer-ran";
        if (!MakeInstaller(source, options)) ADD_FAILURE() << "no installer";
        m_server.AddRoute(fixture::Route::File("/files/setup.exe", source));
        return FileMd5Hex(test_support::Wide(source));
    }

    fixture::Server m_server;
    fixture::ForwardProxy m_proxy;
    std::string m_proxyAddress;
    bool m_proxySet = false;
    std::vector<std::string> m_proxyEnvironment;
    std::unique_ptr<child::Process> m_program;
    std::string m_root, m_home, m_downloads;
    int m_left = 0, m_top = 0;
};

}  // namespace

TEST_P(EndToEnd, SuccessRoad) {
    // An installer of a few MiB, paced so that the download can be seen on screen, which
    // keeps running until the test lets it finish.
    const std::string source = m_root + "/installer.bin";
    fake_installer::Options options = HeldInstallerOptions(3 * 1024 * 1024);
    ASSERT_TRUE(MakeInstaller(source, options));
    const std::string md5 = FileMd5Hex(test_support::Wide(source));
    fixture::Route file = fixture::Route::File("/files/setup.exe", source);
    file.bytesPerSecond = 1024 * 1024;
    // Half way, the body waits: a slow machine (or Wine's first start) still finds the bar
    // part filled on screen, however late its first capture comes.
    file.pauseAfterBytes = 3 * 1024 * 1024 / 2;
    file.pauseMs = 10000;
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
                                        << ", requests:\n" << RequestLines();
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

// A run that finds 60 % of the installer from an earlier one and an 8 GiB download of something
// else named like an installer. The first URL answers with a portal's page instead of the rest;
// the second continues from the part held, and the bar goes on from 60 %. The large file is
// passed over without being read.
TEST_P(EndToEnd, ResumeBehindAPortalWithALargeFileInDownloads) {
    const std::string source = m_root + "/installer.bin";
    fake_installer::Options options = HeldInstallerOptions(2 * 1024 * 1024);
    ASSERT_TRUE(MakeInstaller(source, options));
    const std::string md5 = FileMd5Hex(test_support::Wide(source));
    std::string bytes;
    {
        std::ifstream in(source, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    const size_t held = bytes.size() * 60 / 100;
    fs::create_directories(m_downloads);
    { std::ofstream(m_downloads + "Pelkyn_Setup.exe.tmp", std::ios::binary) << bytes.substr(0, held); }
    const std::string large = m_downloads + "Pelkyn_Setup(3).exe";
    { std::ofstream(large, std::ios::binary); }
    fs::resize_file(large, uint64_t{8} << 30);  // sparse: nothing on disk

    fixture::Route portal = fixture::Route::Text("/portal", "<html><body>Sign in to the network</body></html>", "text/html");
    portal.ignoreRange = true;
    m_server.AddRoute(portal);
    fixture::Route file = fixture::Route::File("/files/setup.exe", source);
    file.bytesPerSecond = 1024 * 1024;
    // Early in the rest the body waits, so the bar can be seen where the rest began.
    file.pauseAfterBytes = 64 * 1024;
    file.pauseMs = 10000;
    m_server.AddRoute(file);
    m_server.AddRoute(fixture::Route::Text(
        "/client.php", ConfigJson(md5, "e2e4", {{HttpUrl("/portal")}, {HttpUrl("/files/setup.exe")}}), "application/json"));

    Start();
    ASSERT_TRUE(WaitWindow(true, GetParam().startupMs)) << ProgramLog();
    // 60 % of the 448 columns are 268; the bar shows more than 55 % (column 250) from the start of the rest.
    screenshot::Image resumed;
    ASSERT_TRUE(WaitFor([&] {
        resumed = screenshot::CaptureScreen();
        return Client(resumed, 59 + 250, 150 + 6) == kFill;
    }, 15000)) << "the bar does not go on from the part held\n" << RequestLines();
    Save(resumed, "resume-behind-portal.png");
    EXPECT_EQ(Client(resumed, 507 - 3, 150 + 6), kTrack);

    ASSERT_TRUE(WaitWindow(false, 30000)) << ProgramLog();
    // The installer runs and the stub waits for it: everything it read is behind it by now.
    const std::string program = GetParam().command(m_home).back();
    const uint64_t windowsForm = BytesReadByProgram(GetParam().programPath(program));
    const uint64_t read = windowsForm > 0 ? windowsForm : BytesReadByProgram(program);
    EXPECT_GT(read, 0u) << "the program's process was found";
    EXPECT_LT(read, uint64_t{1} << 30) << "the large file was read";
    { std::ofstream(m_root + "/installer-may-end") << "go"; }
    ASSERT_TRUE(m_program->Wait(20000)) << ProgramLog() << RequestLines();
    EXPECT_EQ(m_program->ExitCode(), 0);
    EXPECT_TRUE(fs::exists(m_root + "/installer-ran"));

    std::vector<std::string> installerRequests;
    for (const fixture::Request& r : m_server.Requests())
        if (r.path == "/portal" || r.path == "/files/setup.exe") installerRequests.push_back(r.path + " " + r.range);
    const std::string range = "bytes=" + std::to_string(held) + "-";
    EXPECT_EQ(installerRequests, (std::vector<std::string>{"/portal " + range, "/files/setup.exe " + range}));
    EXPECT_TRUE(fs::exists(large)) << "a file that is not the installer stays";
    fs::remove(large);
    EXPECT_FALSE(fs::exists(m_downloads + "Pelkyn_Setup.exe.tmp"));
    auto reports = Reports();
    std::sort(reports.begin(), reports.end());
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].rfind("/client.php?action=downloadapp&res=failed&reason=urlerror&errid=33&", 0), 0u)
        << reports[0];
    EXPECT_EQ(reports[1].rfind("/client.php?action=downloadapp&res=success&sessionid=e2e4&", 0), 0u) << reports[1];
}

// A part held from an earlier run, a portal's page first, then a mirror that ignores Range and
// sends the whole installer in chunks without a length: the portal costs nothing, the whole file
// takes the part's place and the run ends with the installer.
TEST_P(EndToEnd, ResumeAnsweredWithTheWholeFileInChunksEndsWithTheInstaller) {
    const std::string source = m_root + "/installer.bin";
    fake_installer::Options options;
    options.runMs = 100;
    options.marker = m_root + "/installer-ran";
    options.padBytes = 512 * 1024;
    ASSERT_TRUE(MakeInstaller(source, options));
    const std::string md5 = FileMd5Hex(test_support::Wide(source));
    std::string bytes;
    {
        std::ifstream in(source, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    const size_t held = bytes.size() * 40 / 100;
    fs::create_directories(m_downloads);
    { std::ofstream(m_downloads + "Pelkyn_Setup.exe.tmp", std::ios::binary) << bytes.substr(0, held); }
    fixture::Route portal = fixture::Route::Text("/portal", "<html><body>Sign in to the network</body></html>", "text/html");
    portal.ignoreRange = true;
    m_server.AddRoute(portal);
    fixture::Route whole = fixture::Route::File("/files/setup.exe", source);
    whole.ignoreRange = true;
    whole.chunked = true;
    m_server.AddRoute(whole);
    m_server.AddRoute(fixture::Route::Text(
        "/client.php", ConfigJson(md5, "e2e12", {{HttpUrl("/portal")}, {HttpUrl("/files/setup.exe")}}), "application/json"));

    Start();
    ASSERT_TRUE(WaitFor([&] { return Reports().size() >= 2; }, 90000)) << ProgramLog() << RequestLines();
    auto reports = Reports();
    EXPECT_EQ(reports[0].rfind("/client.php?action=downloadapp&res=failed&reason=urlerror&errid=33&sessionid=e2e12&", 0),
              0u)
        << reports[0];
    EXPECT_EQ(reports[1].rfind("/client.php?action=downloadapp&res=success&sessionid=e2e12&", 0), 0u) << reports[1];
    ASSERT_TRUE(m_program->Wait(30000)) << ProgramLog();
    EXPECT_EQ(m_program->ExitCode(), 0);
    EXPECT_TRUE(fs::exists(m_root + "/installer-ran"));
    const std::string range = "bytes=" + std::to_string(held) + "-";
    std::vector<std::string> transfers;
    for (const fixture::Request& r : m_server.Requests())
        if (r.path == "/portal" || r.path == "/files/setup.exe") transfers.push_back(r.path + " " + r.range);
    EXPECT_EQ(transfers, (std::vector<std::string>{"/portal " + range, "/files/setup.exe " + range}));
    EXPECT_FALSE(fs::exists(m_downloads + "Pelkyn_Setup.exe.tmp"));
    EXPECT_FALSE(fs::exists(m_downloads + "Pelkyn_Setup.exe.whole.tmp"));
    EXPECT_FALSE(fs::exists(m_downloads + "Pelkyn_Setup.exe")) << "deleted after its run";
}

// A megabyte held; the first mirror still has an older file of 512 KiB and answers 416 with that
// total. That URL fails (not the digest of a file that was only incomplete) and the second
// mirror continues the part.
TEST_P(EndToEnd, StaleMirrorsRangeAnswerFailsItsUrlAndThePartStays) {
    const std::string source = m_root + "/installer.bin";
    fake_installer::Options options;
    options.runMs = 100;
    options.marker = m_root + "/installer-ran";
    options.padBytes = 1536 * 1024;
    ASSERT_TRUE(MakeInstaller(source, options));
    const std::string md5 = FileMd5Hex(test_support::Wide(source));
    std::string bytes;
    {
        std::ifstream in(source, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    const size_t held = 1024 * 1024;
    ASSERT_GT(bytes.size(), held);
    fs::create_directories(m_downloads);
    { std::ofstream(m_downloads + "Pelkyn_Setup.exe.tmp", std::ios::binary) << bytes.substr(0, held); }
    m_server.AddRoute(fixture::Route::Bytes("/stale/setup.exe", std::string(512 * 1024, 'o')));
    m_server.AddRoute(fixture::Route::File("/files/setup.exe", source));
    m_server.AddRoute(fixture::Route::Text(
        "/client.php", ConfigJson(md5, "e2e13", {{HttpUrl("/stale/setup.exe")}, {HttpUrl("/files/setup.exe")}}),
        "application/json"));

    Start();
    ASSERT_TRUE(WaitFor([&] { return Reports().size() >= 2; }, 90000)) << ProgramLog() << RequestLines();
    auto reports = Reports();
    EXPECT_EQ(reports[0].rfind("/client.php?action=downloadapp&res=failed&reason=urlerror&errid=33&sessionid=e2e13&", 0),
              0u)
        << reports[0];
    EXPECT_EQ(reports[1].rfind("/client.php?action=downloadapp&res=success&sessionid=e2e13&", 0), 0u) << reports[1];
    ASSERT_TRUE(m_program->Wait(30000)) << ProgramLog();
    EXPECT_EQ(m_program->ExitCode(), 0);
    EXPECT_TRUE(fs::exists(m_root + "/installer-ran"));
    std::vector<std::string> transfers;
    for (const fixture::Request& r : m_server.Requests())
        if (r.path == "/stale/setup.exe" || r.path == "/files/setup.exe") transfers.push_back(r.path + " " + r.range);
    const std::string range = "bytes=" + std::to_string(held) + "-";
    EXPECT_EQ(transfers, (std::vector<std::string>{"/stale/setup.exe " + range, "/files/setup.exe " + range}))
        << "the second mirror continued the part";
}

// A verified installer that ends at once (it hands over and exits before any process listing can
// show it): the start call said a process started, so the run is a success and the file deleted.
// On Linux also a script, whose process never has the file's name at all.
TEST_P(EndToEnd, InstallerEndingAtOnceCountsAsStarted) {
    struct Case {
        const char* name;
        bool script;
    };
    std::vector<Case> cases = {{"ends at once", false}};
    if (GetParam().name == "Linux") cases.push_back({"script", true});
    int session = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_server.ClearRoutes();
        m_server.ClearRequests();
        fs::remove(m_root + "/installer-ran");
        const std::string source = m_root + "/installer.bin";
        if (c.script) {
            std::ofstream(source, std::ios::binary) << "#!/bin/sh\necho done > '" << m_root << "/installer-ran'\n";
        } else {
            fake_installer::Options options;
            options.runMs = 0;
            options.marker = m_root + "/installer-ran";
            ASSERT_TRUE(MakeInstaller(source, options));
        }
        const std::string id = "e2e14-" + std::to_string(session++);
        m_server.AddRoute(fixture::Route::File("/files/setup.exe", source));
        m_server.AddRoute(fixture::Route::Text(
            "/client.php", ConfigJson(FileMd5Hex(test_support::Wide(source)), id, {{HttpUrl("/files/setup.exe")}}),
            "application/json"));

        Start();
        ASSERT_TRUE(WaitFor([&] { return !Reports().empty(); }, 90000)) << ProgramLog() << RequestLines();
        EXPECT_EQ(Reports()[0].rfind("/client.php?action=downloadapp&res=success&sessionid=" + id + "&", 0), 0u)
            << Reports()[0];
        ASSERT_TRUE(m_program->Wait(30000)) << ProgramLog();
        EXPECT_EQ(m_program->ExitCode(), 0);
        EXPECT_TRUE(fs::exists(m_root + "/installer-ran"));
        EXPECT_FALSE(fs::exists(m_downloads + "Pelkyn_Setup.exe")) << "the verified installer is left behind";
    }
}

// Linux: between the digest check and the start another file is renamed onto the installer's
// name. The file checked is held; the substitute is never started, and the start is reported
// as failed.
TEST_P(EndToEnd, FileRenamedOntoTheInstallerAfterItsCheckNeverRuns) {
    if (GetParam().name != "Linux")
        GTEST_SKIP() << "on Windows the held file's name cannot be given to another file (its share mode)";
    const std::string source = m_root + "/installer.bin";
    fake_installer::Options options;
    options.runMs = 100;
    options.marker = m_root + "/installer-ran";
    // Large enough that its digest takes a while after the file is opened for it.
    options.padBytes = 64 * 1024 * 1024;
    ASSERT_TRUE(MakeInstaller(source, options));
    const std::string substitute = m_root + "/substitute.exe";
    fake_installer::Options other;
    other.runMs = 100;
    other.marker = m_root + "/substitute-ran";
    ASSERT_TRUE(MakeInstaller(substitute, other));
    fs::permissions(substitute, fs::perms::owner_all, fs::perm_options::add);
    m_server.AddRoute(fixture::Route::File("/files/setup.exe", source));
    m_server.AddRoute(fixture::Route::Text(
        "/client.php", ConfigJson(FileMd5Hex(test_support::Wide(source)), "e2e15", {{HttpUrl("/files/setup.exe")}}),
        "application/json"));
    fs::create_directories(m_downloads);
    // The first open of the installer's name is the one of its check (the download is moved
    // there by a rename, which opens nothing).
    const int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, m_downloads.c_str(), IN_OPEN), 0);

    Start();
    bool renamed = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!renamed && std::chrono::steady_clock::now() < deadline) {
        pollfd ready{watch, POLLIN, 0};
        if (poll(&ready, 1, 500) <= 0) continue;
        alignas(inotify_event) char buffer[4096];
        const ssize_t n = read(watch, buffer, sizeof buffer);
        for (ssize_t at = 0; at < n && !renamed;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->len > 0 && std::string(event->name) == "Pelkyn_Setup.exe") {
                renamed = std::rename(substitute.c_str(), (m_downloads + "Pelkyn_Setup.exe").c_str()) == 0;
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    close(watch);
    ASSERT_TRUE(renamed) << ProgramLog() << RequestLines();

    ASSERT_TRUE(WaitFor([&] { return !Reports().empty(); }, 60000)) << ProgramLog();
    EXPECT_EQ(Reports()[0].rfind("/client.php?action=downloadapp&res=failed&reason=installerror&sessionid=e2e15&", 0),
              0u)
        << Reports()[0];
    Sleep(2000);
    EXPECT_FALSE(fs::exists(m_root + "/substitute-ran")) << "the file put in place of the checked one ran";
    EXPECT_EQ(Reports().size(), 1u);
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
    ASSERT_TRUE(WaitFor([&] { return Reports().size() >= 2; }, 20000)) << RequestLines();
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
    // The failure report goes out on its own thread; the view does not wait for it.
    ASSERT_TRUE(WaitFor([&] { return !Reports().empty(); }, 15000)) << RequestLines();
    Sleep(300);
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

TEST_P(EndToEnd, SignerPinStartsOnlyThePublishersInstaller) {
    if (GetParam().signerFolder.empty()) GTEST_SKIP() << "only the Windows builds have a copy with a signer pin";
    signing::Signer publisher, other;
    ASSERT_TRUE(signing::LoadOrMakeSigner(GetParam().signerFolder, "publisher", publisher));
    ASSERT_TRUE(signing::MakeSigner(m_root, "other", other));
    // Stand-ins that differ only in their marker: unsigned, signed by another key, by the publisher.
    const auto make = [&](const std::string& name, const signing::Signer* signer) {
        fake_installer::Options options;
        options.runMs = 100;
        options.marker = m_root + "/" + name + "-ran";
        const std::string plain = m_root + "/" + name + ".plain.exe", out = m_root + "/" + name + ".exe";
        EXPECT_TRUE(MakeInstaller(plain, options));
        EXPECT_TRUE(signer == nullptr || signing::Sign(plain, out, *signer));
        return signer == nullptr ? plain : out;
    };
    const std::string cachedCopy = make("cached", nullptr), unsignedCopy = make("unsigned", nullptr),
                      otherCopy = make("other", &other), signedCopy = make("signed", &publisher);
    fs::create_directories(m_downloads);
    fs::copy_file(cachedCopy, m_downloads + "Pelkyn_Setup.exe");
    m_server.AddRoute(fixture::Route::File("/files/unsigned.exe", unsignedCopy));
    m_server.AddRoute(fixture::Route::File("/files/other.exe", otherCopy));
    m_server.AddRoute(fixture::Route::File("/files/signed.exe", signedCopy));
    // The answer gives every copy's digest: only the signature tells them apart.
    const std::string md5 = FileMd5Hex(test_support::Wide(cachedCopy)) + "," + FileMd5Hex(test_support::Wide(unsignedCopy)) + "," + FileMd5Hex(test_support::Wide(otherCopy)) +
                            "," + FileMd5Hex(test_support::Wide(signedCopy));
    m_server.AddRoute(fixture::Route::Text(
        "/client.php",
        ConfigJson(md5, "e2e9", {{HttpUrl("/files/unsigned.exe")}, {HttpUrl("/files/other.exe")}, {HttpUrl("/files/signed.exe")}}),
        "application/json"));

    StartProgram(GetParam().signedCommand(m_home));
    const bool ended = m_program->Wait(90000);
    const auto reports = Reports();
    std::string reportText;
    for (const std::string& r : reports) reportText += r + "\n";
    ASSERT_TRUE(ended) << ProgramLog() << "reports:\n" << reportText;
    EXPECT_EQ(m_program->ExitCode(), 0);
    EXPECT_FALSE(fs::exists(m_root + "/cached-ran"));
    EXPECT_FALSE(fs::exists(m_root + "/unsigned-ran"));
    EXPECT_FALSE(fs::exists(m_root + "/other-ran"));
    EXPECT_TRUE(fs::exists(m_root + "/signed-ran"));
    ASSERT_EQ(reports.size(), 3u) << reportText;
    // A report may reach a later endpoint when an attempt on the first one runs out of time.
    std::vector<std::string> queries;
    for (const std::string& r : reports) queries.push_back(r.substr(r.find('?') + 1));
    const std::string files = "url=http%3A%2F%2F127.0.0.1%3A" + std::to_string(E2E_HTTP_PORT) + "%2Ffiles%2F";
    const std::string rejected = "action=downloadapp&res=failed&reason=md5error&errid=8002&errmsg=";
    EXPECT_EQ(queries[0].rfind(rejected, 0), 0u) << reportText;
    EXPECT_NE(queries[0].find("&sessionid=e2e9&" + files + "unsigned.exe"), std::string::npos) << reportText;
    EXPECT_EQ(queries[1].rfind(rejected, 0), 0u) << reportText;
    EXPECT_NE(queries[1].find("&sessionid=e2e9&" + files + "other.exe"), std::string::npos) << reportText;
    EXPECT_EQ(queries[2], "action=downloadapp&res=success&sessionid=e2e9&" + files + "signed.exe&v=1.6") << reportText;
}

// ---- A silent first endpoint ------------------------------------------------------------------

// Arrival times of the requests a server sees, for the order of events across endpoints.
struct Arrivals {
    std::mutex lock;
    std::vector<std::pair<fixture::Request, std::chrono::steady_clock::time_point>> seen;
    static void Record(const fixture::Request& request, void* context) {
        auto* self = static_cast<Arrivals*>(context);
        std::lock_guard<std::mutex> guard(self->lock);
        self->seen.emplace_back(request, std::chrono::steady_clock::now());
    }
};

// Endpoint 0 accepts the reports' connections and never answers (a firewall that drops the
// answers); five URLs fail before the sixth installs. The success report goes to endpoint 0 while
// the failure reports are still held there, reaches endpoint 1 within the watchdog's time, and
// the program ends with 0 after every failure report has been delivered too.
TEST_P(EndToEnd, SuccessReportPassesASilentFirstEndpointWhateverIsQueued) {
    Arrivals arrivals;
    m_server.SetObserver(&Arrivals::Record, &arrivals);
    fixture::Route silent = fixture::Route::Text("/client.php", "ok");
    silent.queryContains = "action=downloadapp";
    silent.delayMs = 600000;
    m_server.AddRoute(silent);
    m_server.AddRoute(fixture::Route::Text("/e1/client.php", "ok"));
    const std::string md5 = ServeInstaller();
    std::vector<Url> urls;
    constexpr int kFailed = 5;
    for (int i = 0; i < kFailed; ++i) urls.push_back({"http://127.0.0.1:1/f" + std::to_string(i) + ".exe"});
    urls.push_back({HttpUrl("/files/setup.exe")});
    m_server.AddRoute(fixture::Route::Text("/client.php", ConfigJson(md5, "quiet", urls)));

    Start();
    // When the installer has finished (it writes its marker as it ends).
    std::chrono::steady_clock::time_point installed{};
    const bool ended = WaitFor([&] {
        if (installed == std::chrono::steady_clock::time_point{} && fs::exists(m_root + "/installer-ran")) {
            installed = std::chrono::steady_clock::now();
        }
        return !m_program->Running();
    }, 120000);
    m_server.SetObserver(nullptr, nullptr);
    ASSERT_TRUE(ended) << ProgramLog() << RequestLines();
    EXPECT_EQ(m_program->ExitCode(), 0);
    EXPECT_TRUE(fs::exists(m_root + "/installer-ran"));

    std::lock_guard<std::mutex> guard(arrivals.lock);
    const auto& seen = arrivals.seen;
    auto isReport = [](const fixture::Request& r) { return r.query.rfind("action=downloadapp", 0) == 0; };
    auto isSuccess = [](const fixture::Request& r) { return r.query.rfind("action=downloadapp&res=success&", 0) == 0; };
    size_t successAt0 = seen.size(), firstAt1 = seen.size();
    int successes1 = 0;
    std::vector<std::string> failures0, failures1;
    for (size_t i = 0; i < seen.size(); ++i) {
        const fixture::Request& r = seen[i].first;
        if (!isReport(r)) continue;
        const bool first = r.path == "/client.php";
        if (!first) firstAt1 = std::min(firstAt1, i);
        if (isSuccess(r)) {
            if (first) successAt0 = std::min(successAt0, i);
            if (!first) ++successes1;
            continue;
        }
        (first ? failures0 : failures1).push_back(r.query.substr(0, r.query.find("&errmsg=")));
    }
    ASSERT_LT(successAt0, seen.size()) << "the success report tried endpoint 0\n" << RequestLines();
    EXPECT_LT(successAt0, firstAt1) << "it went while the failure reports were still held\n" << RequestLines();
    EXPECT_EQ(successes1, 1) << "endpoint 1 took the success report\n" << RequestLines();
    std::vector<std::string> expected;
    for (int i = 0; i < kFailed; ++i) {
        expected.push_back("action=downloadapp&res=failed&reason=urlerror&errid=7&sessionid=quiet&url=http%3A%2F%2F127.0.0.1%3A1%2Ff" +
                           std::to_string(i) + ".exe");
    }
    std::sort(failures0.begin(), failures0.end());
    std::sort(failures1.begin(), failures1.end());
    EXPECT_EQ(failures0, expected) << "each failure report tried endpoint 0 once";
    EXPECT_EQ(failures1, expected) << "and was delivered at endpoint 1 once, before the end";
    if (installed != std::chrono::steady_clock::time_point{} && successAt0 < seen.size()) {
        const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(seen[successAt0].second - installed);
        std::printf("success report at endpoint 0 %lld ms after the installer ended\n",
                    static_cast<long long>(gap.count()));
    }
}

TEST_P(EndToEnd, SignerPinRefusesBytesBesideTheSignature) {
    if (GetParam().signerFolder.empty()) GTEST_SKIP() << "only the Windows builds have a copy with a signer pin";
    signing::Signer publisher;
    ASSERT_TRUE(signing::LoadOrMakeSigner(GetParam().signerFolder, "publisher", publisher));
    // The publisher's signed installer, each copy with its own marker; two of them then carry
    // 64 bytes of someone else's in the certificate table, which the image digest leaves out.
    const auto make = [&](const std::string& name, const std::vector<unsigned char>& extra, bool intoEntry) {
        fake_installer::Options options;
        options.runMs = 100;
        options.marker = m_root + "/" + name + "-ran";
        const std::string plain = m_root + "/" + name + ".plain.exe", out = m_root + "/" + name + ".exe";
        EXPECT_TRUE(MakeInstaller(plain, options));
        EXPECT_TRUE(signing::Sign(plain, out, publisher));
        if (!extra.empty()) {
            std::vector<unsigned char> bytes = signing::ReadBytes(out);
            EXPECT_TRUE(signing::GrowCertificateTable(bytes, extra, intoEntry));
            EXPECT_TRUE(signing::WriteBytes(out, bytes));
        }
        m_server.AddRoute(fixture::Route::File("/files/" + name + ".exe", out));
        return FileMd5Hex(test_support::Wide(out));
    };
    std::vector<unsigned char> secondEntry(72, 'X');
    secondEntry[0] = 72;
    secondEntry[1] = secondEntry[2] = secondEntry[3] = secondEntry[4] = 0;
    secondEntry[5] = 0x02;  // revision 2.0
    secondEntry[6] = 0x02;  // PKCS#7 SignedData
    secondEntry[7] = 0;
    const std::string md5 = make("tail", std::vector<unsigned char>(64, 'X'), true) + "," +
                            make("second", secondEntry, false) + "," + make("signed", {}, false);
    m_server.AddRoute(fixture::Route::Text(
        "/client.php",
        ConfigJson(md5, "e2e10",
                   {{HttpUrl("/files/tail.exe")}, {HttpUrl("/files/second.exe")}, {HttpUrl("/files/signed.exe")}}),
        "application/json"));

    StartProgram(GetParam().signedCommand(m_home));
    const bool ended = m_program->Wait(90000);
    std::string reportText;
    for (const std::string& r : Reports()) reportText += r + "\n";
    ASSERT_TRUE(ended) << ProgramLog() << "reports:\n" << reportText;
    EXPECT_EQ(m_program->ExitCode(), 0);
    EXPECT_FALSE(fs::exists(m_root + "/tail-ran")) << "started with bytes after its signature";
    EXPECT_FALSE(fs::exists(m_root + "/second-ran")) << "started with a second certificate entry";
    EXPECT_TRUE(fs::exists(m_root + "/signed-ran"));
    const auto reports = Reports();
    ASSERT_EQ(reports.size(), 3u) << reportText;
    const std::string files = "url=http%3A%2F%2F127.0.0.1%3A" + std::to_string(E2E_HTTP_PORT) + "%2Ffiles%2F";
    const std::string rejected = "action=downloadapp&res=failed&reason=md5error&errid=8002&errmsg=";
    const std::string names[] = {"tail.exe", "second.exe"};
    for (size_t i = 0; i < 2; ++i) {
        const std::string query = reports[i].substr(reports[i].find('?') + 1);
        EXPECT_EQ(query.rfind(rejected, 0), 0u) << reportText;
        EXPECT_NE(query.find("&sessionid=e2e10&" + files + names[i]), std::string::npos) << reportText;
    }
    EXPECT_EQ(reports[2].substr(reports[2].find('?') + 1),
              "action=downloadapp&res=success&sessionid=e2e10&" + files + "signed.exe&v=1.6")
        << reportText;
}

// An installer downloaded under a numbered name that re-runs itself as pelkyn_setup.exe and ends
// at once: the installation goes on in that process, and the program waits for it to end.
TEST_P(EndToEnd, NumberedInstallerHandingOverToTheFixedNameIsWaitedFor) {
    const std::string source = m_root + "/installer.bin";
    fake_installer::Options options = HeldInstallerOptions();
    options.handOver = m_root + "/next/pelkyn_setup.exe";
    fs::create_directories(m_root + "/next");
    ASSERT_TRUE(MakeInstaller(source, options));
    m_server.AddRoute(fixture::Route::File("/files/setup.exe", source));
    m_server.AddRoute(fixture::Route::Text(
        "/client.php", ConfigJson(FileMd5Hex(test_support::Wide(source)), "e2e11", {{HttpUrl("/files/setup.exe")}}), "application/json"));
    // A folder holds the first-choice name, so the download is Pelkyn_Setup(1).exe.
    fs::create_directories(m_downloads + "Pelkyn_Setup.exe");

    Start();
    ASSERT_TRUE(WaitFor([&] { return fs::exists(m_root + "/next/pelkyn_setup.exe"); }, 60000)) << ProgramLog();
    EXPECT_TRUE(fs::exists(m_downloads + "Pelkyn_Setup(1).exe"));
    // The first process ends as soon as its successor runs; the wait outlasts many polls.
    Sleep(2500);
    EXPECT_TRUE(m_program->Running()) << "the program ended while the installer's successor ran";
    EXPECT_TRUE(Reports().empty()) << "success reported while the installer's successor ran";
    EXPECT_FALSE(fs::exists(m_root + "/installer-ran"));

    { std::ofstream(m_root + "/installer-may-end") << "go"; }
    ASSERT_TRUE(m_program->Wait(20000)) << ProgramLog();
    EXPECT_EQ(m_program->ExitCode(), 0);
    EXPECT_TRUE(fs::exists(m_root + "/installer-ran"));
    EXPECT_FALSE(fs::exists(m_downloads + "Pelkyn_Setup(1).exe")) << "the started file is deleted after the run";
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(Reports()[0].rfind("/client.php?action=downloadapp&res=success&sessionid=e2e11&", 0), 0u) << Reports()[0];
}

// ---- Networks with a proxy ---------------------------------------------------------------------

const std::string kHttpsOrigin = "127.0.0.1:" + std::to_string(E2E_HTTPS_PORT);

TEST_P(EndToEnd, SuccessRoadThroughTheSystemProxy) {
    const std::string md5 = ServeInstaller();
    m_server.AddRoute(fixture::Route::Text("/client.php", ConfigJson(md5, "px1", {{HttpUrl("/files/setup.exe")}})));
    UseProxy({"{proxy}", "", ""});

    Start();
    ASSERT_TRUE(m_program->Wait(60000)) << ProgramLog();
    EXPECT_EQ(m_program->ExitCode(), 0);
    EXPECT_TRUE(fs::exists(m_root + "/installer-ran"));
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(Reports()[0].rfind("/client.php?action=downloadapp&res=success&sessionid=px1&", 0), 0u) << Reports()[0];
    // Every request the endpoints got came through the proxy: HTTPS as tunnels, HTTP forwarded.
    EXPECT_EQ(ProxyLog(), (std::vector<std::string>{"CONNECT " + kHttpsOrigin, "GET " + HttpUrl("/files/setup.exe"),
                                                    "CONNECT " + kHttpsOrigin}));
    EXPECT_EQ(m_server.RequestCount(), 3u);
}

TEST_P(EndToEnd, BypassListSendsMatchingHostsDirect) {
    const std::string md5 = ServeInstaller();
    const std::string local = "http://localhost:" + std::to_string(E2E_HTTP_PORT) + "/files/setup.exe";
    m_server.AddRoute(fixture::Route::Text("/client.php", ConfigJson(md5, "px2", {{local}})));
    // Host names without a dot are local; the Linux variables name the host itself.
    UseProxy({"{proxy}", GetParam().readsScripts ? "<local>" : "localhost", ""});

    Start();
    ASSERT_TRUE(m_program->Wait(60000)) << ProgramLog();
    EXPECT_TRUE(fs::exists(m_root + "/installer-ran"));
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(Reports()[0].rfind("/client.php?action=downloadapp&res=success&sessionid=px2&", 0), 0u) << Reports()[0];
    EXPECT_EQ(ProxyLog(), (std::vector<std::string>{"CONNECT " + kHttpsOrigin, "CONNECT " + kHttpsOrigin}));
    EXPECT_EQ(m_server.RequestCount(), 3u) << "the installer came direct";
}

TEST_P(EndToEnd, ScriptChoosesTheProxyPerUrl) {
    if (!GetParam().readsScripts) GTEST_SKIP() << "proxy scripts are a setting of the Windows program";
    const std::string md5 = ServeInstaller();
    const std::string local = "http://localhost:" + std::to_string(E2E_HTTP_PORT) + "/files/setup.exe";
    m_server.AddRoute(fixture::Route::Text("/client.php", ConfigJson(md5, "px3", {{local}})));
    UseProxy({"", "", HttpUrl("/proxy.pac")});
    m_server.AddRoute(fixture::Route::Text("/proxy.pac",
                                           "function FindProxyForURL(url, host) {\n"
                                           "  if (host == \"localhost\") return \"DIRECT\";\n"
                                           "  return \"PROXY " + m_proxyAddress + "; DIRECT\";\n"
                                           "}\n",
                                           "application/x-ns-proxy-autoconfig"));

    Start();
    ASSERT_TRUE(m_program->Wait(60000)) << ProgramLog();
    EXPECT_TRUE(fs::exists(m_root + "/installer-ran"));
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(Reports()[0].rfind("/client.php?action=downloadapp&res=success&sessionid=px3&", 0), 0u) << Reports()[0];
    EXPECT_EQ(ProxyLog(), (std::vector<std::string>{"CONNECT " + kHttpsOrigin, "CONNECT " + kHttpsOrigin}));
    size_t scripts = 0, installer = 0;
    for (const fixture::Request& r : m_server.Requests()) {
        scripts += r.path == "/proxy.pac";
        installer += r.path == "/files/setup.exe";
    }
    EXPECT_GE(scripts, 1u) << "the script was read";
    EXPECT_EQ(installer, 1u) << "the script sent the installer direct";
}

TEST_P(EndToEnd, PinnedRootStillHoldsThroughTheTunnel) {
    const std::string md5 = ServeInstaller();
    const std::string secure = "https://" + kHttpsOrigin + "/files/setup.exe";
    m_server.AddRoute(fixture::Route::Text("/client.php", ConfigJson(md5, "px4", {{secure, 1}})));
    UseProxy({"{proxy}", "", ""});

    Start();
    ASSERT_TRUE(WaitFor([&] { return Reports().size() >= 1; }, 60000)) << ProgramLog();
    Sleep(500);
    // The test server's root is not the built-in one: the download fails inside the tunnel.
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(Reports()[0].rfind("/client.php?action=downloadapp&res=failed&reason=urlerror&errid=60&sessionid=px4&", 0),
              0u)
        << Reports()[0];
    EXPECT_FALSE(fs::exists(m_root + "/installer-ran"));
    EXPECT_EQ(ProxyLog(), (std::vector<std::string>{"CONNECT " + kHttpsOrigin, "CONNECT " + kHttpsOrigin,
                                                    "CONNECT " + kHttpsOrigin}));
}

TEST_P(EndToEnd, ProxyVariablesAreNotTheWindowsSettings) {
    if (!GetParam().readsScripts) GTEST_SKIP() << "on Linux the variables are the system's proxy setting";
    const std::string md5 = ServeInstaller();
    m_server.AddRoute(fixture::Route::Text("/client.php", ConfigJson(md5, "px6", {{HttpUrl("/files/setup.exe")}})));
    // The system's settings say direct (the prefix's own); the environment names the proxy in
    // every variable the transfer library reads but http_proxy: Wine's WinHTTP takes that one
    // for the machine-wide setting when the registry has none, so under Wine it is a system
    // setting (Windows' own WinHTTP reads no variable). all_proxy covers the http:// requests.
    const int port = m_proxy.Listen();
    ASSERT_GT(port, 0);
    const std::string proxy = "http://127.0.0.1:" + std::to_string(port);
    m_proxyEnvironment = {"https_proxy=" + proxy, "HTTPS_PROXY=" + proxy, "all_proxy=" + proxy, "ALL_PROXY=" + proxy};

    Start();
    ASSERT_TRUE(m_program->Wait(60000)) << ProgramLog() << "requests:\n" << RequestLines() << "through the proxy: "
                                        << ::testing::PrintToString(ProxyLog());
    EXPECT_EQ(m_program->ExitCode(), 0);
    EXPECT_TRUE(fs::exists(m_root + "/installer-ran"));
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(Reports()[0].rfind("/client.php?action=downloadapp&res=success&sessionid=px6&", 0), 0u) << Reports()[0];
    EXPECT_EQ(ProxyLog(), std::vector<std::string>{}) << "the environment's proxy was used";
    EXPECT_EQ(m_server.RequestCount(), 3u);
}

TEST_P(EndToEnd, ProxyAskingForCredentialsItCannotHaveFailsLikeAnyFailure) {
    // The Windows program would answer with the logged-on user's credentials; Wine's security
    // package has none to give (no domain), and the Linux variables name none.
    m_server.AddRoute(fixture::Route::Text("/client.php", ConfigJson("0123456789abcdef0123456789abcdef", "px5", {})));
    m_proxy.RequireAuthorization("NTLM");
    UseProxy({"{proxy}", "", ""});

    Start();
    ASSERT_TRUE(WaitWindow(true, GetParam().startupMs)) << ProgramLog();
    const std::vector<std::string> endpoints = {"CONNECT " + kHttpsOrigin,
                                                "GET " + HttpUrl("/e1/client.php?"),
                                                "GET " + HttpUrl("/e2/client.php?")};
    // All three endpoints are tried through the proxy, as after any failure.
    auto triedAll = [&] {
        size_t found = 0;
        for (const std::string& line : ProxyLog())
            if (found < endpoints.size() && line.rfind(endpoints[found], 0) == 0) ++found;
        return found == endpoints.size();
    };
    ASSERT_TRUE(WaitFor(triedAll, 30000)) << ::testing::PrintToString(ProxyLog());
    Sleep(1500);
    for (const fixture::ProxyRequest& r : m_proxy.Requests()) EXPECT_EQ(r.status, 407) << r.method << " " << r.target;
    EXPECT_EQ(m_server.RequestCount(), 0u) << "nothing passed the proxy";
    // The window stays with its final text, and no prompt for credentials came up anywhere.
    EXPECT_TRUE(m_program->Running());
    const screenshot::Image s = screenshot::CaptureScreen();
    Save(s, "proxy-credentials-final.png");
    EXPECT_TRUE(WindowShown(s));
    const Rgb black{0, 0, 0};
    const int blackInside = s.Count(m_left, m_top, m_left + kWidth, m_top + kHeight, black);
    EXPECT_EQ(s.Count(0, 0, s.width, s.height, black) - blackInside, s.width * s.height - kWidth * kHeight)
        << "the screen shows something besides the window";
}

// ---- Users whose names lie outside ASCII ------------------------------------------------------

// The same program, run as a user whose profile folder has a name outside ASCII (and, under Wine,
// outside the ANSI code page for some): downloads, cached installers and the report's path.
class UserFolders : public EndToEnd {
protected:
    // The installer file as the program names it.
    std::string ProgramInstaller() const { return GetParam().programDownloads(m_home) + "Pelkyn_Setup.exe"; }
    // Where the stand-in ran from, as it wrote it (UTF-8), with doubled separators made single:
    // the cached search joins with one more, which names the same file.
    std::string RanFrom() const {
        std::ifstream in(m_root + "/installer-ran");
        std::string done, path;
        std::getline(in, done);
        std::getline(in, path);
        for (size_t at; (at = path.find("\\\\")) != std::string::npos || (at = path.find("//")) != std::string::npos;)
            path.erase(at, 1);
        return path;
    }
    // The path as the md5error report is documented to carry it: the code page's bytes when the
    // code page can write it, else "utf-8:" and the UTF-8 bytes.
    std::string ReportForm(const std::string& utf8) const {
        if (GetParam().codePage.empty()) return utf8;
        iconv_t convert = iconv_open(GetParam().codePage.c_str(), "UTF-8");
        if (convert == reinterpret_cast<iconv_t>(-1)) {
            ADD_FAILURE() << "no converter for " << GetParam().codePage;
            return std::string();
        }
        std::string in = utf8, out(utf8.size() * 4 + 4, '\0');
        char* from = in.data();
        char* to = out.data();
        size_t left = in.size(), room = out.size();
        const bool converted = iconv(convert, &from, &left, &to, &room) != static_cast<size_t>(-1);
        iconv_close(convert);
        if (!converted) return "utf-8:" + utf8;
        out.resize(out.size() - room);
        return out;
    }
    // The decoded value of `key` in a report's query.
    static std::string QueryValue(const std::string& report, const std::string& key) {
        const size_t at = report.find("&" + key + "=");
        if (at == std::string::npos) return "<none>";
        const size_t start = at + key.size() + 2;
        const std::string raw = report.substr(start, report.find('&', start) - start);
        std::string value;
        for (size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '%' && i + 2 < raw.size()) {
                value += static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                value += raw[i];
            }
        }
        return value;
    }
    std::vector<fixture::Request> InstallerRequests() const {
        std::vector<fixture::Request> found;
        for (const fixture::Request& r : m_server.Requests())
            if (r.path == "/files/setup.exe") found.push_back(r);
        return found;
    }
    std::string ReportLines() const {
        std::string lines;
        for (const std::string& r : Reports()) lines += r + "\n";
        return lines;
    }
    std::string MakeServedInstaller(std::string& bytes) {
        const std::string source = m_root + "/installer.bin";
        fake_installer::Options options;
        options.runMs = 100;
        options.marker = m_root + "/installer-ran";
        options.padBytes = 64 * 1024;
        EXPECT_TRUE(MakeInstaller(source, options));
        std::ifstream in(source, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
        return FileMd5Hex(test_support::Wide(source));
    }
};

TEST_P(UserFolders, SuccessRoadResumesThePartialFileInTheUsersDownloadsAndStartsItThere) {
    std::string bytes;
    const std::string md5 = MakeServedInstaller(bytes);
    m_server.AddRoute(fixture::Route::File("/files/setup.exe", m_root + "/installer.bin"));
    m_server.AddRoute(fixture::Route::Text("/client.php", ConfigJson(md5, "u1", {{HttpUrl("/files/setup.exe")}}),
                                           "application/json"));
    // An earlier run stopped after 1000 bytes.
    fs::create_directories(m_downloads);
    { std::ofstream(m_downloads + "Pelkyn_Setup.exe.tmp", std::ios::binary) << bytes.substr(0, 1000); }

    Start();
    ASSERT_TRUE(m_program->Wait(90000)) << ProgramLog() << "requests:\n" << RequestLines();
    EXPECT_EQ(m_program->ExitCode(), 0);
    const std::vector<fixture::Request> transfers = InstallerRequests();
    ASSERT_EQ(transfers.size(), 1u) << RequestLines();
    EXPECT_EQ(transfers[0].range, "bytes=1000-") << "the partial file in the user's folder was found";
    EXPECT_EQ(RanFrom(), ProgramInstaller()) << "downloaded into and started from the user's Downloads";
    EXPECT_FALSE(fs::exists(m_downloads + "Pelkyn_Setup.exe")) << "deleted after its run";
    EXPECT_FALSE(fs::exists(m_downloads + "Pelkyn_Setup.exe.tmp"));
    const auto reports = Reports();
    ASSERT_EQ(reports.size(), 1u) << ReportLines();
    EXPECT_EQ(reports[0].rfind("/client.php?action=downloadapp&res=success&sessionid=u1&", 0), 0u) << reports[0];
}

TEST_P(UserFolders, CachedInstallerInTheUsersDownloadsStartsWithoutADownload) {
    std::string bytes;
    const std::string md5 = MakeServedInstaller(bytes);
    fs::create_directories(m_downloads);
    fs::copy_file(m_root + "/installer.bin", m_downloads + "Pelkyn_Setup.exe");
    // The URL leads nowhere: only the cached copy can make this a success.
    m_server.AddRoute(fixture::Route::Text("/client.php", ConfigJson(md5, "u2", {{HttpUrl("/files/setup.exe")}}),
                                           "application/json"));

    Start();
    ASSERT_TRUE(m_program->Wait(90000)) << ProgramLog() << "requests:\n" << RequestLines();
    EXPECT_EQ(m_program->ExitCode(), 0);
    EXPECT_TRUE(InstallerRequests().empty()) << RequestLines();
    EXPECT_EQ(RanFrom(), ProgramInstaller());
    EXPECT_FALSE(fs::exists(m_downloads + "Pelkyn_Setup.exe"));
    const auto reports = Reports();
    ASSERT_EQ(reports.size(), 1u) << ReportLines();
    EXPECT_EQ(reports[0], "/client.php?action=downloadapp&res=successlocal&sessionid=u2&url=&v=1.6");
}

TEST_P(UserFolders, FailedDigestReportsTheInstallersPathAsDocumented) {
    const std::string junk(4096, 'x');
    m_server.AddRoute(fixture::Route::Bytes("/files/setup.exe", junk));
    m_server.AddRoute(fixture::Route::Text(
        "/client.php", ConfigJson("0123456789abcdef0123456789abcdef", "u3", {{HttpUrl("/files/setup.exe")}})));

    Start();
    const auto md5error = [&] {
        for (const std::string& r : Reports())
            if (r.find("&reason=md5error&") != std::string::npos) return r;
        return std::string();
    };
    ASSERT_TRUE(WaitFor([&] { return !md5error().empty(); }, 90000)) << ProgramLog() << "reports:\n" << ReportLines();
    MD5 digest;
    digest.update(reinterpret_cast<const unsigned char*>(junk.data()), junk.size());
    EXPECT_EQ(QueryValue(md5error(), "errmsg"), "4096|" + digest.toString() + "|" + ReportForm(ProgramInstaller()))
        << md5error();
    EXPECT_NE(md5error().find("&errid=0&"), std::string::npos) << md5error();
    EXPECT_TRUE(WaitFor([&] { return !fs::exists(m_downloads + "Pelkyn_Setup.exe"); }, 5000))
        << "the rejected bytes are deleted";
    EXPECT_TRUE(fs::exists(m_downloads)) << "the user's own Downloads folder was the one used";
}

// The Linux program with a home folder named in Chinese (narrow paths are UTF-8 there).
Flavour LinuxChineseHome() {
    Flavour f = LinuxFlavour();
    f.name = "Linux_ChineseHome";
    f.homeName = "\xe7\x94\xa8\xe6\x88\xb7\xe5\xbc\xa0\xe4\xb8\x89";  // 用户张三
    return f;
}

// 张三 and 김철수 as the user; each Wine case on both Windows builds.
std::vector<Flavour> WineUserFlavours() {
    const std::string zhang = "\xe5\xbc\xa0\xe4\xb8\x89", kim = "\xea\xb9\x80\xec\xb2\xa0\xec\x88\x98";
    std::vector<Flavour> flavours;
    const struct {
        const char* arch;
        std::string build;
        const char* option;
    } builds[] = {{"x64", E2E_WINE_X64_BUILD, "STUB_WINE_E2E_BUILD"}, {"x86", E2E_WINE_X86_BUILD, "STUB_WINE32_E2E_BUILD"}};
    for (const auto& b : builds) {
        const std::string arch = b.arch;
        flavours.push_back(WineUserFlavour("Windows_" + arch + "_ZhangSan_English", b.build, b.option, zhang, "zhangsan",
                                           "en_US.UTF-8", "CP1252"));
        flavours.push_back(WineUserFlavour("Windows_" + arch + "_KimCheolsu_Chinese", b.build, b.option, kim,
                                           "kimcheolsu", "zh_CN.UTF-8", "CP936"));
        flavours.push_back(WineUserFlavour("Windows_" + arch + "_ZhangSan_Chinese", b.build, b.option, zhang, "zhangsan",
                                           "zh_CN.UTF-8", "CP936"));
    }
    return flavours;
}

std::string FlavourName(const ::testing::TestParamInfo<Flavour>& flavour) { return flavour.param.name; }

INSTANTIATE_TEST_SUITE_P(Linux, EndToEnd, ::testing::Values(LinuxFlavour()),
                         FlavourName);
INSTANTIATE_TEST_SUITE_P(Wine, EndToEnd,
                         ::testing::Values(WineFlavour("Windows_x64", E2E_WINE_X64_BUILD, "STUB_WINE_E2E_BUILD")),
                         FlavourName);
INSTANTIATE_TEST_SUITE_P(Users, UserFolders, ::testing::Values(LinuxChineseHome()), FlavourName);
INSTANTIATE_TEST_SUITE_P(WineUsers, UserFolders, ::testing::ValuesIn(WineUserFlavours()), FlavourName);
INSTANTIATE_TEST_SUITE_P(Wine32, EndToEnd,
                         ::testing::Values(WineFlavour("Windows_x86", E2E_WINE_X86_BUILD, "STUB_WINE32_E2E_BUILD")),
                         FlavourName);
