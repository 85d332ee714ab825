// The dashboard's HTML.
#include "dashboard/page.h"

#include <algorithm>
#include <ctime>
#include <map>

namespace dashboard {

namespace {

std::string Escape(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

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
    "th{background:#f2f2f2}td:first-child,th:first-child{text-align:left}form{margin:8px 0}";

std::string Head(const std::string& title) {
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + Escape(title) +
           "</title><style>" + kStyle + "</style></head><body>\n";
}

}  // namespace

std::string DayText(int64_t day) {
    const std::time_t seconds = static_cast<std::time_t>(day * 86400);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &utc);
    return text;
}

PagePeriod PeriodEndingToday(int days, int64_t nowMs) {
    PagePeriod period;
    period.days = days < 1 ? 1 : days > 366 ? 366 : days;
    period.firstDay = nowMs / 86400000 - period.days + 1;
    return period;
}

std::string RenderSignIn(bool refused) {
    std::string html = Head("Dashboard: sign in");
    html += "<h1>Install dashboard</h1>\n";
    if (refused) html += "<p id=\"refused\">That token is not the dashboard's.</p>\n";
    html += "<form method=\"post\" action=\"/dashboard/login\"><label>Token <input type=\"password\" name=\"token\" "
            "autocomplete=\"current-password\" required></label> <button type=\"submit\">Sign in</button></form>\n"
            "</body></html>\n";
    return html;
}

std::string RenderDashboard(const store::Summary& s, const PagePeriod& period) {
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
    html += "<h2>Reports by kind</h2>\n<table id=\"kinds\"><tr><th>kind</th><th>reports</th></tr>";
    for (const auto& kind : s.byKind)
        html += "<tr><td>" + Escape(kind.first) + "</td><td>" + std::to_string(kind.second) + "</td></tr>";
    html += "</table>\n<h2>Failures by reason and errid</h2>\n<table id=\"failures-table\"><tr><th>reason</th><th>errid</th><th>reports</th></tr>";
    for (const auto& f : s.failures)
        html += "<tr><td>" + Escape(f.reason) + "</td><td>" + (f.hasErrorId ? std::to_string(f.errorId) : "") + "</td><td>" +
                std::to_string(f.count) + "</td></tr>";
    html += "</table>\n<h2>By mirror host</h2>\n<table id=\"hosts\"><tr><th>host</th><th>successes</th><th>failures</th></tr>";
    for (const auto& h : s.byHost)
        html += "<tr><td>" + Escape(h.host) + "</td><td>" + std::to_string(h.successes) + "</td><td>" +
                std::to_string(h.failures) + "</td></tr>";
    html += "</table>\n<h2>By OS label and bitness</h2>\n<table id=\"platforms\"><tr><th>OS</th><th>bitness</th><th>sessions</th>"
            "<th>successes</th><th>failures</th></tr>";
    for (const auto& p : s.byPlatform)
        html += "<tr><td>" + (p.osLabel.empty() ? std::string("(not answered here)") : Escape(p.osLabel)) + "</td><td>" +
                Escape(p.bitness) + "</td><td>" + std::to_string(p.sessions) + "</td><td>" + std::to_string(p.successes) +
                "</td><td>" + std::to_string(p.failures) + "</td></tr>";
    html += "</table>\n</body></html>\n";
    return html;
}

}  // namespace dashboard
