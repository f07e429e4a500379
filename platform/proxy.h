#pragma once

#include <string>
#include <string_view>

#include "platform/url.h"

namespace platform {

// Proxy settings as the environment gives them: for each name the upper-case
// variable first, then the lower-case one.
struct ProxySettings {
  std::string http_proxy;   // HTTP_PROXY, http_proxy
  std::string https_proxy;  // HTTPS_PROXY, https_proxy
  std::string no_proxy;     // NO_PROXY, no_proxy

  static ProxySettings FromEnvironment();

  // The proxy URL for a request to `url`, or empty to go direct: HTTPS_PROXY
  // for "https" with HTTP_PROXY as the fall-back, HTTP_PROXY for "http", and
  // nothing for hosts that NO_PROXY names. A proxy given without a scheme is
  // taken as "http://".
  std::string ProxyFor(const Url& url) const;

  // True when NO_PROXY names the host (and port) of `url`.
  bool Bypasses(const Url& url) const;
};

}  // namespace platform
