// libFuzzer target: any query given to the endpoint server's readers (report and configuration
// request) gives a result, never a crash; what a report keeps is clean UTF-8 without a user's
// folder name, within its bounds, of a known kind.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "readers/redact.h"
#include "readers/requests.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string query(reinterpret_cast<const char*>(data), size);
    readers::Report report;
    std::string why;
    const bool isReport = readers::IsReportQuery(query);
    if (readers::ReadReport(query, report, why)) {
        if (!isReport || report.kind == nullptr) __builtin_trap();
        for (const std::string* text : {&report.sessionId, &report.url, &report.detail}) {
            if (readers::CleanText(*text) != *text) __builtin_trap();  // already clean
            if (std::memchr(text->data(), 0, text->size()) != nullptr) __builtin_trap();
        }
        if (readers::RedactUserFolders(report.detail) != report.detail) __builtin_trap();  // nothing left to take out
        if (report.sessionId.size() > 3 * readers::kMaxSessionId || report.url.size() > 3 * readers::kMaxUrl) __builtin_trap();
        if (!report.kind->hasErrorId && report.hasErrorId) __builtin_trap();
        if (report.errorId < INT32_MIN || report.errorId > INT32_MAX) __builtin_trap();
    } else if (why.empty()) {
        __builtin_trap();
    }
    readers::ConfigRequest config;
    if (readers::ReadConfigRequest(query, config, why)) {
        if (config.osLabel.empty() || config.osLabel.size() > readers::kMaxLabel) __builtin_trap();
        if (config.osLabel.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789") != std::string::npos)
            __builtin_trap();
    }
    return 0;
}
