// Totals per UTC day (and per hour), kept as the rows are written, so the dashboard's cost is
// independent of the number of rows: one table of (day, what, a, b, c) -> count.
//
//   what      a         b                       c
//   sessions  OS label  bitness
//   kind      kind                                       reports by kind
//   failure   reason    errid ("" none)                  failed reports
//   host      host      "s" | "f"                        reports by the installer URL's host
//   platform  OS label  bitness                 "s"|"f"  reports by their session's labels ("" unknown)
//   runs      release   outcome (store::Outcome)         runs by the day they started
//   relkind   release   kind                             failed reports by their session's release
//   text      reason    the error text, digits as '#'    failed reports by text
//   cause     the user-side cause                        failed reports that are the user's side
//   hour      HH        sessions|s|f|runs
#pragma once

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "store/sql.h"

namespace store {

struct SessionInfo {
    std::string runId, osLabel, bitness, release;
};

class DayCounts {
public:
    void Add(int64_t atMs, const std::string& what, const std::string& a, const std::string& b = "",
             const std::string& c = "", int64_t n = 1);
    void AddToDay(int64_t day, const std::string& what, const std::string& a, const std::string& b = "",
                  const std::string& c = "", int64_t n = 1);
    void CountSessions(const std::vector<SessionRow>& sessions);
    void CountRunStarted(int64_t atMs, const std::string& release);
    // A run started at `startedMs` whose outcome rose from `from` to `to`.
    void CountRunRaised(int64_t startedMs, const std::string& release, int from, int to);
    // `info`: each report's session, when known.
    void CountReports(const std::vector<ReportRow>& reports, const std::map<std::string, SessionInfo>& info);
    // Adds the counts, in a fixed order so that concurrent writers never wait on each other in a circle.
    bool Write(SqlConnection& c, std::string& error) const;

private:
    std::map<std::tuple<int64_t, std::string, std::string, std::string, std::string>, int64_t> m_counts;
};

// The error text as it is counted: digits replaced, at most 120 characters.
std::string CountedText(const ReportRow& report);

}  // namespace store
