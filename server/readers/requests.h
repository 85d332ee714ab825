// The two requests the stub sends to a configuration endpoint, read from their query strings:
// the configuration request (p, x, d) and the downloadapp event report.
#pragma once

#include <cstdint>
#include <string>

#include "protocol/report_kinds.h"

namespace readers {

// Upper bounds of what is kept; a longer value makes the request unreadable.
constexpr size_t kMaxLabel = 32;
constexpr size_t kMaxSessionId = 128;
constexpr size_t kMaxUrl = 4096;
constexpr size_t kMaxDetail = 4096;

struct ConfigRequest {
    std::string osLabel;        // as sent: lower-case letters and digits
    std::string bitness;        // as sent: digits
    std::string processNumber;  // decimal digits, may be empty
};

// False (with `why`) for a query that is not a configuration request by this program's stub:
// bad percent-encoding, a key twice, p or x missing or outside their alphabets, d not decimal.
bool ReadConfigRequest(const std::string& rawQuery, ConfigRequest& request, std::string& why);

struct Report {
    const ReportKindInfo* kind = nullptr;
    bool hasErrorId = false;
    int64_t errorId = 0;
    std::string sessionId;
    std::string url;
    std::string detail;  // urlerror: the decoded error text; md5error: the detail; else empty
};

// True when the query asks for a report at all (action=downloadapp, in either encoding).
bool IsReportQuery(const std::string& rawQuery);

// Reads a report as the stub sends it (percent-encoded, or raw as older stubs send it). Text is
// cleaned to UTF-8 and user folder names are redacted. False (with `why`) when the report is
// not readable: bad encoding, unknown kind, a missing or ill-formed value, bad Base64.
bool ReadReport(const std::string& rawQuery, Report& report, std::string& why);

}  // namespace readers
