// Reading the system's proxy settings for one URL: the proxy list (one proxy for every scheme, or
// "scheme=proxy" entries) and the bypass list, in the forms the Windows settings keep them.
// Plain C++ without system headers, so the rules are tested on every build.
#pragma once

#include <string>

namespace proxy_rules {

// The parts of a request URL the rules look at. Host lower-case, IPv6 without brackets.
struct Target {
    std::string scheme;  // "http" or "https"
    std::string host;
    int port = 0;        // the scheme's default when the URL names none
};

// False for anything but an http or https URL with a host.
bool ParseTarget(const std::string& url, Target& out);

// The proxy the list names for the target's scheme as "http://host:port" (port 80 when the entry
// names none). An entry for the scheme wins over one for every scheme; the first one counts.
// Empty when the list names none for the scheme, or its entry is DIRECT or unusable.
std::string ProxyFromList(const std::string& list, const Target& target);

// True when an entry of the bypass list matches the target: "<local>" (a host name without a
// dot), or a host pattern with '*' wildcards, optionally with "scheme://" before it and ":port"
// after it. Entries are separated by ';', ',' or blanks; case does not matter.
bool Bypassed(const std::string& bypass, const Target& target);

}  // namespace proxy_rules
