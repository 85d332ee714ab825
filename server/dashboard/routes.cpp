// The dashboard's sign-in, cookie and page.
#include "dashboard/routes.h"

#include <vector>

#include "dashboard/page.h"
#include "http/query.h"
#include "http/responses.h"
#include "log/log_line.h"

namespace dashboard {

namespace {

// A form body: '+' is a space there, unlike in the stub's queries.
std::string FormValue(const std::string& body, const char* key) {
    std::string spaced;
    for (const char c : body) spaced += c == '+' ? std::string("%20") : std::string(1, c);
    std::vector<http::QueryPair> pairs;
    if (!http::ParseQuery(spaced, pairs)) return std::string();
    const std::string* value = http::Find(pairs, key);
    return value ? *value : std::string();
}

// A CSV table as a download named after its rows' kind and days, saying when rows were left out.
http::Response CsvDownload(const std::string& csv, const std::string& kind, const PagePeriod& period, size_t rows,
                           bool truncated, const std::string& note) {
    http::Response response = http::Plain(200, csv);
    response.contentType = "text/csv; charset=utf-8";
    response.headers.emplace_back("Content-Disposition", "attachment; filename=\"" + kind + "-" +
                                                             DayText(period.firstDay) + "-" +
                                                             DayText(period.firstDay + period.days - 1) + ".csv\"");
    if (truncated) response.headers.emplace_back("X-Rows-Truncated", std::to_string(Routes::kMaxCsvRows));
    response.note = note + " " + std::to_string(rows) + " rows";
    return response;
}

}  // namespace

Routes::Routes(const Access& access, store::Store& store, http::Metrics& metrics, http::RateLimiter& limiter)
    : m_access(access), m_store(store), m_metrics(metrics), m_limiter(limiter) {}

http::Response Routes::ReportsCsv(const PagePeriod& period) {
    std::vector<store::StoredReport> rows;
    std::string error;
    if (!m_store.Reports(period.Range(), kMaxCsvRows + 1, rows, error)) {
        LogLine("dashboard: the reports could not be read: " + error);
        return http::Plain(503, "Service Unavailable\n", "dashboard reports not read");
    }
    const bool truncated = rows.size() > kMaxCsvRows;
    if (truncated) rows.resize(kMaxCsvRows);
    return CsvDownload(ReportsAsCsv(rows), "reports", period, rows.size(), truncated, "dashboard csv");
}

http::Response Routes::RunsCsv(const PagePeriod& period) {
    std::vector<store::RunRow> rows;
    std::string error;
    if (!m_store.Runs(period.Range(), kMaxCsvRows + 1, rows, error)) {
        LogLine("dashboard: the runs could not be read: " + error);
        return http::Plain(503, "Service Unavailable\n", "dashboard runs not read");
    }
    const bool truncated = rows.size() > kMaxCsvRows;
    if (truncated) rows.resize(kMaxCsvRows);
    return CsvDownload(RunsAsCsv(rows), "runs", period, rows.size(), truncated, "dashboard runs csv");
}

bool Routes::Serves(const std::string& path) { return path == "/dashboard" || path.rfind("/dashboard/", 0) == 0; }

http::Response Routes::Handle(const http::Request& request) {
    using http::HtmlPage;
    using http::Plain;
    if (!m_access.Enabled()) {
        m_metrics.Refuse(http::Refusal::NotFound);
        return Plain(404, "Not Found\n", "not found");
    }
    const int64_t now = NowMs();
    if (request.path == "/dashboard/login" && request.method == "POST") {
        // Guesses cost a token from the address's budget like any request.
        if (!m_limiter.Allow(request.peer, SteadyMs())) {
            m_metrics.Refuse(http::Refusal::RateLimited);
            return Plain(429, "Too Many Requests\n", "rate limited");
        }
        if (!m_access.TokenMatches(FormValue(request.body, "token"))) {
            http::Response refused = HtmlPage(401, RenderSignIn(true));
            refused.note = "dashboard sign-in refused";
            return refused;
        }
        http::Response signedIn = HtmlPage(303, "");
        signedIn.headers.emplace_back("Location", "/dashboard");
        signedIn.headers.emplace_back("Set-Cookie", m_access.MakeCookie(now / 1000, request.tls));
        signedIn.note = "dashboard sign-in";
        return signedIn;
    }
    const bool csv = request.path == "/dashboard/reports.csv", runsCsv = request.path == "/dashboard/runs.csv";
    if ((request.path != "/dashboard" && !csv && !runsCsv) || request.method == "POST") {
        m_metrics.Refuse(http::Refusal::NotFound);
        return Plain(404, "Not Found\n", "not found");
    }
    if (!m_access.Authorized(request, now / 1000)) {
        http::Response refused = HtmlPage(401, RenderSignIn(false));
        refused.headers.emplace_back("WWW-Authenticate", "Bearer realm=\"dashboard\"");
        refused.note = "dashboard without token";
        return refused;
    }
    int days = 7;
    std::vector<http::QueryPair> pairs;
    if (http::ParseQuery(request.query, pairs)) {
        const std::string* text = http::Find(pairs, "days");
        if (text != nullptr && !text->empty() && text->size() <= 3 &&
            text->find_first_not_of("0123456789") == std::string::npos)
            days = std::stoi(*text);
    }
    const PagePeriod period = PeriodEndingToday(days, now);
    if (csv) return ReportsCsv(period);
    if (runsCsv) return RunsCsv(period);
    store::Summary summary;
    std::string error;
    if (!m_store.Summarize(period.Range(), summary, error)) {
        LogLine("dashboard: the counts could not be read: " + error);
        return Plain(503, "Service Unavailable\n", "dashboard counts not read");
    }
    http::Response page = HtmlPage(200, RenderDashboard(summary, period, m_context ? m_context() : PageContext()));
    page.note = "dashboard " + std::to_string(period.days) + " days";
    return page;
}

}  // namespace dashboard
