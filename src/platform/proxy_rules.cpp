// The proxy and bypass lists of the system's settings, applied to one request URL.
#include "platform/proxy_rules.h"

#include <cctype>
#include <vector>

namespace proxy_rules {

namespace {

// Turns proxy settings text into answers about one URL. ParseTarget first reduces the URL to a
// scheme, host and port. ProxyFromList and Bypassed then each cut their list into entries with
// Split and test them against that target, independently of each other, so the caller decides
// which to ask first. Both rely on the target's lower-case scheme and host, because they
// lower-case only the list side. No state is kept between calls.
std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Runs of separators, and those at either end, produce no empty items: "a;; b" with "; " gives "a"
// and "b".
std::vector<std::string> Split(const std::string& list, const char* separators) {
    std::vector<std::string> items;
    std::string item;
    for (char c : list) {
        if (std::string(separators).find(c) != std::string::npos) {
            if (!item.empty()) items.push_back(item);
            item.clear();
        } else {
            item.push_back(c);
        }
    }
    if (!item.empty()) items.push_back(item);
    return items;
}

bool AllDigits(const std::string& text) {
    // Five digits at most keeps the value within 99999, so the std::stoi calls that follow this
    // check can neither throw nor overflow.
    if (text.empty() || text.size() > 5) return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// Host names and IPv4 literals: letters, digits, '-', '.', '_'.
bool PlainHost(const std::string& host) {
    if (host.empty()) return false;
    for (char c : host)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != '_') return false;
    return true;
}

bool Ipv6Literal(const std::string& host) {
    if (host.empty()) return false;
    for (char c : host)
        if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
    return true;
}

// "host", "host:port", "[v6]" or "[v6]:port"; false for anything else.
bool SplitHostPort(const std::string& text, std::string& host, std::string& port) {
    port.clear();
    if (!text.empty() && text[0] == '[') {
        size_t close = text.find(']');
        if (close == std::string::npos) return false;
        host = text.substr(1, close - 1);
        std::string rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':') return false;
            port = rest.substr(1);
        }
        return Ipv6Literal(host);
    }
    // Without brackets the first colon ends the host, so a bare "::1" leaves an empty host, which
    // PlainHost refuses. The port is returned unchecked; callers test it with AllDigits.
    size_t colon = text.find(':');
    host = text.substr(0, colon);
    if (colon != std::string::npos) port = text.substr(colon + 1);
    return PlainHost(host);
}

// '*' stands for any run of characters, everything else for itself.
bool WildcardMatch(const std::string& pattern, const std::string& text) {
    size_t p = 0, t = 0, star = std::string::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string::npos) {
            // On a mismatch the latest '*' takes one more character and matching restarts behind
            // it. With "*ab" against "aab", the 'b' fails at the second 'a', resume moves to 1,
            // and "ab" then matches.
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

// One proxy entry's value as a proxy URL; empty when it is DIRECT or not a usable proxy.
std::string ProxyUrl(std::string value) {
    if (Lower(value) == "direct") return std::string();
    if (Lower(value.substr(0, 7)) == "http://") value = value.substr(7);
    if (!value.empty() && value.back() == '/') value.pop_back();
    std::string host, port;
    if (value.find("://") != std::string::npos || !SplitHostPort(value, host, port)) return std::string();
    if (port.empty()) port = "80";
    if (!AllDigits(port) || std::stoi(port) < 1 || std::stoi(port) > 65535) return std::string();
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    return "http://" + host + ":" + std::to_string(std::stoi(port));
}

}  // namespace

bool ParseTarget(const std::string& url, Target& out) {
    size_t mark = url.find("://");
    if (mark == std::string::npos) return false;
    Target target;
    target.scheme = Lower(url.substr(0, mark));
    if (target.scheme != "http" && target.scheme != "https") return false;
    size_t start = mark + 3;
    size_t end = url.find_first_of("/?#", start);
    std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // The last '@' ends any user name and password, so an '@' within them does not cut the host
    // short.
    size_t at = authority.rfind('@');
    if (at != std::string::npos) authority = authority.substr(at + 1);
    std::string port;
    if (!SplitHostPort(authority, target.host, port)) return false;
    target.host = Lower(target.host);
    if (port.empty()) {
        target.port = target.scheme == "https" ? 443 : 80;
    } else {
        if (!AllDigits(port)) return false;
        target.port = std::stoi(port);
    }
    // Written only on success, so a failed parse leaves the caller's target untouched.
    out = target;
    return true;
}

std::string ProxyFromList(const std::string& list, const Target& target) {
    bool haveGeneral = false;
    std::string general;
    for (const std::string& entry : Split(list, "; \t\r\n")) {
        size_t equals = entry.find('=');
        if (equals == std::string::npos) {
            if (!haveGeneral) general = ProxyUrl(entry);
            // Set even when the entry gave an empty result, so a leading DIRECT is not replaced by
            // a later general proxy. The loop goes on because a scheme entry further along still
            // wins.
            haveGeneral = true;
        } else if (Lower(entry.substr(0, equals)) == target.scheme) {
            return ProxyUrl(entry.substr(equals + 1));
        }
    }
    return general;
}

bool Bypassed(const std::string& bypass, const Target& target) {
    const bool v6 = target.host.find(':') != std::string::npos;
    // Brackets return here because the target's host is stored without them, while patterns are
    // compared with the "[v6]" form.
    const std::string host = v6 ? "[" + target.host + "]" : target.host;
    const std::string hostPort = host + ":" + std::to_string(target.port);
    for (std::string entry : Split(Lower(bypass), "; ,\t\r\n")) {
        if (entry == "<local>") {
            // An IPv6 address usually has no dot either, so it must be excluded explicitly from
            // counting as a local name.
            if (!v6 && target.host.find('.') == std::string::npos) return true;
            continue;
        }
        size_t mark = entry.find("://");
        if (mark != std::string::npos) {
            if (entry.substr(0, mark) != target.scheme) continue;
            entry = entry.substr(mark + 3);
        }
        // A port is given when the entry ends in ":digits" after its host part.
        size_t colon = entry.rfind(':');
        bool withPort = colon != std::string::npos && AllDigits(entry.substr(colon + 1)) &&
                        (entry[0] != '[' || entry.find(']') < colon);
        // An entry without a port covers every port: "*.example.com" is compared with the host
        // alone, "*.example.com:8080" with host and port together.
        if (WildcardMatch(entry, withPort ? hostPort : host)) return true;
    }
    return false;
}

}  // namespace proxy_rules
