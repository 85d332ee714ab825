// What the store does with URLs: the installer URL's host it keeps beside each report, and the
// database URL as messages show it. Apart from the store so the connections need not include it.
#pragma once

#include <string>

namespace store {

// The host of an absolute URL (no user information, no port), lower case; empty when none.
std::string UrlHost(const std::string& url);

// The URL with any password replaced, for messages.
std::string DescribeStoreUrl(const std::string& url);

}  // namespace store
