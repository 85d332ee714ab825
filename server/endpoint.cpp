// The configuration endpoint's requests.
#include "endpoint.h"

#include <chrono>
#include <cstdio>

#include "http/responses.h"
#include "log/log_line.h"
#include "readers/requests.h"
#include "store/urls.h"

namespace {

// The length test must come first: the sizes are unsigned, so for a text shorter than the tail the
// subtraction would wrap to a huge position.
bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

using http::Plain;

}  // namespace

Endpoint::Endpoint(releases::ReleasesFile& releases, store::Store& store, store::Writer& writer,
                   http::Metrics& metrics, const dashboard::Access& access, EndpointOptions options,
                   const steering::Steering* steering)
    : m_releases(releases), m_steering(steering), m_writer(writer), m_metrics(metrics), m_options(options),
      m_limiter(options.ratePerSecond, options.rateBurst), m_dashboard(access, store, metrics, m_limiter) {
    m_dashboard.SetContext([this] {
        dashboard::PageContext context;
        context.releasesPath = m_releases.Path();
        const auto event = m_releases.LastEvent();
        context.releasesEvent = event.first;
        context.releasesEventMs = event.second;
        if (m_steering) {
            const auto steered = m_steering->Current();
            context.rollouts = steered->rollouts;
            context.mirrors = steered->mirrors;
        }
        return context;
    });
}

http::Response Endpoint::Handle(const http::Request& request) {
    m_metrics.requests.fetch_add(1, std::memory_order_relaxed);
    // With a listener of their own, /metrics and the dashboard are there and nowhere else.
    const bool adminPath = request.path == "/metrics" || dashboard::Routes::Serves(request.path);
    if (m_options.adminListener && adminPath != request.admin) {
        m_metrics.Refuse(http::Refusal::NotFound);
        return Plain(404, "Not Found\n");
    }
    if (request.path == "/metrics" && request.method != "POST") {
        http::Response response =
            Plain(200, m_metrics.Render() + Gauges() + (m_steering ? m_steering->RenderMetrics() : ""));
        response.contentType = "text/plain; version=0.0.4; charset=utf-8";
        return response;
    }
    if (dashboard::Routes::Serves(request.path)) return m_dashboard.Handle(request);
    if (request.path != "/client.php" && !EndsWith(request.path, "/client.php")) {
        m_metrics.Refuse(http::Refusal::NotFound);
        return Plain(404, "Not Found\n", "not found");
    }
    if (request.method == "POST") {
        m_metrics.Refuse(http::Refusal::Other);
        http::Response response = Plain(405, "Method Not Allowed\n", "method not allowed");
        response.headers.emplace_back("Allow", "GET, HEAD");
        return response;
    }
    const bool report = readers::IsReportQuery(request.query);
    if (!m_limiter.Allow(request.peer, SteadyMs())) {
        m_metrics.Refuse(http::Refusal::RateLimited);
        http::Response response = Plain(429, "Too Many Requests\n", "rate limited");
        response.headers.emplace_back("Retry-After", "1");
        // The stub takes any answer to its configuration request for the configuration, and a
        // 429 for a broken one that it reports; without an answer it asks its next endpoint.
        if (!report) {
            response.drop = true;
            response.note = "rate limited, closed unanswered";
        }
        return response;
    }
    return report ? Report(request) : Answer(request);
}

http::Response Endpoint::Answer(const http::Request& request) {
    readers::ConfigRequest config;
    std::string why;
    if (!readers::ReadConfigRequest(request.query, config, why)) {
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
    if (!config.processNumber.empty())
        session.runKey = config.processNumber + "/" + config.osLabel + "/" + config.bitness;
    // A run's sessions share its key, so every endpoint gives them the same side of a rollout.
    const std::shared_ptr<const steering::Snapshot> steered = m_steering ? m_steering->Current() : nullptr;
    bool halted = false;
    if (target.rollout) {
        session.rollout = target.rollout->key;
        halted = steered && steered->halted.count(session.rollout) != 0;
    }
    const releases::Target& release = releases::ChooseRelease(target, session.runKey, halted, session.arm);
    session.release = release.name;
    std::vector<const releases::Mirror*> order = releases::MirrorsForAnswer(release);
    if (steered) {
        // A run that comes back after its mirrors failed starts at another one.
        size_t shift = 0;
        if (!session.runKey.empty()) {
            const auto run = steered->recentRuns.find(session.runKey);
            if (run != steered->recentRuns.end()) shift = static_cast<size_t>(run->second);
        }
        order = releases::ArrangeMirrors(std::move(order), steered->heldOut, steered->demoted, shift);
    }
    http::Response response = Plain(200, releases::RenderAnswer(release, order, session.sessionId),
                                    "answer " + config.osLabel + "/" + config.bitness + " " + release.name);
    response.contentType = "application/json";
    if (!m_writer.Submit(std::move(session))) m_metrics.sessionsDropped.fetch_add(1, std::memory_order_relaxed);
    m_metrics.answers.fetch_add(1, std::memory_order_relaxed);
    return response;
}

http::Response Endpoint::Report(const http::Request& request) {
    readers::Report report;
    std::string why;
    if (!readers::ReadReport(request.query, report, why)) {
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

std::string Endpoint::Gauges() {
    std::string out;
    const store::Writer::Counts queued = m_writer.Queued();
    http::AppendGaugeHead(out, "stub_writer_queue_rows", "Rows waiting for the writer's commit, by table.");
    out += "stub_writer_queue_rows{table=\"reports\"} " + std::to_string(queued.reports) + "\n";
    out += "stub_writer_queue_rows{table=\"sessions\"} " + std::to_string(queued.sessions) + "\n";
    http::AppendGaugeHead(out, "stub_release_info", "The release in force for each target of the releases file (always 1).");
    const std::shared_ptr<const releases::Releases> current = m_releases.Current();
    auto release = [&out](const std::string& target, const releases::Target& t) {
        std::string os;
        for (const std::string& label : t.osLabels) os += (os.empty() ? "" : ",") + label;
        out += "stub_release_info{target=\"" + http::LabelValue(target) + "\",os=\"" + http::LabelValue(os) +
               "\",bitness=\"" + http::LabelValue(t.bitness) + "\",release=\"" + http::LabelValue(t.name) +
               "\",md5=\"" + http::LabelValue(t.md5) + "\"} 1\n";
    };
    for (size_t i = 0; i < current->targets.size(); ++i)
        release("targets[" + std::to_string(i) + "]", current->targets[i]);
    release("default", current->fallback);
    http::AppendGaugeHead(out, "stub_build_info", "This program's version (always 1).");
    out += "stub_build_info{version=\"" STUB_SERVER_VERSION "\"} 1\n";
    return out;
}

void Endpoint::Observe(const http::Request& request, const http::Response& response, double milliseconds) {
    http::Route route = http::Route::Other;
    if (request.path == "/metrics")
        route = http::Route::Metrics;
    else if (dashboard::Routes::Serves(request.path))
        route = http::Route::Dashboard;
    else if (request.path == "/client.php" || EndsWith(request.path, "/client.php"))
        route = readers::IsReportQuery(request.query) ? http::Route::Report : http::Route::Answer;
    m_metrics.Time(route, milliseconds);
    // Every refusal of this endpoint's own carries a note and is counted where it is made; one
    // without a note is the listener's, made before any handler saw the request.
    if (response.status >= 400 && response.note.empty()) {
        switch (response.status) {
            case 400: m_metrics.Refuse(http::Refusal::Malformed); break;
            case 408: m_metrics.Refuse(http::Refusal::Timeout); break;
            case 413: m_metrics.Refuse(http::Refusal::BodyTooLarge); break;
            case 414: m_metrics.Refuse(http::Refusal::TooLong); break;
            case 431: m_metrics.Refuse(http::Refusal::HeadersTooLarge); break;
            default: m_metrics.Refuse(http::Refusal::Other); break;
        }
    }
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
