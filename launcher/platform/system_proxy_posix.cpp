#include "launcher/platform/system_proxy.h"

namespace qm::os {

SystemProxy systemProxyFor(const std::string&) {
    // libcurl reads http_proxy, https_proxy (or HTTPS_PROXY), all_proxy and no_proxy itself.
    SystemProxy proxy;
    proxy.fromEnvironment = true;
    return proxy;
}

}  // namespace qm::os
