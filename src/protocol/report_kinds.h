// The seven event report kinds: their names, the query keys each one carries in order, and the
// notification code behind each. The query builders and the endpoint server's reader share it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace report_key {
constexpr char kAction[] = "action";
constexpr char kActionValue[] = "downloadapp";
constexpr char kResult[] = "res";
constexpr char kReason[] = "reason";
constexpr char kErrorId[] = "errid";
constexpr char kSessionId[] = "sessionid";
constexpr char kUrl[] = "url";
constexpr char kErrorMessage[] = "errmsg";
constexpr char kVersion[] = "v";
}  // namespace report_key

enum class ReportKind { UrlError, JsonError, DownloadError, Md5Error, InstallError, Success, SuccessLocal };

enum class ErrorMessageForm {
    None,    // no errmsg
    Base64,  // the transfer's error text, Base64-encoded
    Plain,   // the detail text as it is
};

struct ReportKindInfo {
    ReportKind kind;
    const char* name;    // the kind's name: the reason of a failure, the result of a success
    const char* result;  // value of res
    const char* reason;  // value of reason; nullptr for the successes
    uint32_t code;       // notification number behind the report
    bool hasErrorId;
    ErrorMessageForm errorMessage;
};

constexpr size_t kReportKindCount = 7;
// In the order of ReportKind.
extern const ReportKindInfo kReportKinds[kReportKindCount];

const ReportKindInfo& ReportKindInfoOf(ReportKind kind);
// The kind whose result and reason these are (reason ignored for the successes); nullptr when none.
const ReportKindInfo* FindReportKind(const char* result, size_t resultLength, const char* reason, size_t reasonLength);
