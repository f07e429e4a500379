// Tests talk to servers on loopback: a proxy set on the machine that runs them
// must not stand in between. This runs before main(), so before any transport
// reads the environment.
#include <cstdlib>
#include <initializer_list>

namespace {

const bool kProxiesCleared = [] {
  for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY",
                           "no_proxy", "ALL_PROXY", "all_proxy"}) {
    unsetenv(name);
  }
  return true;
}();

}  // namespace
