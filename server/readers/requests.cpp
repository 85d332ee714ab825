// Readers of the configuration request and of the event reports.
#include "readers/requests.h"

#include <cctype>
#include <cstdint>
#include <vector>

#include "http/query.h"
#include "protocol/answer_members.h"
#include "protocol/base64.h"
#include "readers/redact.h"

namespace readers {

using http::Find;
using http::ParseQuery;
using http::QueryPair;

namespace {

bool AllOf(const std::string& text, int (*test)(int)) {
    for (const char c : text)
        if (!test(static_cast<unsigned char>(c))) return false;
    return true;
}

int IsLowerOrDigit(int c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
int IsDigit(int c) { return c >= '0' && c <= '9'; }

bool ReadLabel(const std::vector<QueryPair>& pairs, const char* key, int (*alphabet)(int), std::string& out,
               std::string& why) {
    const std::string* value = Find(pairs, key);
    if (value == nullptr || value->empty()) {
        why = std::string("no ") + key;
        return false;
    }
    if (value->size() > kMaxLabel || !AllOf(*value, alphabet)) {
        why = std::string("bad ") + key;
        return false;
    }
    out = *value;
    return true;
}

// Signed 32-bit decimal, as the stub writes its error codes.
bool ReadErrorId(const std::string& text, int64_t& value) {
    size_t i = 0;
    bool negative = false;
    if (!text.empty() && text[0] == '-') {
        negative = true;
        i = 1;
    }
    if (i >= text.size() || text.size() - i > 10) return false;
    int64_t number = 0;
    for (; i < text.size(); ++i) {
        if (!IsDigit(static_cast<unsigned char>(text[i]))) return false;
        number = number * 10 + (text[i] - '0');
    }
    if (negative) number = -number;
    if (number < INT32_MIN || number > INT32_MAX) return false;
    value = number;
    return true;
}

}  // namespace

bool ReadConfigRequest(const std::string& rawQuery, ConfigRequest& request, std::string& why) {
    std::vector<QueryPair> pairs;
    if (!ParseQuery(rawQuery, pairs)) {
        why = "bad query encoding";
        return false;
    }
    ConfigRequest read;
    if (!ReadLabel(pairs, request_key::kOsLabel, IsLowerOrDigit, read.osLabel, why)) return false;
    if (!ReadLabel(pairs, request_key::kBitness, IsDigit, read.bitness, why)) return false;
    if (const std::string* number = Find(pairs, request_key::kProcessNumber)) {
        if (number->size() > 10 || !AllOf(*number, IsDigit)) {
            why = "bad d";
            return false;
        }
        read.processNumber = *number;
    }
    request = std::move(read);
    return true;
}

bool IsReportQuery(const std::string& rawQuery) {
    std::vector<QueryPair> pairs;
    if (!ParseQuery(rawQuery, pairs)) {
        // Still a report when its action says so; it is read (and refused) as one.
        return rawQuery.rfind(std::string(report_key::kAction) + "=", 0) == 0 ||
               rawQuery.find(std::string("&") + report_key::kAction + "=") != std::string::npos;
    }
    return Find(pairs, report_key::kAction) != nullptr;
}

bool ReadReport(const std::string& rawQuery, Report& report, std::string& why) {
    std::vector<QueryPair> pairs;
    if (!ParseQuery(rawQuery, pairs)) {
        why = "bad query encoding";
        return false;
    }
    const std::string* action = Find(pairs, report_key::kAction);
    if (action == nullptr || *action != report_key::kActionValue) {
        why = "unknown action";
        return false;
    }
    const std::string* result = Find(pairs, report_key::kResult);
    const std::string* reason = Find(pairs, report_key::kReason);
    if (result == nullptr) {
        why = "no res";
        return false;
    }
    const std::string noReason;
    const ReportKindInfo* kind = FindReportKind(result->data(), result->size(), (reason ? reason : &noReason)->data(),
                                                (reason ? reason : &noReason)->size());
    if (kind == nullptr) {
        why = "unknown kind";
        return false;
    }
    Report read;
    read.kind = kind;
    const std::string* sessionId = Find(pairs, report_key::kSessionId);
    const std::string* url = Find(pairs, report_key::kUrl);
    if (sessionId == nullptr || url == nullptr) {
        why = "no sessionid or url";
        return false;
    }
    if (sessionId->size() > kMaxSessionId || url->size() > kMaxUrl) {
        why = "value too long";
        return false;
    }
    read.sessionId = CleanText(*sessionId);
    read.url = CleanText(*url);
    if (kind->hasErrorId) {
        const std::string* errorId = Find(pairs, report_key::kErrorId);
        if (errorId == nullptr || !ReadErrorId(*errorId, read.errorId)) {
            why = "bad errid";
            return false;
        }
        read.hasErrorId = true;
    }
    if (kind->errorMessage != ErrorMessageForm::None) {
        const std::string* message = Find(pairs, report_key::kErrorMessage);
        if (message == nullptr) {
            why = "no errmsg";
            return false;
        }
        std::string text = *message;
        if (kind->errorMessage == ErrorMessageForm::Base64 && !DecodeBase64(*message, text)) {
            why = "bad Base64 in errmsg";
            return false;
        }
        if (text.size() > kMaxDetail) {
            why = "value too long";
            return false;
        }
        read.detail = RedactUserFolders(CleanText(text));
    }
    report = std::move(read);
    return true;
}

}  // namespace readers
