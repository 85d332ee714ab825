// The answers' shapes.
#include "http/responses.h"

namespace http {

Response Plain(int status, const std::string& body, const std::string& note) {
    Response response;
    response.status = status;
    response.body = body;
    response.note = note;
    return response;
}

Response HtmlPage(int status, std::string html) {
    Response response = Plain(status, std::move(html));
    response.contentType = "text/html; charset=utf-8";
    response.headers.emplace_back("Content-Security-Policy",
                                  "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; frame-ancestors 'none'");
    response.headers.emplace_back("X-Frame-Options", "DENY");
    response.headers.emplace_back("Referrer-Policy", "no-referrer");
    return response;
}

}  // namespace http
