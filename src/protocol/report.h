// Event reports: the downloadapp queries (the report queue in controller/ sends them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class Base64Encoder;

// The longest report URL sent (endpoint, query and "&v=1.6"), and so the longest request target,
// whether a server sees the path and query or, through a proxy, the whole URL: servers with the
// usual limit of 8 KiB for the request line answer 414 to more, on every endpoint alike.
constexpr size_t kMaxReportTargetBytes = 8000;
// A urlerror report carries the start of the transfer's error text, at most this many bytes of
// it before Base64: what went wrong comes first, and a chain of long redirects can make the
// whole text many times longer.
constexpr size_t kMaxErrorTextBytes = 2048;

// Values are percent-encoded (RFC 3986 unreserved characters stay); keys, '=' and '&' as they are.
std::string PercentEncode(const std::string& value);

// Every query is cut to fit kMaxReportTargetBytes behind an endpoint URL `longestEndpoint` bytes
// long (the longest the report may be sent to):
// should it not, its values are shortened at their end, in this order and each only as far as
// needed: the free text (urlerror's error text before Base64, md5error's detail), url, sessionid.
// Keys and the other values stay whole.

// `errorText` is the transfer's error text as it came; the query carries its capped start in
// Base64 made by `encoder`.
std::string UrlErrorQuery(int32_t errorCode, const std::string& sessionId, const std::string& url,
                          const std::string& errorText, const Base64Encoder& encoder, size_t longestEndpoint);
std::string JsonErrorQuery(const std::string& sessionId, const std::string& url, size_t longestEndpoint);
std::string DownloadErrorQuery(const std::string& sessionId, const std::string& url, size_t longestEndpoint);
std::string Md5ErrorQuery(int32_t errorCode, const std::string& detail, const std::string& sessionId,
                          const std::string& url, size_t longestEndpoint);
std::string InstallErrorQuery(const std::string& sessionId, const std::string& url, size_t longestEndpoint);
std::string SuccessQuery(const std::string& sessionId, const std::string& url, size_t longestEndpoint);
std::string SuccessLocalQuery(const std::string& sessionId, const std::string& url, size_t longestEndpoint);

// endpoint + query + "&v=1.6"
std::string BuildReportUrl(const std::string& endpointUrl, const std::string& query);
