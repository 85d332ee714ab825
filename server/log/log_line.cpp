// The log line and its clock.
#include "log/log_line.h"

#include <chrono>
#include <cstdio>
#include <ctime>

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void LogLine(const std::string& text) {
    const int64_t now = NowMs();
    const std::time_t seconds = static_cast<std::time_t>(now / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
    // One call per line, so lines from several threads do not mix.
    std::fprintf(stderr, "%s.%03dZ %s\n", stamp, static_cast<int>(now % 1000), text.c_str());
}
