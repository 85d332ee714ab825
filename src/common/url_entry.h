// An absolute URL with its one-byte trust mode: a configuration endpoint or an installer URL.
#pragma once

#include <cstdint>
#include <string>

struct UrlEntry {
    std::string url;
    // Installer URL (the answer's "c"): 1 trusts only the built-in anchor for its download.
    // Configuration endpoint: 1 for the HTTPS primary, read by nothing.
    uint8_t trustAnchorOnly = 0;
};
