// The dashboard's HTML.
#include "dashboard/page.h"

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <map>
#include <vector>

#include "store/outcomes.h"

namespace dashboard {

namespace {

// Stored texts keep their control characters; the page shows them as escapes (\n, \t, \x1b,
// \u0085) so that a line break sent by a client stays visible and lays nothing out.
std::string Escape(const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const unsigned char byte = static_cast<unsigned char>(c);
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (byte < 0x20 || byte == 0x7F) {
                    out += std::string("\\x") + kHex[byte >> 4] + kHex[byte & 15];
                } else if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                           static_cast<unsigned char>(text[i + 1]) < 0xA0) {
                    const unsigned char code = static_cast<unsigned char>(text[++i]);  // U+0080..U+009F
                    out += std::string("\\u00") + kHex[code >> 4] + kHex[code & 15];
                } else {
                    out += c;
                }
        }
    }
    return out;
}

// Stored text may hold newlines and tabs: shown escaped, so a row stays a row.
std::string EscapeText(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (c == '\r') out += "\\r";
        else out += c;
    }
    return Escape(out);
}

// Counts in tenths of a percent with integers, and adding half of `whole` rounds to the nearest: 2
// of 3 is (2000 + 1) / 3 = 667, shown as 66.7%. Nothing caps it, so 3 of 2 gives 150.0%. With no
// whole there is no rate, and a dash stands in for it.
std::string Percent(int64_t part, int64_t whole) {
    if (whole <= 0) return "–";
    const int64_t tenths = (part * 1000 + whole / 2) / whole;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + "%";
}

const char kStyle[] =
    "body{font-family:sans-serif;margin:24px;color:#222;background:#fff}"
    "h1{font-size:22px;margin:0 0 12px}h2{font-size:17px;margin:24px 0 8px}"
    ".tiles{display:flex;gap:12px;flex-wrap:wrap}.tile{border:1px solid #ccc;border-radius:6px;padding:10px 16px;min-width:130px}"
    ".tile b{display:block;font-size:26px}table{border-collapse:collapse}td,th{border:1px solid #ccc;padding:4px 10px;text-align:right}"
    "th{background:#f2f2f2}td:first-child,th:first-child{text-align:left}form{margin:8px 0}"
    ".halted{border:2px solid #b71c1c;background:#ffebee;color:#b71c1c;padding:10px 14px;margin:12px 0;border-radius:6px}"
    "tr.held-out td{color:#b71c1c}td.text{text-align:left;font-family:monospace}.legend span{margin-right:12px}";

// Leaves the body element open: each page that starts with this must append the closing body and
// html tags itself. The title is escaped here, so callers pass plain text.
std::string Head(const std::string& title) {
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + Escape(title) +
           "</title><style>" + kStyle + "</style></head><body>\n";
}

// One line per mirror host: its failure share per day of the period (the eight busiest hosts).
std::string HostLines(const store::Summary& s, const PagePeriod& period) {
    std::map<std::string, int64_t> volume;
    for (const auto& h : s.hostDays) volume[h.host] += h.successes + h.failures;
    std::vector<std::pair<int64_t, std::string>> busiest;
    for (const auto& v : volume) busiest.emplace_back(-v.second, v.first);
    std::sort(busiest.begin(), busiest.end());
    if (busiest.size() > 8) busiest.resize(8);
    static const char* const kColours[] = {"#c62828", "#1565c0", "#6a1b9a", "#ef6c00", "#00838f", "#4e342e", "#ad1457", "#37474f"};
    const int width = 760, height = 200, left = 48, bottom = 170, top = 10;
    const double step = static_cast<double>(width - left - 10) / period.days;
    std::string html = "<h2>Failure share per mirror host, per day</h2>\n<svg id=\"host-lines\" xmlns=\"http://www.w3.org/2000/svg\" "
                       "width=\"" + std::to_string(width) + "\" height=\"" + std::to_string(height) +
                       "\" role=\"img\" aria-label=\"Failure share per mirror host, per day\"><rect x=\"0\" y=\"0\" width=\"" +
                       std::to_string(width) + "\" height=\"" + std::to_string(height) + "\" fill=\"#ffffff\"/>";
    for (const int pct : {0, 50, 100}) {
        const int y = bottom - (bottom - top) * pct / 100;
        html += "<text x=\"" + std::to_string(left - 6) + "\" y=\"" + std::to_string(y + 4) +
                "\" font-size=\"11\" text-anchor=\"end\">" + std::to_string(pct) + "%</text>";
    }
    std::string legend = "<p class=\"legend\">";
    for (size_t k = 0; k < busiest.size(); ++k) {
        const std::string& host = busiest[k].second;
        std::string points;
        for (const auto& h : s.hostDays) {
            if (h.host != host || h.successes + h.failures == 0 || h.day < period.firstDay) continue;
            const double share = static_cast<double>(h.failures) / static_cast<double>(h.successes + h.failures);
            const int x = left + static_cast<int>(static_cast<double>(h.day - period.firstDay) * step + step / 2);
            const int y = bottom - static_cast<int>(share * (bottom - top) + 0.5);
            points += (points.empty() ? "" : " ") + std::to_string(x) + "," + std::to_string(y);
        }
        html += "<polyline class=\"host-line\" data-host=\"" + Escape(host) + "\" points=\"" + points +
                "\" fill=\"none\" stroke=\"" + kColours[k] + "\" stroke-width=\"2\"><title>" + Escape(host) + "</title></polyline>";
        legend += std::string("<span style=\"color:") + kColours[k] + "\">&#9632; " + Escape(host) + "</span> ";
    }
    html += "</svg>\n" + legend + "</p>\n";
    return html;
}

}  // namespace

// Day 19675 is second 1699920000 and gives 2023-11-14. gmtime_r writes into the local `utc`, so
// threads rendering pages at once share no buffer.
std::string DayText(int64_t day) {
    const std::time_t seconds = static_cast<std::time_t>(day * 86400);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &utc);
    return text;
}

namespace {
std::string CsvField(const std::string& text) {
    std::string value = text;
    if (!value.empty() && (value[0] == '=' || value[0] == '+' || value[0] == '-' || value[0] == '@')) value = "'" + value;
    if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
    std::string quoted = "\"";
    for (const char c : value) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

std::string CsvTime(int64_t ms) {
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return stamp;
}
}  // namespace

std::string RunsAsCsv(const std::vector<store::RunRow>& rows) {
    static const char* const kOutcomes[] = {"pending", "network", "failed", "succeeded"};
    std::string out = "run_id,started_utc,last_session_utc,sessions,os,bitness,release,rollout,side,outcome\r\n";
    for (const store::RunRow& r : rows)
        out += CsvField(r.runId) + "," + CsvTime(r.startedMs) + "," + CsvTime(r.lastMs) + "," + std::to_string(r.sessions) +
               "," + CsvField(r.osLabel) + "," + CsvField(r.bitness) + "," + CsvField(r.release) + "," + CsvField(r.rollout) +
               "," + (r.rollout.empty() ? "" : r.arm ? "new" : "in_force") + "," +
               (r.outcome >= 0 && r.outcome <= 3 ? kOutcomes[r.outcome] : "") + "\r\n";
    return out;
}

std::string ReportsAsCsv(const std::vector<store::StoredReport>& rows) {
    auto field = [](const std::string& text) {
        std::string value = text;
        if (!value.empty() && (value[0] == '=' || value[0] == '+' || value[0] == '-' || value[0] == '@')) value = "'" + value;
        if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
        std::string quoted = "\"";
        for (const char c : value) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        return quoted + "\"";
    };
    std::string out = "id,received_utc,session_id,os,bitness,kind,result,reason,errid,url,url_host,detail\r\n";
    for (const store::StoredReport& r : rows) {
        const std::time_t seconds = static_cast<std::time_t>(r.row.receivedMs / 1000);
        std::tm utc{};
        gmtime_r(&seconds, &utc);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
        out += std::to_string(r.id) + "," + stamp + "Z," + field(r.row.sessionId) + "," + field(r.osLabel) + "," +
               field(r.bitness) + "," + field(r.row.kind) + "," + field(r.row.result) + "," + field(r.row.reason) + "," +
               (r.row.hasErrorId ? std::to_string(r.row.errorId) : "") + "," + field(r.row.url) + "," +
               field(r.row.urlHost) + "," + field(r.row.detail) + "\r\n";
    }
    return out;
}

// Out-of-range lengths are clamped to 1..366 rather than refused. Today counts as one of the days,
// hence the + 1: on day 19675 a 7-day period starts at 19669 and its last day, 19669 + 6, is
// today.
PagePeriod PeriodEndingToday(int days, int64_t nowMs) {
    PagePeriod period;
    period.days = days < 1 ? 1 : days > 366 ? 366 : days;
    period.firstDay = nowMs / 86400000 - period.days + 1;
    return period;
}

// The form's action and its field name "token" must match what Endpoint::Dashboard looks for.
// `refused` adds the notice after a wrong token; a first visit gets the form without it.
std::string RenderSignIn(bool refused) {
    std::string html = Head("Dashboard: sign in");
    html += "<h1>Install dashboard</h1>\n";
    if (refused) html += "<p id=\"refused\">That token is not the dashboard's.</p>\n";
    html += "<form method=\"post\" action=\"/dashboard/login\"><label>Token <input type=\"password\" name=\"token\" "
            "autocomplete=\"current-password\" required></label> <button type=\"submit\">Sign in</button></form>\n"
            "</body></html>\n";
    return html;
}

std::string TimeText(int64_t ms) {
    if (ms <= 0) return "–";
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc);
    return text;
}

std::string RenderDashboard(const store::Summary& s, const PagePeriod& period, const PageContext& context) {
    int64_t successes = 0, cached = 0, failures = 0;
    for (const auto& kind : s.byKind) {
        if (kind.first == "success") successes = kind.second;
        else if (kind.first == "successlocal") cached = kind.second;
        else failures += kind.second;
    }
    const std::string from = DayText(period.firstDay), to = DayText(period.firstDay + period.days - 1);
    std::string html = Head("Install dashboard " + from + " to " + to);
    html += "<h1>Installs from " + from + " to " + to + " (UTC)</h1>\n";
    html += "<form method=\"get\" action=\"/dashboard\"><label>Period <select name=\"days\">";
    for (const int days : {1, 7, 30, 90, 365})
        html += "<option value=\"" + std::to_string(days) + "\"" + (days == period.days ? " selected" : "") + ">last " +
                std::to_string(days) + (days == 1 ? " day" : " days") + "</option>";
    html += "</select></label> <button type=\"submit\">Show</button></form>\n";
    for (const auto& r : context.rollouts) {
        if (!r.row.halted || !r.inFile) continue;
        html += "<div class=\"halted\" id=\"halted\"><b>Rollout of " + Escape(r.row.release) + " halted</b> at " +
                TimeText(r.row.haltedMs) + ": the new release " + std::to_string(r.row.failed[1]) + " of " +
                std::to_string(r.row.runs[1]) + " runs failed (" + Percent(r.row.failed[1], r.row.runs[1]) +
                "), " + Escape(r.row.target) + " " + std::to_string(r.row.failed[0]) + " of " +
                std::to_string(r.row.runs[0]) + " (" + Percent(r.row.failed[0], r.row.runs[0]) + "). Every new run gets " +
                Escape(r.row.target) + " until the rollout is changed in the releases file.</div>\n";
    }

    html += "<div class=\"tiles\">";
    auto tile = [&html](const char* id, const char* label, const std::string& value) {
        html += std::string("<div class=\"tile\">") + label + "<b id=\"" + id + "\">" + value + "</b></div>";
    };
    tile("runs", "Runs", std::to_string(s.runs));
    tile("sessions", "Sessions answered", std::to_string(s.sessionsAnswered));
    tile("success", "Downloaded and started", std::to_string(successes));
    tile("successlocal", "Started from the cache", std::to_string(cached));
    tile("failures", "Failure reports", std::to_string(failures));
    tile("rate", "Success per run", Percent(s.runsSucceeded, s.runs));
    html += "</div>\n";

    // Success per run per day: one bar per day of the period, its height the share of the runs
    // started that day that succeeded.
    std::map<int64_t, store::Summary::Day> days;
    for (const auto& d : s.days) days[d.day] = d;
    const int width = 760, height = 260, left = 48, bottom = 220, top = 20;
    const double step = static_cast<double>(width - left - 10) / period.days;
    html += "<h2>Success per run, per day</h2>\n<svg id=\"chart\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
            std::to_string(width) + "\" height=\"" + std::to_string(height) + "\" role=\"img\" aria-label=\"Success per run, per day\">";
    html += "<rect x=\"0\" y=\"0\" width=\"" + std::to_string(width) + "\" height=\"" + std::to_string(height) +
            "\" fill=\"#ffffff\"/>";
    for (const int pct : {0, 50, 100}) {
        const int y = bottom - (bottom - top) * pct / 100;
        html += "<line x1=\"" + std::to_string(left) + "\" y1=\"" + std::to_string(y) + "\" x2=\"" +
                std::to_string(width - 10) + "\" y2=\"" + std::to_string(y) + "\" stroke=\"#bbbbbb\"/>";
        html += "<text x=\"" + std::to_string(left - 6) + "\" y=\"" + std::to_string(y + 4) +
                "\" font-size=\"11\" text-anchor=\"end\">" + std::to_string(pct) + "%</text>";
    }
    for (int i = 0; i < period.days; ++i) {
        const int64_t day = period.firstDay + i;
        const auto found = days.find(day);
        const int x = left + static_cast<int>(i * step + step * 0.15);
        const int barWidth = std::max(1, static_cast<int>(step * 0.7));
        if (found != days.end() && found->second.runs > 0) {
            double rate = static_cast<double>(found->second.runsSucceeded) / static_cast<double>(found->second.runs);
            if (rate > 1) rate = 1;
            const int barHeight = static_cast<int>(rate * (bottom - top) + 0.5);
            html += "<rect class=\"day\" x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(bottom - barHeight) +
                    "\" width=\"" + std::to_string(barWidth) + "\" height=\"" + std::to_string(barHeight) +
                    "\" fill=\"#2e7d32\"><title>" + DayText(day) + ": " +
                    Percent(found->second.runsSucceeded, found->second.runs) + " of " + std::to_string(found->second.runs) +
                    " runs</title></rect>";
        }
        if (period.days <= 31 && (period.days <= 10 || i % 5 == 0))
            html += "<text x=\"" + std::to_string(x + barWidth / 2) + "\" y=\"" + std::to_string(bottom + 16) +
                    "\" font-size=\"10\" text-anchor=\"middle\">" + DayText(day).substr(5) + "</text>";
    }
    html += "</svg>\n";

    // Volume beside the rate: runs started per day.
    int64_t most = 1;
    for (const auto& d : s.days) most = std::max(most, d.runs);
    html += "<h2>Runs per day</h2>\n<svg id=\"volume\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) +
            "\" height=\"120\" role=\"img\" aria-label=\"Runs per day\"><rect x=\"0\" y=\"0\" width=\"" +
            std::to_string(width) + "\" height=\"120\" fill=\"#ffffff\"/>";
    html += "<text x=\"" + std::to_string(left - 6) + "\" y=\"24\" font-size=\"11\" text-anchor=\"end\">" +
            std::to_string(most) + "</text>";
    for (int i = 0; i < period.days; ++i) {
        const auto found = days.find(period.firstDay + i);
        if (found == days.end() || found->second.runs == 0) continue;
        const int x = left + static_cast<int>(i * step + step * 0.15);
        const int barWidth = std::max(1, static_cast<int>(step * 0.7));
        const int barHeight = std::max(1, static_cast<int>(found->second.runs * 90 / most));
        html += "<rect class=\"volume\" x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(110 - barHeight) +
                "\" width=\"" + std::to_string(barWidth) + "\" height=\"" + std::to_string(barHeight) +
                "\" fill=\"#90a4ae\"><title>" + DayText(period.firstDay + i) + ": " + std::to_string(found->second.runs) +
                " runs</title></rect>";
    }
    html += "</svg>\n";

    html += "<h2>By release</h2>\n<table id=\"releases\"><tr><th>release</th><th>runs</th><th>succeeded</th>"
            "<th>success per run</th><th>failed (the release's)</th><th>failed (the user's network)</th>"
            "<th>failure reports by kind</th></tr>";
    for (const auto& r : s.byRelease) {
        std::string kinds;
        for (const auto& k : r.failuresByKind)
            kinds += (kinds.empty() ? "" : ", ") + Escape(k.first) + " " + std::to_string(k.second);
        html += "<tr><td>" + Escape(r.release) + "</td><td>" + std::to_string(r.runs) + "</td><td>" +
                std::to_string(r.succeeded) + "</td><td>" + Percent(r.succeeded, r.runs) + "</td><td>" +
                std::to_string(r.failed) + "</td><td>" + std::to_string(r.network) + "</td><td>" + kinds + "</td></tr>";
    }
    html += "</table>\n";
    if (!context.rollouts.empty()) {
        html += "<h2>Staged rollouts</h2>\n<table id=\"rollouts\"><tr><th>new release</th><th>beside</th><th>share</th>"
                "<th>state</th><th>since</th><th>new: failed of decided runs</th><th>in force: failed of decided runs</th>"
                "<th>z</th></tr>";
        for (const auto& r : context.rollouts) {
            char share[16], z[16];
            std::snprintf(share, sizeof share, "%.2f%%", r.basisPoints / 100.0);
            std::snprintf(z, sizeof z, "%.2f", r.z);
            const int64_t nf = r.row.halted ? r.row.failed[1] : r.counts[1].failed, nr = r.row.halted ? r.row.runs[1] : r.counts[1].decided;
            const int64_t of = r.row.halted ? r.row.failed[0] : r.counts[0].failed, orr = r.row.halted ? r.row.runs[0] : r.counts[0].decided;
            html += "<tr><td>" + Escape(r.row.release) + "</td><td>" + Escape(r.row.target) + "</td><td>" +
                    (r.inFile ? std::string(share) : "(no longer in the file)") + "</td><td>" +
                    (r.row.halted ? "halted " + TimeText(r.row.haltedMs) : std::string("rolling out")) + "</td><td>" +
                    TimeText(r.row.startedMs) + "</td><td>" + std::to_string(nf) + " of " + std::to_string(nr) + " (" +
                    Percent(nf, nr) + ")</td><td>" + std::to_string(of) + " of " + std::to_string(orr) + " (" +
                    Percent(of, orr) + ")</td><td>" + z + "</td></tr>";
        }
        html += "</table>\n";
    }
    html += "<h2>Reports by kind</h2>\n<table id=\"kinds\"><tr><th>kind</th><th>reports</th></tr>";
    for (const auto& kind : s.byKind)
        html += "<tr><td>" + Escape(kind.first) + "</td><td>" + std::to_string(kind.second) + "</td></tr>";
    html += "</table>\n<h2>Failures by reason and errid</h2>\n<table id=\"failures-table\"><tr><th>reason</th><th>errid</th><th>meaning</th><th>reports</th></tr>";
    for (const auto& f : s.failures)
        html += "<tr><td>" + Escape(f.reason) + "</td><td>" + (f.hasErrorId ? std::to_string(f.errorId) : "") + "</td><td>" +
                (f.hasErrorId ? Escape(store::ErrorIdMeaning(f.reason, f.errorId)) : std::string()) + "</td><td>" +
                std::to_string(f.count) + "</td></tr>";
    html += "</table>\n<h2>Most frequent error texts</h2>\n<table id=\"texts\"><tr><th>reason</th><th>text (digits as #)</th>"
            "<th>reports</th></tr>";
    {
        std::map<std::string, int> shown;
        for (const auto& t : s.texts) {
            if (++shown[t.reason] > 10) continue;
            html += "<tr><td>" + Escape(t.reason) + "</td><td class=\"text\">" + EscapeText(t.text) + "</td><td>" +
                    std::to_string(t.count) + "</td></tr>";
        }
    }
    int64_t failedReports = 0;
    for (const auto& f : s.failures) failedReports += f.count;
    html += "</table>\n<h2>The user's network</h2>\n<table id=\"causes\"><tr><th>cause</th><th>failure reports</th>"
            "<th>share of failures</th></tr>";
    for (const auto& c : s.causes)
        html += "<tr><td>" + Escape(c.first) + "</td><td>" + std::to_string(c.second) + "</td><td>" +
                Percent(c.second, failedReports) + "</td></tr>";
    html += "</table>\n<h2>By mirror host</h2>\n<table id=\"hosts\"><tr><th>host</th><th>successes</th><th>failures</th></tr>";
    for (const auto& h : s.byHost)
        html += "<tr><td>" + Escape(h.host) + "</td><td>" + std::to_string(h.successes) + "</td><td>" +
                std::to_string(h.failures) + "</td></tr>";
    html += "</table>\n";
    html += HostLines(s, period);
    if (!context.mirrors.empty()) {
        html += "<h2>Mirrors in force</h2>\n<table id=\"mirrors\"><tr><th>release</th><th>mirror</th><th>last hour: failed of "
                "judged</th><th>rank</th><th>last check</th><th>result</th></tr>";
        for (const auto& m : context.mirrors)
            html += std::string("<tr") + (m.heldOut ? " class=\"held-out\"" : "") + "><td>" + Escape(m.release) + "</td><td>" +
                    Escape(m.url) + "</td><td>" + std::to_string(m.failed) + " of " + std::to_string(m.judged) + "</td><td>" +
                    (m.heldOut ? "held out" : m.demoted ? "moved to the end" : "in order") + "</td><td>" +
                    TimeText(m.checkedMs) + "</td><td>" + Escape(m.check) + "</td></tr>";
        html += "</table>\n";
    }
    html += "<h2>" + DayText(period.firstDay + period.days - 1) + " by hour (UTC)</h2>\n<table id=\"hours\"><tr><th>hour</th>"
            "<th>sessions</th><th>runs</th><th>successes</th><th>failures</th></tr>";
    for (int h = 0; h < 24; ++h) {
        const auto& hour = s.hours[h];
        if (hour.sessions == 0 && hour.runs == 0 && hour.successes == 0 && hour.failures == 0) continue;
        html += "<tr><td>" + std::string(h < 10 ? "0" : "") + std::to_string(h) + ":00</td><td>" + std::to_string(hour.sessions) +
                "</td><td>" + std::to_string(hour.runs) + "</td><td>" + std::to_string(hour.successes) + "</td><td>" +
                std::to_string(hour.failures) + "</td></tr>";
    }
    html += "</table>\n";
    html += "<h2>Releases file</h2>\n<p id=\"releases-file\">" + Escape(context.releasesPath) + ": " +
            Escape(context.releasesEvent) + " (" + TimeText(context.releasesEventMs) + ")</p>\n";
    html += "<p><a href=\"/dashboard/runs.csv?days=" + std::to_string(period.days) + "\">Runs</a> and <a href=\"/dashboard/reports.csv?days=" +
            std::to_string(period.days) + "\">reports</a> of the period as CSV</p>\n";
    html += "<h2>By OS label and bitness</h2>\n<table id=\"platforms\"><tr><th>OS</th><th>bitness</th><th>sessions</th>"
            "<th>successes</th><th>failures</th></tr>";
    for (const auto& p : s.byPlatform)
        html += "<tr><td>" + (p.osLabel.empty() ? std::string("(not answered here)") : Escape(p.osLabel)) + "</td><td>" +
                Escape(p.bitness) + "</td><td>" + std::to_string(p.sessions) + "</td><td>" + std::to_string(p.successes) +
                "</td><td>" + std::to_string(p.failures) + "</td></tr>";
    html += "</table>\n</body></html>\n";
    return html;
}

}  // namespace dashboard
