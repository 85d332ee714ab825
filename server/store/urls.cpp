// URLs as the store keeps and shows them.
#include "store/urls.h"

#include <cctype>

namespace store {

std::string UrlHost(const std::string& url) {
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos || scheme == 0) return std::string();
    for (size_t i = 0; i < scheme; ++i)
        if (!std::isalnum(static_cast<unsigned char>(url[i])) && url[i] != '+' && url[i] != '-' && url[i] != '.')
            return std::string();
    const size_t start = scheme + 3;
    size_t end = url.find_first_of("/?#", start);
    if (end == std::string::npos) end = url.size();
    std::string authority = url.substr(start, end - start);
    const size_t at = authority.rfind('@');
    if (at != std::string::npos) authority.erase(0, at + 1);
    std::string host;
    if (!authority.empty() && authority[0] == '[') {
        const size_t close = authority.find(']');
        host = authority.substr(0, close == std::string::npos ? authority.size() : close + 1);
    } else {
        host = authority.substr(0, authority.find(':'));
    }
    for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return host;
}

std::string DescribeStoreUrl(const std::string& url) {
    // postgresql://user:secret@host/db -> postgresql://user:***@host/db; password=... likewise.
    std::string out = url;
    const size_t scheme = out.find("://");
    if (scheme != std::string::npos) {
        const size_t at = out.find('@', scheme + 3);
        const size_t slash = out.find('/', scheme + 3);
        if (at != std::string::npos && (slash == std::string::npos || at < slash)) {
            const size_t colon = out.find(':', scheme + 3);
            if (colon != std::string::npos && colon < at) out.replace(colon + 1, at - colon - 1, "***");
        }
    }
    const size_t password = out.find("password=");
    if (password != std::string::npos) {
        size_t end = out.find('&', password);
        if (end == std::string::npos) end = out.size();
        out.replace(password + 9, end - password - 9, "***");
    }
    return out;
}

}  // namespace store
