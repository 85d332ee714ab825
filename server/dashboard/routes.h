// The dashboard's requests: the sign-in form and its cookie, and the page itself.
#pragma once

#include <functional>
#include <string>

#include "dashboard/access.h"
#include "dashboard/page.h"
#include "http/listener.h"
#include "http/metrics.h"
#include "http/rate_limit.h"
#include "store/store.h"

namespace dashboard {

class Routes {
public:
    // `access` not enabled: every dashboard path is 404. Sign-in attempts draw on `limiter`, the
    // same budget as the address's other requests.
    Routes(const Access& access, store::Store& store, http::Metrics& metrics, http::RateLimiter& limiter);

    // True for the paths this serves: /dashboard and what lies under it.
    static bool Serves(const std::string& path);
    http::Response Handle(const http::Request& request);
    // What the page shows beside the counts, asked for each page.
    void SetContext(std::function<PageContext()> context) { m_context = std::move(context); }

    // The CSV export holds at most this many reports (the oldest of the period first).
    static constexpr size_t kMaxCsvRows = 200000;

private:
    http::Response ReportsCsv(const PagePeriod& period);
    http::Response RunsCsv(const PagePeriod& period);

    const Access& m_access;
    store::Store& m_store;
    http::Metrics& m_metrics;
    http::RateLimiter& m_limiter;
    std::function<PageContext()> m_context;
};

}  // namespace dashboard
