// Configuration answers for tests that script an endpoint.
#pragma once

#include <string>
#include <vector>

namespace config_answer {

struct Url {
    std::string u;
    int c = 0;
};

// {"md5": ..., "sessionid": ..., "url": [{"u": ..., "c": ...}, ...]}; the values carry no quotes.
inline std::string Json(const std::string& md5, const std::string& sessionId, const std::vector<Url>& urls) {
    std::string json = "{\"md5\":\"" + md5 + "\",\"sessionid\":\"" + sessionId + "\",\"url\":[";
    for (size_t i = 0; i < urls.size(); ++i) {
        if (i) json += ",";
        json += "{\"u\":\"" + urls[i].u + "\",\"c\":" + std::to_string(urls[i].c) + "}";
    }
    return json + "]}";
}

}  // namespace config_answer
