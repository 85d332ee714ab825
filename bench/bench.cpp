// stub-bench: one run measures the installer download against the curl command line,
// the file digest against md5sum, the progress messages of a transfer and the peak memory,
// and prints them as "name: value" lines. It reports; it never fails on a measurement.
//
//   stub-bench [--size-mib N]     (default 256; the file is N MiB plus a few bytes)
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "controller/notifications.h"
#include "fixture_server/fixture_server.h"
#include "installer/md5.h"
#include "platform/platform.h"
#include "transfer/installer_download.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Writes `size` pseudo-random bytes in pieces, so the generator's memory stays small.
bool GenerateFile(const fs::path& path, uint64_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    std::mt19937_64 generator(2024);
    std::vector<uint64_t> piece(1 << 17);
    uint64_t left = size;
    while (left > 0) {
        for (uint64_t& word : piece) word = generator();
        size_t bytes = static_cast<size_t>(std::min<uint64_t>(left, piece.size() * sizeof(uint64_t)));
        if (std::fwrite(piece.data(), 1, bytes, file) != bytes) {
            std::fclose(file);
            return false;
        }
        left -= bytes;
    }
    return std::fclose(file) == 0;
}

// Runs a shell command and returns its wall time; negative when it failed.
double TimeCommand(const std::string& command) {
    auto start = Clock::now();
    int status = std::system(command.c_str());
    double elapsed = Seconds(start);
    return status == 0 ? elapsed : -1.0;
}

std::string CommandOutput(const std::string& command) {
    std::string out;
    if (std::FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

double PeakRssMib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t sizeMib = 256;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--size-mib" && i + 1 < argc) {
            sizeMib = std::strtoull(argv[++i], nullptr, 10);
        } else {
            std::fprintf(stderr, "usage: stub-bench [--size-mib N]\n");
            return 2;
        }
    }
    const uint64_t size = sizeMib * 1024 * 1024 + 4099;

    std::random_device seed;
    const fs::path work = fs::temp_directory_path() / ("stub-bench-" + std::to_string(seed()));
    fs::create_directories(work / "Downloads");
    setenv("HOME", work.c_str(), 1);  // the installer lands in work/Downloads
    const fs::path source = work / "source.bin";
    if (!GenerateFile(source, size)) {
        std::fprintf(stderr, "stub-bench: cannot write %s\n", source.c_str());
        fs::remove_all(work);
        return 1;
    }
    const double rssBefore = PeakRssMib();

    fixture::Server server;
    const int port = server.ListenHttp();
    server.AddRoute(fixture::Route::File("/setup.exe", source.string()));
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/setup.exe";

    // Best of two for each side, alternating, so neither gains from a warmer cache alone.
    int window = 0;
    double ours = 1e9, theirs = 1e9;
    size_t posts = 0;
    std::string installer;
    int failures = 0;
    for (int round = 0; round < 2; ++round) {
        fs::remove(work / "Downloads" / "Pelkyn_Setup.exe");
        UrlEntry entry;
        entry.url = url;
        std::string finalPath, errorText;
        int32_t renameError = 0;
        auto start = Clock::now();
        int result = DownloadInstaller(entry, &window, 0, finalPath, renameError, errorText);
        ours = std::min(ours, Seconds(start));
        if (result != 0 || finalPath.empty()) {
            std::fprintf(stderr, "stub-bench: download failed (%d): %s\n", result, errorText.c_str());
            ++failures;
        }
        installer = finalPath;
        size_t count = 0;
        platform::PostedMessage message;
        while (platform::TakePosted(message, 0)) {
            if (message.message == UWM_PROGRESS) ++count;
        }
        posts = count;

        const fs::path copy = work / "curl.bin";
        double t = TimeCommand("curl -s -o '" + copy.string() + "' '" + url + "'");
        if (t < 0) {
            std::fprintf(stderr, "stub-bench: the curl command failed\n");
            ++failures;
        } else {
            theirs = std::min(theirs, t);
        }
        fs::remove(copy);
    }
    const double downloadRss = PeakRssMib();
    server.Stop();

    // Digest: ours against md5sum on the same file, best of two each.
    double md5Ours = 1e9, md5Theirs = 1e9;
    std::string digest, reference;
    for (int round = 0; round < 2; ++round) {
        auto start = Clock::now();
        digest = FileMd5Hex(installer);
        md5Ours = std::min(md5Ours, Seconds(start));
        start = Clock::now();
        reference = CommandOutput("md5sum '" + installer + "'").substr(0, 32);
        md5Theirs = std::min(md5Theirs, Seconds(start));
    }
    if (digest != reference) {
        std::fprintf(stderr, "stub-bench: digest %s differs from md5sum's %s\n", digest.c_str(), reference.c_str());
        ++failures;
    }
    if (fs::file_size(installer) != size) {
        std::fprintf(stderr, "stub-bench: the installer has %ju bytes, not %ju\n",
                     static_cast<uintmax_t>(fs::file_size(installer)), static_cast<uintmax_t>(size));
        ++failures;
    }

    const double mib = static_cast<double>(size) / (1024.0 * 1024.0);
    std::printf("file_mib: %.1f\n", mib);
    std::printf("download_seconds: %.3f\n", ours);
    std::printf("curl_seconds: %.3f\n", theirs);
    std::printf("download_time_vs_curl: %.3f\n", ours / theirs);
    std::printf("md5_mib_per_second: %.1f\n", mib / md5Ours);
    std::printf("md5sum_mib_per_second: %.1f\n", mib / md5Theirs);
    std::printf("md5_throughput_vs_md5sum: %.3f\n", md5Theirs / md5Ours);
    std::printf("progress_posts_per_transfer: %zu\n", posts);
    std::printf("download_peak_rss_mib: %.1f\n", downloadRss);
    std::printf("peak_rss_before_download_mib: %.1f\n", rssBefore);
    std::fflush(stdout);
    fs::remove_all(work);
    return failures == 0 ? 0 : 1;
}
