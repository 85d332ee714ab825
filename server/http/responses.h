// Answers the handlers build: a plain-text one and an HTML page that may hold nothing but itself.
#pragma once

#include <string>

#include "http/listener.h"

namespace http {

// `note` is free text for the request's log line (no user data).
Response Plain(int status, const std::string& body, const std::string& note = std::string());

// An HTML page with no script, nothing from elsewhere and no frame around it.
Response HtmlPage(int status, std::string html);

}  // namespace http
