// An absolute URL with its one-byte flag: a configuration endpoint or an installer URL.
#pragma once

#include <cstdint>
#include <string>

struct UrlEntry {
    std::string url;
    // Installer URL: 1 selects the built-in-root trust mode of its download.
    // Configuration endpoint: 1 for the HTTPS primary, read by nothing.
    uint8_t flag = 0;
};
