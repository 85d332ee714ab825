// Shared pieces of the transfer tests: scratch folders, generated payloads, the
// test certificates (made once per process), the posted progress messages and one run of the
// installer-download profile.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "common/notifications.h"
#include "fixture_server/fixture_server.h"
#include "platform/platform.h"
#include "platform/posted_queue.h"
#include "support/scratch_folder.h"
#include "transfer/http_client.h"

namespace transfer_test {

namespace fs = std::filesystem;

using test_support::ScratchFolder;

// Deterministic bytes of every value, different for each seed.
inline std::string Payload(size_t size, uint32_t seed = 1) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(generator() & 0xFF);
    return bytes;
}

inline std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Certificates shared by every test of the process; made on first use.
inline const fixture::TestCertificates& Certificates() {
    static ScratchFolder* folder = new ScratchFolder;  // lives until the process ends
    static fixture::TestCertificates certificates = [] {
        fixture::TestCertificates made;
        std::string error;
        if (!fixture::MakeTestCertificates(folder->str(), made, &error)) ADD_FAILURE() << error;
        return made;
    }();
    return certificates;
}

// A stand-in for the main window: any non-null pointer the test recognises.
inline platform::Window TestWindow() {
    static int marker = 0;
    return &marker;
}

// Takes every message posted so far; returns the per-cent values of UWM_PROGRESS for `window`.
inline std::vector<int> TakeProgress(platform::Window window) {
    std::vector<int> values;
    platform::PostedMessage message;
    while (platform::TakePosted(message, 0)) {
        if (message.window == window && message.message == UWM_PROGRESS) values.push_back(static_cast<int>(message.lParam));
    }
    return values;
}

inline std::string Url(int port, const std::string& path, bool tls = false) {
    return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port) + path;
}

struct ProfileOutcome {
    int result = -1;
    std::string body;
    std::string debugText;
    std::vector<int> progress;
};

// Runs the installer-download profile into an anonymous file; `before` may set options first.
// The progress it posts to TestWindow() is in the outcome.
inline ProfileOutcome RunDownloadProfile(const std::string& url, uint8_t trustAnchorOnly,
                                  const std::function<void(CURL*)>& before = nullptr) {
    ProfileOutcome outcome;
    TakeProgress(TestWindow());
    std::FILE* file = std::tmpfile();
    CURL* curl = curl_easy_init();
    if (before) before(curl);
    ProgressData progress;
    progress.window = TestWindow();
    EXPECT_EQ(CURLE_OK, SetInstallerDownloadOptions(curl, url, 0, file, trustAnchorOnly, &progress, &outcome.debugText));
    outcome.result = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    std::rewind(file);
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) outcome.body.append(buffer, n);
    std::fclose(file);
    outcome.progress = TakeProgress(TestWindow());
    return outcome;
}

}  // namespace transfer_test
