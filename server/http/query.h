// Query strings as the stub sends them: pairs split at '&' and the first '=', each side
// percent-decoded the RFC 3986 way ('+' is a plus, not a space).
#pragma once

#include <string>
#include <vector>

namespace http {

// False for a '%' without two hexadecimal digits after it.
bool PercentDecode(const std::string& text, std::string& out);

struct QueryPair {
    std::string key;
    std::string value;
};

// Empty segments ("a=1&&b=2") are skipped; a segment without '=' has an empty value.
// False on bad percent-encoding or a key given twice.
bool ParseQuery(const std::string& query, std::vector<QueryPair>& pairs);

// The value of `key`, or nullptr.
const std::string* Find(const std::vector<QueryPair>& pairs, const char* key);

}  // namespace http
