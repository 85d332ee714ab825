// The configuration endpoint's requests.
#include "endpoint.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "dashboard/page.h"
#include "http/query.h"
#include "http/requests.h"
#include "store/urls.h"

namespace {

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

http::Response Plain(int status, const std::string& body, const std::string& note = std::string()) {
    http::Response response;
    response.status = status;
    response.body = body;
    response.note = note;
    return response;
}

int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void LogLine(const std::string& text) {
    const int64_t now = NowMs();
    const std::time_t seconds = static_cast<std::time_t>(now / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
    // One call per line, so lines from several threads do not mix.
    std::fprintf(stderr, "%s.%03dZ %s\n", stamp, static_cast<int>(now % 1000), text.c_str());
}

Endpoint::Endpoint(releases::ReleasesFile& releases, store::Store& store, store::Writer& writer,
                   http::Metrics& metrics, const dashboard::Access& access, EndpointOptions options)
    : m_releases(releases), m_store(store), m_writer(writer), m_access(access), m_metrics(metrics), m_options(options),
      m_limiter(options.ratePerSecond, options.rateBurst) {}

http::Response Endpoint::Handle(const http::Request& request) {
    m_metrics.requests.fetch_add(1, std::memory_order_relaxed);
    if (request.path == "/metrics" && request.method != "POST") {
        http::Response response = Plain(200, m_metrics.Render());
        response.contentType = "text/plain; version=0.0.4; charset=utf-8";
        return response;
    }
    if (request.path == "/dashboard" || request.path.rfind("/dashboard/", 0) == 0) return Dashboard(request);
    if (request.path != "/client.php" && !EndsWith(request.path, "/client.php")) {
        m_metrics.Refuse(http::Refusal::NotFound);
        return Plain(404, "Not Found\n");
    }
    if (request.method == "POST") {
        m_metrics.Refuse(http::Refusal::Other);
        http::Response response = Plain(405, "Method Not Allowed\n");
        response.headers.emplace_back("Allow", "GET, HEAD");
        return response;
    }
    if (!m_limiter.Allow(request.peer, SteadyMs())) {
        m_metrics.Refuse(http::Refusal::RateLimited);
        http::Response response = Plain(429, "Too Many Requests\n", "rate limited");
        response.headers.emplace_back("Retry-After", "1");
        return response;
    }
    if (http::IsReportQuery(request.query)) return Report(request);
    return Answer(request);
}

http::Response Endpoint::Answer(const http::Request& request) {
    http::ConfigRequest config;
    std::string why;
    if (!http::ReadConfigRequest(request.query, config, why)) {
        m_metrics.Refuse(http::Refusal::Malformed);
        return Plain(400, "Bad Request\n", "refused: " + why);
    }
    const std::shared_ptr<const releases::Releases> current = m_releases.Current();
    const releases::Target& target = releases::SelectTarget(*current, config.osLabel, config.bitness);
    store::SessionRow session;
    session.sessionId = releases::NewSessionId();
    if (session.sessionId.empty()) return Plain(503, "Service Unavailable\n", "no random bits");
    session.answeredMs = NowMs();
    session.osLabel = config.osLabel;
    session.bitness = config.bitness;
    session.release = target.name;
    if (!config.processNumber.empty())
        session.runKey = config.processNumber + "/" + config.osLabel + "/" + config.bitness;
    http::Response response = Plain(200, releases::RenderAnswer(target, session.sessionId),
                                    "answer " + config.osLabel + "/" + config.bitness + " " + target.name);
    response.contentType = "application/json";
    if (!m_writer.Submit(std::move(session))) m_metrics.sessionsDropped.fetch_add(1, std::memory_order_relaxed);
    m_metrics.answers.fetch_add(1, std::memory_order_relaxed);
    return response;
}

http::Response Endpoint::Report(const http::Request& request) {
    http::Report report;
    std::string why;
    if (!http::ReadReport(request.query, report, why)) {
        m_metrics.Refuse(http::Refusal::UnreadableReport);
        return Plain(400, "Bad Request\n", "refused report: " + why);
    }
    store::ReportRow row;
    row.receivedMs = NowMs();
    row.sessionId = report.sessionId;
    row.kind = report.kind->name;
    row.result = report.kind->result;
    row.reason = report.kind->reason != nullptr ? report.kind->reason : "";
    row.hasErrorId = report.hasErrorId;
    row.errorId = report.errorId;
    row.url = report.url;
    row.urlHost = store::UrlHost(report.url);
    row.detail = report.detail;
    // The stub counts any answer as delivered, so none goes out before the row is committed:
    // without one its report goes on to the next endpoint.
    std::future<bool> stored = m_writer.Submit(std::move(row));
    bool ok = stored.valid() &&
              stored.wait_for(std::chrono::milliseconds(m_options.reportWaitMs)) == std::future_status::ready &&
              stored.get();
    if (!ok) {
        m_metrics.storeFailures.fetch_add(1, std::memory_order_relaxed);
        http::Response response;
        response.drop = true;
        response.note = std::string("report ") + report.kind->name + " not stored, closed unanswered";
        return response;
    }
    m_metrics.reports[static_cast<size_t>(report.kind->kind)].fetch_add(1, std::memory_order_relaxed);
    return Plain(200, "ok\n", std::string("report ") + report.kind->name);
}

namespace {

// The page may hold nothing but itself: no script, nothing from elsewhere, no frame around it.
http::Response Page(int status, std::string html) {
    http::Response response = Plain(status, std::move(html));
    response.contentType = "text/html; charset=utf-8";
    response.headers.emplace_back("Content-Security-Policy",
                                  "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; frame-ancestors 'none'");
    response.headers.emplace_back("X-Frame-Options", "DENY");
    response.headers.emplace_back("Referrer-Policy", "no-referrer");
    return response;
}

// A form body: '+' is a space there, unlike in the stub's queries.
std::string FormValue(const std::string& body, const char* key) {
    std::string spaced;
    for (const char c : body) spaced += c == '+' ? std::string("%20") : std::string(1, c);
    std::vector<http::QueryPair> pairs;
    if (!http::ParseQuery(spaced, pairs)) return std::string();
    const std::string* value = http::Find(pairs, key);
    return value ? *value : std::string();
}

}  // namespace

http::Response Endpoint::Dashboard(const http::Request& request) {
    if (!m_access.Enabled()) {
        m_metrics.Refuse(http::Refusal::NotFound);
        return Plain(404, "Not Found\n");
    }
    const int64_t now = NowMs();
    if (request.path == "/dashboard/login" && request.method == "POST") {
        // Guesses cost a token from the address's budget like any request.
        if (!m_limiter.Allow(request.peer, SteadyMs())) {
            m_metrics.Refuse(http::Refusal::RateLimited);
            return Plain(429, "Too Many Requests\n", "rate limited");
        }
        if (!m_access.TokenMatches(FormValue(request.body, "token"))) {
            http::Response refused = Page(401, dashboard::RenderSignIn(true));
            refused.note = "dashboard sign-in refused";
            return refused;
        }
        http::Response signedIn = Page(303, "");
        signedIn.headers.emplace_back("Location", "/dashboard");
        signedIn.headers.emplace_back("Set-Cookie", m_access.MakeCookie(now / 1000, request.tls));
        signedIn.note = "dashboard sign-in";
        return signedIn;
    }
    if (request.path != "/dashboard" || request.method == "POST") {
        m_metrics.Refuse(http::Refusal::NotFound);
        return Plain(404, "Not Found\n");
    }
    if (!m_access.Authorized(request, now / 1000)) {
        http::Response refused = Page(401, dashboard::RenderSignIn(false));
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
    const dashboard::PagePeriod period = dashboard::PeriodEndingToday(days, now);
    store::Summary summary;
    std::string error;
    if (!m_store.Summarize(period.Range(), summary, error)) {
        LogLine("dashboard: the counts could not be read: " + error);
        return Plain(503, "Service Unavailable\n", "dashboard counts not read");
    }
    http::Response page = Page(200, dashboard::RenderDashboard(summary, period));
    page.note = "dashboard " + std::to_string(period.days) + " days";
    return page;
}

void Endpoint::Observe(const http::Request& request, const http::Response& response, double milliseconds) {
    if (response.status == 414) m_metrics.Refuse(http::Refusal::TooLong);
    if (response.status == 431) m_metrics.Refuse(http::Refusal::HeadersTooLarge);
    if (response.status == 400 && response.note.empty()) m_metrics.Refuse(http::Refusal::Malformed);
    if (!m_options.logRequests) return;
    // The path only: queries carry session ids and the stub's error texts.
    std::string path = request.path.substr(0, 200);
    std::string method = request.method.substr(0, 10);
    for (std::string* text : {&path, &method})
        for (char& c : *text)
            if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) >= 0x7F) c = '?';
    char timing[32];
    std::snprintf(timing, sizeof timing, "%.1fms", milliseconds);
    LogLine((method.empty() ? std::string("-") : method) + " " +
            (path.empty() ? "-" : path) + " " + (response.drop ? std::string("dropped") : std::to_string(response.status)) +
            " " + std::to_string(response.body.size()) + "B " + timing + (request.tls ? " tls" : "") +
            (response.note.empty() ? "" : " " + response.note));
}
