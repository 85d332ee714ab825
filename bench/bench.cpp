// stub-bench: one run measures the installer download against the curl command line,
// the file digest against md5sum, the progress messages of a transfer and the peak memory
// of a download, and prints each figure as a "name: value" line (context lines start with
// "# "). It reports; it never fails on a measurement, only when it cannot measure.
//
//   stub-bench [--size-mib N] [--runs N]    (defaults 256 and 3; the file is N MiB plus 4099 bytes)
//
// The download runs in a child process (this program again, with --download-child) that does
// nothing else, so its peak resident memory is the download's and not the server's or the
// generator's; the fixture server stays in this process.
#include <sys/wait.h>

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
#include "fixture_server/fixture_server.h"
#include "installer/md5.h"
#include "platform/platform.h"
#include "transfer/installer_download.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kDownloadTarget = 1.05;   // at most this multiple of curl's time
constexpr double kDigestTarget = 0.9;      // at least this share of md5sum's throughput
constexpr size_t kPostsTarget = 101;       // at most this many progress messages
constexpr double kMemoryTarget = 16.0;     // MiB, below this whatever the file size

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

// Peak resident set of this process in KiB (VmHWM), -1 when unknown.
long PeakResidentKib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

// ---- child: one download and nothing else ---------------------------------------------

struct ChildDownload {
    UrlEntry entry;
    std::string finalPath;
    int32_t renameError = 0;
    std::string errorText;
    int result = -1;
    double seconds = 0;
    std::atomic<bool> done{false};
};

// The download runs on a thread of its own, as the worker does, while this thread takes the
// posted messages as the window's thread would. Prints one line that the parent reads.
int RunDownloadChild(const std::string& url) {
    ChildDownload run;
    run.entry.url = url;
    int window = 0;  // any non-null handle: messages land in the process queue
    std::thread worker([&run, &window] {
        const auto start = Clock::now();
        run.result = DownloadInstaller(run.entry, &window, 0, run.finalPath, run.renameError, run.errorText);
        run.seconds = Seconds(start);
        run.done = true;
    });
    size_t posts = 0;
    platform::PostedMessage message;
    for (;;) {
        const bool finished = run.done;  // read before draining, so no message is left behind
        while (platform::TakePosted(message, finished ? 0 : 5)) {
            if (message.message == UWM_PROGRESS) ++posts;
        }
        if (finished) break;
    }
    worker.join();
    std::printf("result=%d seconds=%.6f posts=%zu hwm_kib=%ld path=%s\n", run.result, run.seconds, posts,
                PeakResidentKib(), run.finalPath.c_str());
    if (run.result != 0) std::printf("%s", run.errorText.c_str());
    return run.result == 0 && !run.finalPath.empty() ? 0 : 1;
}

struct DownloadRun {
    bool ok = false;
    double seconds = 0;
    size_t posts = 0;
    double peakMib = 0;
    std::string path;
};

DownloadRun ParseChild(const std::string& output) {
    DownloadRun run;
    int result = -1;
    unsigned long posts = 0;
    long hwm = -1;
    char path[4096] = {};
    if (std::sscanf(output.c_str(), "result=%d seconds=%lf posts=%lu hwm_kib=%ld path=%4095s", &result,
                    &run.seconds, &posts, &hwm, path) >= 4) {
        run.ok = result == 0 && path[0] != '\0';
        run.posts = posts;
        run.peakMib = static_cast<double>(hwm) / 1024.0;
        run.path = path;
    }
    return run;
}

const char* Verdict(bool met) { return met ? "met" : "MISSED"; }

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--download-child") == 0) return RunDownloadChild(argv[2]);

    uint64_t sizeMib = 256;
    int runs = 3;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--size-mib" && i + 1 < argc) {
            sizeMib = std::strtoull(argv[++i], nullptr, 10);
        } else if (arg == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: stub-bench [--size-mib N] [--runs N]\n");
            return 2;
        }
    }
    for (const char* tool : {"curl", "md5sum"}) {
        if (!HaveCommand(tool)) {
            std::fprintf(stderr, "stub-bench: the %s command is missing\n", tool);
            return 1;
        }
    }
    const uint64_t size = sizeMib * 1024 * 1024 + 4099;  // not a multiple of any buffer size
    const fs::path self = fs::read_symlink("/proc/self/exe");

    std::random_device seed;
    const fs::path work = fs::temp_directory_path() / ("stub-bench-" + std::to_string(seed()));
    const fs::path downloads = work / "Downloads";
    fs::create_directories(downloads);
    setenv("HOME", work.c_str(), 1);  // the child's installer lands in work/Downloads
    const fs::path source = work / "source.bin";
    auto giveUp = [&work](const std::string& why) {
        std::fprintf(stderr, "stub-bench: %s\n", why.c_str());
        std::error_code ignored;
        fs::remove_all(work, ignored);
        return 1;
    };
    if (!GenerateFile(source, size)) return giveUp("cannot write " + source.string());
    WarmFile(source);

    fixture::Server server;
    const int port = server.ListenHttp();
    if (port < 0) return giveUp("the fixture server cannot listen on 127.0.0.1");
    server.AddRoute(fixture::Route::File("/setup.exe", source.string()));
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/setup.exe";

    // Alternating runs, so that neither side gains from a warmer cache or a quieter moment alone.
    std::vector<double> ours, theirs, curlTransfer;
    size_t posts = 0;
    double peakMib = 0;
    std::string installer;
    const fs::path curlCopy = work / "curl.bin";
    const std::string childCommand = Quoted(self.string()) + " --download-child " + Quoted(url) + " 2>/dev/null";
    const std::string curlCommand =
        "curl -s -o " + Quoted(curlCopy.string()) + " -w '%{time_total}' " + Quoted(url);
    auto runOurs = [&]() {
        // Nothing of an earlier round may be left: a temporary file would turn the next into a resume.
        for (const fs::directory_entry& entry : fs::directory_iterator(downloads)) fs::remove(entry.path());
        std::string output;
        RunCommand(childCommand, output);
        const DownloadRun run = ParseChild(output);
        if (!run.ok) {
            std::fprintf(stderr, "stub-bench: the installer download failed: %s\n", output.c_str());
            return false;
        }
        ours.push_back(run.seconds);
        posts = std::max(posts, run.posts);
        peakMib = std::max(peakMib, run.peakMib);
        installer = run.path;
        return true;
    };
    auto runCurl = [&]() {
        fs::remove(curlCopy);
        std::string output;
        const auto start = Clock::now();
        const bool ok = RunCommand(curlCommand, output);
        const double elapsed = Seconds(start);
        if (!ok) {
            std::fprintf(stderr, "stub-bench: the curl command failed\n");
            return false;
        }
        theirs.push_back(elapsed);
        curlTransfer.push_back(std::strtod(output.c_str(), nullptr));
        return true;
    };
    for (int round = 0; round < runs; ++round) {
        // Who goes first alternates too: the second may meet the first one's writes still on their way to disk.
        const bool ok = round % 2 == 0 ? runOurs() && runCurl() : runCurl() && runOurs();
        if (!ok) return giveUp("a download did not complete");
    }
    server.Stop();
    std::error_code sizeError;
    if (fs::file_size(installer, sizeError) != size || fs::file_size(curlCopy, sizeError) != size) {
        return giveUp("a downloaded file does not have the served size");
    }
    std::string served;
    if (!RunCommand("md5sum " + Quoted(source.string()), served)) return giveUp("the md5sum command failed");
    fs::remove(curlCopy);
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
            if (!held.Open(installer)) return giveUp("the installer cannot be held");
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

    const double mib = static_cast<double>(size) / (1024.0 * 1024.0);
    const double download = Median(ours), curl = Median(theirs);
    const double md5Ours = Median(digestOurs), md5Theirs = Median(digestTheirs);
    const double downloadRatio = download / curl;
    const double digestRatio = md5Theirs / md5Ours;  // throughput is size over time

    char date[32];
    const std::time_t now = std::time(nullptr);
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M", std::localtime(&now));
    std::printf("# stub-bench %s, %u cores, file %.1f MiB, medians of %d alternating runs\n", date,
                std::thread::hardware_concurrency(), mib, runs);
    std::printf("# download seconds (DownloadInstaller): %s\n", Joined(ours).c_str());
    std::printf("# download seconds (curl command):      %s\n", Joined(theirs).c_str());
    std::printf("# transfer seconds (curl's own count):  %s\n", Joined(curlTransfer).c_str());
    std::printf("download_seconds: %.3f\n", download);
    std::printf("curl_seconds: %.3f\n", curl);
    std::printf("download_time_vs_curl: %.3f\n", downloadRatio);
    std::printf("# target download_time_vs_curl <= %.2f: %s\n", kDownloadTarget,
                Verdict(downloadRatio <= kDownloadTarget));
    std::printf("# digest seconds (FileMd5Hex): %s\n", Joined(digestOurs).c_str());
    std::printf("# digest seconds (md5sum):     %s\n", Joined(digestTheirs).c_str());
    std::printf("md5_mib_per_second: %.1f\n", mib / md5Ours);
    std::printf("md5sum_mib_per_second: %.1f\n", mib / md5Theirs);
    std::printf("md5_throughput_vs_md5sum: %.3f\n", digestRatio);
    std::printf("# target md5_throughput_vs_md5sum >= %.2f: %s\n", kDigestTarget, Verdict(digestRatio >= kDigestTarget));
    std::printf("progress_posts_per_transfer: %zu\n", posts);
    std::printf("# target progress_posts_per_transfer <= %zu: %s\n", kPostsTarget, Verdict(posts <= kPostsTarget));
    std::printf("download_peak_rss_mib: %.1f\n", peakMib);
    std::printf("# target download_peak_rss_mib < %.0f: %s\n", kMemoryTarget, Verdict(peakMib < kMemoryTarget));
    std::fflush(stdout);

    std::error_code ignored;
    fs::remove_all(work, ignored);
    return 0;
}
