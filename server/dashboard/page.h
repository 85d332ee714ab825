// The dashboard's pages: server-rendered HTML with an inline SVG chart, no script and nothing
// loaded from elsewhere.
#pragma once

#include <cstdint>
#include <string>

#include "store/store.h"

namespace dashboard {

// The period the page shows: `days` whole UTC days up to and including today's.
struct PagePeriod {
    int days = 7;
    int64_t firstDay = 0;  // days since 1970-01-01
    store::Period Range() const { return store::Period{firstDay * 86400000, (firstDay + days) * 86400000}; }
};

PagePeriod PeriodEndingToday(int days, int64_t nowMs);

std::string RenderDashboard(const store::Summary& summary, const PagePeriod& period);
std::string RenderSignIn(bool refused);

// The day as YYYY-MM-DD.
std::string DayText(int64_t day);

}  // namespace dashboard
