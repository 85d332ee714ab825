// Counting rows into the day totals.
#include "store/day_counts.h"

#include <algorithm>

#include "store/outcomes.h"

namespace store {

namespace {
constexpr int64_t kDayMs = 86400000, kHourMs = 3600000;

std::string Hour(int64_t atMs) {
    const int64_t hour = (atMs % kDayMs + kDayMs) % kDayMs / kHourMs;
    return std::string(1, static_cast<char>('0' + hour / 10)) + static_cast<char>('0' + hour % 10);
}

int64_t Day(int64_t atMs) { return atMs >= 0 ? atMs / kDayMs : (atMs - kDayMs + 1) / kDayMs; }
}  // namespace

std::string CountedText(const ReportRow& report) {
    if (report.kind == "md5error") {
        const char* cause = UserSideCause(report.kind, report.hasErrorId, report.errorId, report.detail);
        if (report.hasErrorId && report.errorId == 8002) return "no signature by a pinned key";
        if (cause != nullptr) return std::string("file ") + (std::string(cause) == "captive portal" ? "under 64 KiB" : "not named");
        return "full-size file, another digest";
    }
    std::string out;
    for (const char ch : report.detail) {
        if (out.size() >= 120) break;
        out += (ch >= '0' && ch <= '9') ? '#' : ch;
    }
    return out;
}

void DayCounts::AddToDay(int64_t day, const std::string& what, const std::string& a, const std::string& b,
                         const std::string& c, int64_t n) {
    m_counts[std::make_tuple(day, what, a, b, c)] += n;
}

void DayCounts::Add(int64_t atMs, const std::string& what, const std::string& a, const std::string& b,
                    const std::string& c, int64_t n) {
    AddToDay(Day(atMs), what, a, b, c, n);
}

void DayCounts::CountSessions(const std::vector<SessionRow>& sessions) {
    for (const SessionRow& s : sessions) {
        Add(s.answeredMs, "sessions", s.osLabel, s.bitness);
        Add(s.answeredMs, "hour", Hour(s.answeredMs), "sessions");
    }
}

void DayCounts::CountRunStarted(int64_t atMs, const std::string& release) {
    Add(atMs, "runs", release, "0");
    Add(atMs, "hour", Hour(atMs), "runs");
}

void DayCounts::CountRunRaised(int64_t startedMs, const std::string& release, int from, int to) {
    Add(startedMs, "runs", release, std::to_string(from), "", -1);
    Add(startedMs, "runs", release, std::to_string(to));
}

void DayCounts::CountReports(const std::vector<ReportRow>& reports, const std::map<std::string, SessionInfo>& info) {
    for (const ReportRow& r : reports) {
        const bool failed = r.result == "failed";
        const std::string sf = failed ? "f" : "s";
        const auto session = info.find(r.sessionId);
        const SessionInfo none;
        const SessionInfo& s = session != info.end() ? session->second : none;
        Add(r.receivedMs, "kind", r.kind);
        if (!r.urlHost.empty()) Add(r.receivedMs, "host", r.urlHost, sf);
        Add(r.receivedMs, "platform", s.osLabel, s.bitness, sf);
        Add(r.receivedMs, "hour", Hour(r.receivedMs), sf);
        if (!failed) continue;
        Add(r.receivedMs, "failure", r.reason, r.hasErrorId ? std::to_string(r.errorId) : "");
        if (!s.release.empty()) Add(r.receivedMs, "relkind", s.release, r.kind);
        if (r.kind == "urlerror" || r.kind == "md5error") Add(r.receivedMs, "text", r.reason, CountedText(r));
        if (const char* cause = UserSideCause(r.kind, r.hasErrorId, r.errorId, r.detail))
            Add(r.receivedMs, "cause", cause);
    }
}

bool DayCounts::Write(SqlConnection& c, std::string& error) const {
    constexpr size_t kRowsPerStatement = 100;
    std::vector<std::pair<std::tuple<int64_t, std::string, std::string, std::string, std::string>, int64_t>> list(
        m_counts.begin(), m_counts.end());
    for (size_t start = 0; start < list.size(); start += kRowsPerStatement) {
        std::string sql = "INSERT INTO day_counts (day, what, a, b, c, n) VALUES ";
        std::vector<Param> params;
        for (size_t i = start; i < std::min(list.size(), start + kRowsPerStatement); ++i) {
            if (i > start) sql += ",";
            const size_t n = params.size();
            sql += "($" + std::to_string(n + 1) + ",$" + std::to_string(n + 2) + ",$" + std::to_string(n + 3) + ",$" +
                   std::to_string(n + 4) + ",$" + std::to_string(n + 5) + ",$" + std::to_string(n + 6) + ")";
            params.push_back(Param::Int(std::get<0>(list[i].first)));
            params.push_back(Param::Text(std::get<1>(list[i].first)));
            params.push_back(Param::Text(std::get<2>(list[i].first)));
            params.push_back(Param::Text(std::get<3>(list[i].first)));
            params.push_back(Param::Text(std::get<4>(list[i].first)));
            params.push_back(Param::Int(list[i].second));
        }
        sql += " ON CONFLICT (day, what, a, b, c) DO UPDATE SET n = day_counts.n + excluded.n";
        if (!c.Exec(sql, params, nullptr, error)) return false;
    }
    return true;
}

}  // namespace store
