// Query strings: splitting and RFC 3986 percent-decoding.
#include "http/query.h"

#include <cstring>

namespace http {

namespace {
// Splits a query string into decoded key and value pairs. ParseQuery cuts at '&' and '=' before
// PercentDecode runs, so an encoded separator such as %26 stays part of its value. Both replace
// the caller's result only on success, apart from the pair being built.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

bool PercentDecode(const std::string& text, std::string& out) {
    std::string decoded;
    decoded.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded += text[i];
            continue;
        }
        // Both digits must lie inside the text: in "a%4" i is 1, and 1 + 2 reaches the size of 3,
        // so it fails.
        if (i + 2 >= text.size()) return false;
        const int high = HexValue(text[i + 1]), low = HexValue(text[i + 2]);
        if (high < 0 || low < 0) return false;
        decoded += static_cast<char>(high << 4 | low);
        i += 2;
    }
    out = std::move(decoded);
    return true;
}

bool ParseQuery(const std::string& query, std::vector<QueryPair>& pairs) {
    std::vector<QueryPair> found;
    size_t start = 0;
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        if (end > start) {
            const std::string segment = query.substr(start, end - start);
            const size_t equals = segment.find('=');
            QueryPair pair;
            if (!PercentDecode(segment.substr(0, equals), pair.key)) return false;
            if (equals != std::string::npos && !PercentDecode(segment.substr(equals + 1), pair.value)) return false;
            // Keys are compared after decoding, so "a=1&%61=2" counts as a duplicate.
            for (const QueryPair& earlier : found)
                if (earlier.key == pair.key) return false;
            found.push_back(std::move(pair));
        }
        start = end + 1;
    }
    pairs = std::move(found);
    return true;
}

// The pointer refers into pairs and is valid only until that vector changes or goes away.
const std::string* Find(const std::vector<QueryPair>& pairs, const char* key) {
    for (const QueryPair& pair : pairs)
        if (pair.key == key) return &pair.value;
    return nullptr;
}

}  // namespace http
