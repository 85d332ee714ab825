// stub-bench: measures the program as users run it and prints each figure as a "name: value" line
// with its target beside it (context lines start with "# "). It reports; it never fails on a
// measurement, only when it cannot measure.
//
//   stub-bench [--size-mib N] [--runs N]    (defaults 256 and 3; files are N MiB plus a few KiB)
//              [--server-seconds S] [--server-clients N] [--dashboard-sessions N] [--server-only]
//              (defaults 5, 256 and 2000000)
//
// Every side is a whole process started and timed here alike, from fork to reaped exit, its CPU
// and peak memory taken from the kernel's account of it (wait4):
//  - downloads: the installer download (this program again, with --download-child), the curl
//    command and a bare-client floor (stub-floor), over HTTP, and ours against curl over HTTPS
//    (the fixture server's TLS, trusted through the default-trust path); each ratio is the median
//    of the per-round ratios, the order alternating between rounds;
//  - the file digest against md5sum;
//  - with a display: the real program against the fixture server on the success road (download,
//    check, the stand-in installer, report) and a minimal window of the same toolkit. First paint
//    is read from the X server, memory from wait4, the window thread's CPU from /proc; a copy of
//    the program that tells each message its window handles gives the message count;
//  - stub-server: configuration answers and stored reports per second, SQLite and PostgreSQL
//    (server_bench.cpp).
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/notifications.h"
#include "common/test_seams.h"
#include "fake_installer/make_fake_installer.h"
#include "fixture_server/fixture_server.h"
#include "installer/md5.h"
#include "platform/platform.h"
#include "platform/posted_queue.h"
#include "proc_stat.h"
#include "server_bench.h"
#include "support/config_answer.h"
#include "transfer/http_client.h"
#include "transfer/installer_download.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Targets.
constexpr double kTimeVsFloor = 1.05;     // at most
constexpr double kCpuVsFloor = 1.3;       // at most
constexpr double kTimeVsCurl = 1.0;       // at most, HTTP and HTTPS
constexpr double kDigestTarget = 0.9;     // at least this share of md5sum's throughput
constexpr double kChildMemory = 16.0;     // MiB, below this whatever the file size
constexpr double kGuiMemory = 48.0;       // MiB, below
constexpr double kPaintVsMinimal = 1.1;   // at most
constexpr double kRssVsMinimal = 1.2;     // at most
constexpr double kMessages = 101;         // at most

constexpr int kWindowWidth = 566, kWindowHeight = 296;
constexpr uint32_t kDownloadDone = 0xBFFF;  // the child's worker posts it when its download has returned

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

std::string Quoted(const std::string& text) {
    std::string out = "'";
    for (char ch : text) out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return out + "'";
}

std::string Joined(const std::vector<double>& values) {
    std::string out;
    char text[32];
    for (double value : values) {
        std::snprintf(text, sizeof text, "%s%.3f", out.empty() ? "" : " ", value);
        out += text;
    }
    return out;
}

// Runs a shell command; its standard output, and whether it exited with 0.
bool RunCommand(const std::string& command, std::string& output) {
    output.clear();
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return false;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    const int status = pclose(pipe);
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool HaveCommand(const char* name) {
    std::string ignored;
    return RunCommand(std::string("command -v ") + name + " >/dev/null 2>&1", ignored);
}

// Writes `size` pseudo-random bytes in pieces, so the generator's memory stays small.
bool GenerateFile(const fs::path& path, uint64_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    std::mt19937_64 generator(2024);
    std::vector<uint64_t> piece(1 << 17);
    uint64_t left = size;
    while (left > 0) {
        for (uint64_t& word : piece) word = generator();
        const size_t bytes = static_cast<size_t>(std::min<uint64_t>(left, piece.size() * sizeof(uint64_t)));
        if (std::fwrite(piece.data(), 1, bytes, file) != bytes) {
            std::fclose(file);
            return false;
        }
        left -= bytes;
    }
    return std::fclose(file) == 0;
}

// Reads the whole file once, so that what follows finds it in the page cache.
void WarmFile(const fs::path& path) {
    std::ifstream stream(path, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    while (stream.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || stream.gcount() > 0) {
    }
}

const char* Verdict(bool met) { return met ? "met" : "MISSED"; }

void Figure(const char* name, double value, const char* format, const char* relation, double target, bool met) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    std::printf("%s: %s    # target %s %g: %s\n", name, text, relation, target, Verdict(met));
}
void AtMost(const char* name, double value, const char* format, double target) {
    Figure(name, value, format, "<=", target, value <= target);
}
void Context(const char* name, double value, const char* format) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    std::printf("%s: %s\n", name, text);
}

// ---- whole processes ------------------------------------------------------------------

struct Child {
    pid_t pid = -1;
    Clock::time_point start;
    int output = -1;  // read end of its standard output, when captured
};

struct Ended {
    bool exited = false;
    int exitCode = -1;
    double seconds = 0;
    double cpuSeconds = 0;  // user and system, its reaped children included
    double peakMib = 0;     // the largest resident set among it and its reaped children
};

// Starts argv (searched in PATH) with `env` added; standard error goes nowhere, standard output into
// a pipe when `capture`, else nowhere; `fd3` (if not -1) becomes its descriptor 3.
Child Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, bool capture, int fd3 = -1) {
    Child child;
    int pipeFds[2] = {-1, -1};
    if (capture && pipe2(pipeFds, O_CLOEXEC) != 0) return child;
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::fflush(nullptr);
    child.start = Clock::now();
    child.pid = fork();
    if (child.pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(capture ? pipeFds[1] : null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        if (fd3 >= 0) dup2(fd3, 3);
        for (const std::string& entry : env) putenv(const_cast<char*>(entry.c_str()));
        execvp(args[0], args.data());
        _exit(127);
    }
    if (capture) {
        close(pipeFds[1]);
        child.output = pipeFds[0];
    }
    return child;
}

Ended Account(const Child& child, int status, const rusage& usage) {
    Ended ended;
    ended.seconds = std::chrono::duration<double>(Clock::now() - child.start).count();
    ended.exited = WIFEXITED(status);
    ended.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ended.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    ended.peakMib = static_cast<double>(usage.ru_maxrss) / 1024.0;
    return ended;
}

// Waits for the end; the captured output, if any, goes to `output`.
Ended WaitEnd(Child& child, std::string* output = nullptr) {
    if (child.output >= 0) {
        char buffer[4096];
        ssize_t n;
        while ((n = read(child.output, buffer, sizeof buffer)) > 0) {
            if (output != nullptr) output->append(buffer, static_cast<size_t>(n));
        }
        close(child.output);
        child.output = -1;
    }
    int status = 0;
    rusage usage{};
    while (wait4(child.pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    return Account(child, status, usage);
}

// True once the child has ended, filling `ended`.
bool PollEnd(const Child& child, Ended& ended) {
    int status = 0;
    rusage usage{};
    if (wait4(child.pid, &status, WNOHANG, &usage) != child.pid) return false;
    ended = Account(child, status, usage);
    return true;
}

// CPU time of a process's main thread in ms, -1 when unknown.
double MainThreadCpuMs(pid_t pid) {
    const std::string task = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid);
    std::ifstream sched(task + "/sched");
    std::string line;
    while (std::getline(sched, line)) {
        if (line.rfind("se.sum_exec_runtime", 0) == 0) {
            const size_t colon = line.find(':');
            if (colon != std::string::npos) return std::strtod(line.c_str() + colon + 1, nullptr);
        }
    }
    // Without the scheduler's account: clock ticks of user and system time.
    const double seconds = bench::StatCpuSeconds(task + "/stat");
    return seconds < 0 ? -1 : seconds * 1000.0;
}

// ---- child: one download and nothing else ---------------------------------------------

// The download runs on a thread of its own, as the worker does, while this thread takes the posted
// messages as the window's thread would, blocked on the queue between them. Prints one line.
int RunDownloadChild(const std::string& url, const std::string& caBundle) {
    if (!caBundle.empty()) SetDefaultCaBundleForTesting(caBundle);
    UrlEntry entry;
    entry.url = url;
    std::wstring finalPath;
    std::string errorText;
    int32_t renameError = 0;
    int result = -1;
    int window = 0;  // any non-null handle: messages land in the process queue
    std::thread worker([&] {
        result = DownloadInstaller(entry, &window, 0, finalPath, renameError, errorText);
        platform::Post(&window, kDownloadDone, 0, 0);
    });
    size_t posts = 0;
    platform::PostedMessage message;
    while (platform::TakePosted(message, -1) && message.message != kDownloadDone) {
        if (message.message == UWM_PROGRESS) ++posts;
    }
    worker.join();
    std::printf("result=%d posts=%zu path=%s\n", result, posts, platform::NarrowFromWide(finalPath).c_str());
    if (result != 0) std::printf("%s", errorText.c_str());
    return result == 0 && !finalPath.empty() ? 0 : 1;
}

struct DownloadSide {
    const char* name;
    std::vector<double> seconds, cpu;
};

// ---- the window: first paint as the X server shows it ---------------------------------

class XScreenProbe {
public:
    bool Open() {
        m_display = XOpenDisplay(nullptr);
        if (m_display == nullptr) return false;
        const int screen = DefaultScreen(m_display);
        left = (DisplayWidth(m_display, screen) - kWindowWidth) / 2;
        top = (DisplayHeight(m_display, screen) - kWindowHeight) / 2;
        return true;
    }
    ~XScreenProbe() {
        if (m_display != nullptr) XCloseDisplay(m_display);
    }
    // The window's middle row holds more than one colour: the border and the surface, or ink on
    // paper. Before the first frame it is the root's colour or the window's background alone.
    bool Painted() {
        XImage* row = XGetImage(m_display, DefaultRootWindow(m_display), left, top + kWindowHeight / 2,
                                kWindowWidth, 1, AllPlanes, ZPixmap);
        if (row == nullptr) return false;
        const unsigned long first = XGetPixel(row, 0, 0);
        bool mixed = false;
        for (int x = 1; x < kWindowWidth && !mixed; ++x) mixed = XGetPixel(row, x, 0) != first;
        XDestroyImage(row);
        return mixed;
    }
    // GTK keeps what one client's OpenGL probe found in a root property for the next clients;
    // every run starts from a display that holds none.
    void ForgetToolkitVisuals() {
        XDeleteProperty(m_display, DefaultRootWindow(m_display), XInternAtom(m_display, "GDK_VISUALS", False));
        XSync(m_display, False);
    }
    int left = 0, top = 0;

private:
    Display* m_display = nullptr;
};

struct WindowRun {
    bool ok = false;
    double firstPaintMs = 0;
    double peakMib = 0;
    double uiCpuMs = -1;  // the window thread during the transfer; the program only
    size_t messages = 0, paints = 0;
    std::string why;
};

// Watches the transfer of the program's installer from the server's side.
struct TransferWatch {
    std::atomic<pid_t> pid{-1};
    std::atomic<int64_t> startCpuUs{-1};
    std::atomic<int> installerRequests{0};
    static void Observe(const fixture::Request& request, void* context) {
        auto* watch = static_cast<TransferWatch*>(context);
        if (request.path != "/files/setup.exe") return;
        ++watch->installerRequests;
        const pid_t pid = watch->pid;
        if (pid > 0 && watch->startCpuUs < 0) watch->startCpuUs = static_cast<int64_t>(MainThreadCpuMs(pid) * 1000.0);
    }
};

// One run of the program (or, with `minimal`, of the minimal window, ended after its first frame).
WindowRun RunWindow(const std::string& program, bool minimal, bool counting, XScreenProbe& screen, const fs::path& home,
                    fixture::Server* server, TransferWatch* watch, bool toolkitDefaults = false) {
    WindowRun run;
    std::error_code ignored;
    fs::remove_all(home, ignored);
    fs::create_directories(home / "Downloads");
    screen.ForgetToolkitVisuals();
    int counts[2] = {-1, -1};
    if (counting && pipe2(counts, O_CLOEXEC) != 0) return run;
    std::vector<std::string> argv{program};
    if (minimal) {
        argv.push_back(std::to_string(screen.left));
        argv.push_back(std::to_string(screen.top));
        if (toolkitDefaults) argv.push_back("--toolkit-defaults");
    }
    if (server != nullptr) server->ClearRequests();
    if (watch != nullptr) {
        watch->startCpuUs = -1;
        watch->installerRequests = 0;
    }
    Child child = Spawn(argv, {"HOME=" + home.string()}, false, counting ? counts[1] : -1);
    if (counting) close(counts[1]);
    if (watch != nullptr) watch->pid = child.pid;
    const fs::path installer = home / "Downloads" / kInstallerName;
    Ended ended;
    bool painted = false, over = false;
    double endCpuMs = -1;
    Clock::time_point paintedAt;
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    while (!(over = PollEnd(child, ended))) {
        if (!painted && screen.Painted()) {
            painted = true;
            paintedAt = Clock::now();
            run.firstPaintMs = std::chrono::duration<double, std::milli>(paintedAt - child.start).count();
        }
        // The installer's final name appears when the transfer is over (the rename ends it).
        if (!minimal && endCpuMs < 0 && watch->startCpuUs >= 0 && fs::exists(installer, ignored)) {
            endCpuMs = MainThreadCpuMs(child.pid);
        }
        if (minimal && painted && Clock::now() - paintedAt > std::chrono::milliseconds(300)) kill(child.pid, SIGTERM);
        if (Clock::now() > deadline) {
            kill(child.pid, SIGKILL);
            run.why = "it did not end within two minutes";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (watch != nullptr) watch->pid = -1;
    if (counting) {
        char buffer[4096];
        ssize_t n;
        while ((n = read(counts[0], buffer, sizeof buffer)) > 0) {
            for (ssize_t i = 0; i < n; ++i) (buffer[i] == 'p' ? run.messages : run.paints) += 1;
        }
        close(counts[0]);
    }
    run.peakMib = ended.peakMib;
    if (!run.why.empty()) return run;
    if (!painted) {
        run.why = "no frame was seen";
        return run;
    }
    if (minimal) {
        run.ok = true;
        return run;
    }
    bool success = false;
    for (const fixture::Request& request : server->Requests()) {
        success = success || request.query.find("action=downloadapp&res=success") != std::string::npos;
    }
    if (!ended.exited || ended.exitCode != 0 || !success) {
        run.why = watch->installerRequests == 0 ? "it did not download" : "it did not end on the success road";
        return run;
    }
    if (endCpuMs >= 0) run.uiCpuMs = endCpuMs - static_cast<double>(watch->startCpuUs) / 1000.0;
    run.ok = true;
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--download-child") == 0) return RunDownloadChild(argv[2], argv[3]);

    uint64_t sizeMib = 256;
    int runs = 3;
    bool serverOnly = false;
    ServerBenchOptions serverOptions;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--size-mib" && i + 1 < argc) {
            sizeMib = std::strtoull(argv[++i], nullptr, 10);
        } else if (arg == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--server-seconds" && i + 1 < argc) {
            serverOptions.seconds = std::max(0.1, std::atof(argv[++i]));
        } else if (arg == "--server-clients" && i + 1 < argc) {
            serverOptions.clients = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--server-program" && i + 1 < argc) {
            serverOptions.program = argv[++i];
        } else if (arg == "--dashboard-sessions" && i + 1 < argc) {
            serverOptions.dashboardSessions = std::max<int64_t>(1000, std::atoll(argv[++i]));
        } else if (arg == "--server-only") {
            serverOnly = true;
        } else {
            std::fprintf(stderr,
                         "usage: stub-bench [--size-mib N] [--runs N] [--server-seconds S] [--server-clients N] "
                         "[--dashboard-sessions N] [--server-only] [--server-program FILE]\n");
            return 2;
        }
    }
    // stub-server's figures, in a folder of their own.
    auto serverFigures = [&serverOptions](const fs::path& work) {
#ifdef BENCH_SERVER
        serverOptions.work = (work / "server").string();
        fs::create_directories(serverOptions.work);
        std::string why;
        if (RunServerBenchmark(serverOptions, why)) return true;
        std::fprintf(stderr, "stub-bench: %s\n", why.c_str());
        return false;
#else
        (void)work;
        std::printf("# no stub-server in this build: its figures are not measured\n");
        return true;
#endif
    };
    if (serverOnly) {
        std::random_device seed;
        const fs::path work = fs::temp_directory_path() / ("stub-bench-" + std::to_string(seed()));
        const bool measured = serverFigures(work);
        std::error_code ignored;
        fs::remove_all(work, ignored);
        return measured ? 0 : 1;
    }
    for (const char* tool : {"curl", "md5sum"}) {
        if (!HaveCommand(tool)) {
            std::fprintf(stderr, "stub-bench: the %s command is missing\n", tool);
            return 1;
        }
    }
    const uint64_t size = sizeMib * 1024 * 1024 + 4099;  // not a multiple of any buffer size
    const std::string self = fs::read_symlink("/proc/self/exe").string();

    std::random_device seed;
    const fs::path work = fs::temp_directory_path() / ("stub-bench-" + std::to_string(seed()));
    const fs::path downloads = work / "Downloads";
    fs::create_directories(downloads);
    setenv("HOME", work.c_str(), 1);  // the download child's installer lands in work/Downloads
    const fs::path source = work / "source.bin";
    auto giveUp = [&work](const std::string& why) {
        std::fprintf(stderr, "stub-bench: %s\n", why.c_str());
        std::error_code ignored;
        fs::remove_all(work, ignored);
        return 1;
    };
    if (!GenerateFile(source, size)) return giveUp("cannot write " + source.string());
    WarmFile(source);

    fixture::TestCertificates certs;
    std::string certError;
    fs::create_directories(work / "certs");
    if (!fixture::MakeTestCertificates((work / "certs").string(), certs, &certError)) return giveUp(certError);
    fixture::Server server;
    const int port = server.ListenHttp();
    const int tlsPort = server.ListenHttps(certs.serverChain, certs.serverKey);
    if (port < 0 || tlsPort < 0) return giveUp("the fixture server cannot listen on 127.0.0.1");
    server.AddRoute(fixture::Route::File("/setup.exe", source.string()));
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/setup.exe";
    const std::string tlsUrl = "https://127.0.0.1:" + std::to_string(tlsPort) + "/setup.exe";

    // ---- downloads: whole processes, the order alternating between rounds ----
    const fs::path copy = work / "copy.bin";
    std::string installer;
    size_t posts = 0;
    double childPeakMib = 0;
    auto sizeIs = [size](const std::string& path) {
        std::error_code error;
        return fs::file_size(path, error) == size;
    };
    // One download by one side; false when it failed or the file is not the served one's size.
    auto download = [&](int side, bool tls, DownloadSide& out) {
        // Nothing of an earlier round may be left: a temporary file would turn the next into a resume.
        if (side == 0) {
            for (const fs::directory_entry& entry : fs::directory_iterator(downloads)) fs::remove(entry.path());
        }
        fs::remove(copy);
        std::vector<std::string> command;
        if (side == 0) {
            command = {self, "--download-child", tls ? tlsUrl : url, tls ? certs.caCert : ""};
        } else if (side == 1) {
            command = {"curl", "-s", "-o", copy.string(), tls ? tlsUrl : url};
            if (tls) command.insert(command.end(), {"--cacert", certs.caCert});
        } else {
            command = {BENCH_FLOOR, url, copy.string()};
        }
        Child child = Spawn(command, {}, true);
        std::string output;
        const Ended ended = WaitEnd(child, &output);
        if (!ended.exited || ended.exitCode != 0) {
            std::fprintf(stderr, "stub-bench: %s failed: %s\n", out.name, output.c_str());
            return false;
        }
        std::string path = copy.string();
        if (side == 0) {
            unsigned long count = 0;
            char text[4096] = {};
            if (std::sscanf(output.c_str(), "result=%*d posts=%lu path=%4095s", &count, text) != 2) return false;
            path = installer = text;
            posts = std::max<size_t>(posts, count);
            childPeakMib = std::max(childPeakMib, ended.peakMib);
        }
        if (!sizeIs(path)) {
            std::fprintf(stderr, "stub-bench: %s wrote a file of another size\n", out.name);
            return false;
        }
        out.seconds.push_back(ended.seconds);
        out.cpu.push_back(ended.cpuSeconds);
        return true;
    };
    DownloadSide ours{"the installer download", {}, {}}, curl{"the curl command", {}, {}}, floor{"the bare client", {}, {}};
    DownloadSide oursTls{"the installer download over HTTPS", {}, {}}, curlTls{"the curl command over HTTPS", {}, {}};
    std::vector<double> vsCurl, vsFloor, cpuVsFloor, tlsVsCurl;
    for (int round = 0; round < runs; ++round) {
        // Who goes first alternates too: the second may meet the first one's writes still on their way to disk.
        const bool forward = round % 2 == 0;
        const int order[3] = {forward ? 0 : 2, 1, forward ? 2 : 0};
        DownloadSide* sides[3] = {&ours, &curl, &floor};
        for (const int side : order) {
            if (!download(side, false, *sides[side])) return giveUp("a download did not complete");
        }
        DownloadSide* tlsSides[2] = {&oursTls, &curlTls};
        for (const int side : {forward ? 0 : 1, forward ? 1 : 0}) {
            if (!download(side, true, *tlsSides[side])) return giveUp("a download did not complete");
        }
        vsCurl.push_back(ours.seconds.back() / curl.seconds.back());
        vsFloor.push_back(ours.seconds.back() / floor.seconds.back());
        cpuVsFloor.push_back(ours.cpu.back() / std::max(floor.cpu.back(), 1e-6));
        tlsVsCurl.push_back(oursTls.seconds.back() / curlTls.seconds.back());
    }
    std::string served;
    if (!RunCommand("md5sum " + Quoted(source.string()), served)) return giveUp("the md5sum command failed");
    fs::remove(copy);
    fs::remove(source);

    // Digest: ours against md5sum on the installer just downloaded, both from the page cache.
    WarmFile(installer);
    std::vector<double> digestOurs, digestTheirs;
    std::string digest, reference;
    for (int round = 0; round < runs; ++round) {
        auto start = Clock::now();
        {
            // As the worker digests a download: through the file it holds until the start.
            platform::HeldFile held;
            if (!held.Open(platform::WideFromNarrow(installer))) return giveUp("the installer cannot be held");
            digest = FileMd5Hex(held);
        }
        digestOurs.push_back(Seconds(start));
        start = Clock::now();
        const bool md5sumOk = RunCommand("md5sum " + Quoted(installer), reference);
        digestTheirs.push_back(Seconds(start));
        if (!md5sumOk) return giveUp("the md5sum command failed");
    }
    // The installer must be the served file byte for byte, and our digest must say so.
    if (reference.compare(0, 32, digest) != 0 || served.compare(0, 32, digest) != 0) {
        return giveUp("digests differ: ours " + digest + ", md5sum's " + reference.substr(0, 32) + ", served file's " +
                      served.substr(0, 32));
    }
    fs::remove(installer);

    const double mib = static_cast<double>(size) / (1024.0 * 1024.0);
    char date[32];
    const std::time_t now = std::time(nullptr);
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M", std::localtime(&now));
    std::printf("# stub-bench %s, %u cores, file %.1f MiB, %d alternating rounds, ratios are medians of the rounds'\n",
                date, std::thread::hardware_concurrency(), mib, runs);
    std::printf("# seconds, installer download:  %s\n", Joined(ours.seconds).c_str());
    std::printf("# seconds, curl command:        %s\n", Joined(curl.seconds).c_str());
    std::printf("# seconds, bare client:         %s\n", Joined(floor.seconds).c_str());
    std::printf("# CPU seconds, download / floor: %s / %s\n", Joined(ours.cpu).c_str(), Joined(floor.cpu).c_str());
    std::printf("# seconds over HTTPS, download / curl: %s / %s\n", Joined(oursTls.seconds).c_str(),
                Joined(curlTls.seconds).c_str());
    Context("download_seconds", Median(ours.seconds), "%.3f");
    Context("curl_seconds", Median(curl.seconds), "%.3f");
    Context("floor_seconds", Median(floor.seconds), "%.3f");
    AtMost("download_time_vs_floor", Median(vsFloor), "%.3f", kTimeVsFloor);
    AtMost("download_cpu_vs_floor", Median(cpuVsFloor), "%.3f", kCpuVsFloor);
    AtMost("download_time_vs_curl", Median(vsCurl), "%.3f", kTimeVsCurl);
    AtMost("https_download_time_vs_curl", Median(tlsVsCurl), "%.3f", kTimeVsCurl);
    const double md5Ours = Median(digestOurs), md5Theirs = Median(digestTheirs);
    std::printf("# digest seconds, FileMd5Hex / md5sum: %s / %s\n", Joined(digestOurs).c_str(),
                Joined(digestTheirs).c_str());
    Context("md5_mib_per_second", mib / md5Ours, "%.1f");
    Context("md5sum_mib_per_second", mib / md5Theirs, "%.1f");
    Figure("md5_throughput_vs_md5sum", md5Theirs / md5Ours, "%.3f", ">=", kDigestTarget,
           md5Theirs / md5Ours >= kDigestTarget);
    std::printf("# progress messages posted by one download: %zu\n", posts);
    Figure("download_peak_rss_mib", childPeakMib, "%.1f", "<", kChildMemory, childPeakMib < kChildMemory);
    std::fflush(stdout);
    server.Stop();

    // ---- the whole program in its window ----
#ifdef BENCH_PROGRAM
    XScreenProbe screen;
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0' || !screen.Open()) {
        std::printf("# no display: the window figures are not measured (run under xvfb-run)\n");
    } else {
        fixture::Server programServer;
        // The program's endpoint is fixed at build time; another run of the benchmark may hold it a while.
        bool listening = false;
        for (int attempt = 0; attempt < 60 && !(listening = programServer.ListenHttp(BENCH_PORT) == BENCH_PORT); ++attempt) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        if (!listening) {
            return giveUp("port " + std::to_string(BENCH_PORT) + " of 127.0.0.1, the benchmark program's endpoint, is taken");
        }
        const std::string setup = (work / "setup.exe").string();
        fake_installer::Options options;
        options.runMs = 0;
        options.padBytes = static_cast<size_t>(sizeMib) * 1024 * 1024;
        if (!fake_installer::Make(setup, options)) return giveUp("cannot make the stand-in installer");
        const std::string installerUrl = "http://127.0.0.1:" + std::to_string(BENCH_PORT) + "/files/setup.exe";
        programServer.AddRoute(fixture::Route::File("/files/setup.exe", setup));
        programServer.AddRoute(fixture::Route::Text(
            "/client.php", config_answer::Json(FileMd5Hex(platform::WideFromNarrow(setup)), "bench", {{installerUrl}}), "application/json"));
        TransferWatch watch;
        programServer.SetObserver(TransferWatch::Observe, &watch);
        WarmFile(setup);

        std::vector<double> paint, minimalPaint, rss, minimalRss, paintRatio, rssRatio, uiCpu, messages, paints;
        std::vector<double> defaultsPaint, defaultsRss;
        auto runProgram = [&](const std::string& program, bool counting, WindowRun& out) {
            // Another copy of the program in this session (a test's) makes ours end at once: wait for it.
            for (int attempt = 0; attempt < 20; ++attempt) {
                out = RunWindow(program, false, counting, screen, work / "home", &programServer, &watch);
                if (out.ok || programServer.RequestCount() > 0) break;
                std::this_thread::sleep_for(std::chrono::seconds(1));
            }
            if (!out.ok) std::fprintf(stderr, "stub-bench: the program run failed: %s\n", out.why.c_str());
            return out.ok;
        };
        auto runMinimal = [&](WindowRun& out, bool toolkitDefaults = false) {
            out = RunWindow(BENCH_MINIMAL_WINDOW, true, false, screen, work / "home", nullptr, nullptr, toolkitDefaults);
            if (!out.ok) std::fprintf(stderr, "stub-bench: the minimal window failed: %s\n", out.why.c_str());
            return out.ok;
        };
        for (int round = 0; round < runs; ++round) {
            WindowRun program, minimal, counted, defaults;
            const bool ok = round % 2 == 0 ? runProgram(BENCH_PROGRAM, false, program) && runMinimal(minimal)
                                           : runMinimal(minimal) && runProgram(BENCH_PROGRAM, false, program);
            if (!ok || !runProgram(BENCH_COUNTING_PROGRAM, true, counted) || !runMinimal(defaults, true)) {
                return giveUp("a window run failed");
            }
            defaultsPaint.push_back(defaults.firstPaintMs);
            defaultsRss.push_back(defaults.peakMib);
            paint.push_back(program.firstPaintMs);
            minimalPaint.push_back(minimal.firstPaintMs);
            rss.push_back(program.peakMib);
            minimalRss.push_back(minimal.peakMib);
            paintRatio.push_back(program.firstPaintMs / minimal.firstPaintMs);
            rssRatio.push_back(program.peakMib / minimal.peakMib);
            if (program.uiCpuMs >= 0) uiCpu.push_back(program.uiCpuMs);
            messages.push_back(static_cast<double>(counted.messages));
            paints.push_back(static_cast<double>(counted.paints));
        }
        std::printf("# first paint ms, program / minimal window: %s / %s\n", Joined(paint).c_str(),
                    Joined(minimalPaint).c_str());
        std::printf("# peak MiB, program / minimal window: %s / %s\n", Joined(rss).c_str(), Joined(minimalRss).c_str());
        std::printf("# window thread CPU ms during the transfer: %s\n", Joined(uiCpu).c_str());
        std::printf("# progress messages / paints the window handled: %s / %s\n", Joined(messages).c_str(),
                    Joined(paints).c_str());
        Context("first_paint_ms", Median(paint), "%.1f");
        Context("minimal_window_first_paint_ms", Median(minimalPaint), "%.1f");
        AtMost("first_paint_vs_minimal_window", Median(paintRatio), "%.3f", kPaintVsMinimal);
        Figure("gui_peak_rss_mib", Median(rss), "%.1f", "<", kGuiMemory, Median(rss) < kGuiMemory);
        Context("minimal_window_peak_rss_mib", Median(minimalRss), "%.1f");
        AtMost("gui_rss_vs_minimal_window", Median(rssRatio), "%.3f", kRssVsMinimal);
        AtMost("window_messages_per_transfer", Median(messages), "%.0f", kMessages);
        Context("window_paints_per_transfer", Median(paints), "%.0f");
        std::printf("# minimal window with the toolkit's defaults (OpenGL probe), first paint ms / peak MiB: %s / %s\n",
                    Joined(defaultsPaint).c_str(), Joined(defaultsRss).c_str());
        Context("minimal_window_defaults_first_paint_ms", Median(defaultsPaint), "%.1f");
        Context("minimal_window_defaults_peak_rss_mib", Median(defaultsRss), "%.1f");
        if (uiCpu.empty()) {
            std::printf("# ui_cpu_ms_per_transfer: not measured (the transfer ended before it was seen)\n");
        } else {
            Context("ui_cpu_ms_per_transfer", Median(uiCpu), "%.1f");
        }
    }
#else
    std::printf("# no window toolkit in this build: the window figures are not measured\n");
#endif
    std::fflush(stdout);

    if (!serverFigures(work)) return giveUp("stub-server could not be measured");
    std::error_code ignored;
    fs::remove_all(work, ignored);
    return 0;
}
