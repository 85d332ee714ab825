// The table of report kinds.
#include "protocol/report_kinds.h"

#include <cstring>

#include "common/notifications.h"

// Lookups run both ways over this one table: from a kind to its row by position, and from a
// report's result and reason texts back to a row by search. A row's position must therefore equal
// its enum value; a row out of place would give a kind another's names and code.
const ReportKindInfo kReportKinds[kReportKindCount] = {
    {ReportKind::UrlError, "urlerror", "failed", "urlerror", UWM_URL_ERROR, true, ErrorMessageForm::Base64},
    {ReportKind::JsonError, "jsonerror", "failed", "jsonerror", UWM_CONFIG_ERROR, false, ErrorMessageForm::None},
    // A download error follows a configuration error on the last endpoint, with its code.
    {ReportKind::DownloadError, "downloaderror", "failed", "downloaderror", UWM_CONFIG_ERROR, false,
     ErrorMessageForm::None},
    {ReportKind::Md5Error, "md5error", "failed", "md5error", UWM_VERIFY_ERROR, true, ErrorMessageForm::Plain},
    {ReportKind::InstallError, "installerror", "failed", "installerror", UWM_INSTALL_ERROR, false,
     ErrorMessageForm::None},
    {ReportKind::Success, "success", "success", nullptr, UWM_DOWNLOAD_SUCCESS, false, ErrorMessageForm::None},
    {ReportKind::SuccessLocal, "successlocal", "successlocal", nullptr, UWM_LOCAL_SUCCESS, false,
     ErrorMessageForm::None},
};

const ReportKindInfo& ReportKindInfoOf(ReportKind kind) { return kReportKinds[static_cast<size_t>(kind)]; }

namespace {
// `text` needs no terminator. Comparing lengths first keeps memcmp inside both strings and stops
// "success" from matching "successlocal".
bool Equals(const char* text, size_t length, const char* name) {
    return std::strlen(name) == length && std::memcmp(text, name, length) == 0;
}
}  // namespace

const ReportKindInfo* FindReportKind(const char* result, size_t resultLength, const char* reason, size_t reasonLength) {
    for (const ReportKindInfo& info : kReportKinds) {
        if (!Equals(result, resultLength, info.result)) continue;
        // Five rows share "failed", so the reason decides: "failed" with "md5error" passes over
        // three rows and returns the fourth. The null test comes first because Equals calls strlen
        // on the name.
        if (info.reason == nullptr || Equals(reason, reasonLength, info.reason)) return &info;
    }
    return nullptr;
}
