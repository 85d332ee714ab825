// Proxies on Linux: the transfer library reads the conventional variables (http_proxy,
// https_proxy, no_proxy, ALL_PROXY, upper- or lower-case) itself, so nothing is chosen here.
#include <string>

#include "platform/platform.h"

namespace platform {

std::string ProxyForUrl(const std::string&) { return std::string(); }

bool ProxyChosenBySystem() { return false; }

}  // namespace platform
