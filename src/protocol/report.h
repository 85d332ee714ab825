// Event reports: the downloadapp queries (the report queue in controller/ sends them).
#pragma once

#include <cstdint>
#include <string>

// Values are percent-encoded (RFC 3986 unreserved characters stay); keys, '=' and '&' as they are.
std::string PercentEncode(const std::string& value);

// `errorMessage` is the transfer's error text already in Base64.
std::string UrlErrorQuery(int32_t errorCode, const std::string& sessionId, const std::string& url,
                          const std::string& errorMessage);
std::string JsonErrorQuery(const std::string& sessionId, const std::string& url);
std::string DownloadErrorQuery(const std::string& sessionId, const std::string& url);
std::string Md5ErrorQuery(int32_t errorCode, const std::string& detail, const std::string& sessionId,
                          const std::string& url);
std::string InstallErrorQuery(const std::string& sessionId, const std::string& url);
std::string SuccessQuery(const std::string& sessionId, const std::string& url);
std::string SuccessLocalQuery(const std::string& sessionId, const std::string& url);

// endpoint + query + "&v=1.6"
std::string BuildReportUrl(const std::string& endpointUrl, const std::string& query);

