// The dashboard's pages: server-rendered HTML with an inline SVG chart, no script and nothing
// loaded from elsewhere.
#pragma once

#include <cstdint>
#include <string>

#include <vector>

#include "steering/steering.h"
#include "store/store.h"

namespace dashboard {

// The period the page shows: `days` whole UTC days up to and including today's.
struct PagePeriod {
    int days = 7;
    int64_t firstDay = 0;  // days since 1970-01-01
    store::Period Range() const { return store::Period{firstDay * 86400000, (firstDay + days) * 86400000}; }
};

PagePeriod PeriodEndingToday(int days, int64_t nowMs);

// What the page shows beside the counts: the releases file in force and what the servers
// agreed on (rollouts and their halts, mirrors and their checks).
struct PageContext {
    std::string releasesPath;
    std::string releasesEvent;  // the last load, reload or refusal
    int64_t releasesEventMs = 0;
    std::vector<steering::RolloutView> rollouts;
    std::vector<steering::MirrorView> mirrors;
};

std::string RenderDashboard(const store::Summary& summary, const PagePeriod& period,
                            const PageContext& context = PageContext());
std::string RenderSignIn(bool refused);

// The reports as CSV (RFC 4180): one header line, then a row each; fields quoted where needed,
// and a field that a spreadsheet would read as a formula is prefixed with an apostrophe.
std::string ReportsAsCsv(const std::vector<store::StoredReport>& rows);
// The runs likewise: id, start, last session, sessions, labels, release, rollout and side, outcome.
std::string RunsAsCsv(const std::vector<store::RunRow>& rows);

// The day as YYYY-MM-DD.
std::string DayText(int64_t day);

}  // namespace dashboard
