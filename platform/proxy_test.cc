/*
 * Checks the choice of proxy through ProxyFor, from settings built by hand, so that the machine's
 * own environment plays no part; only the last test sets variables and reads them back. The
 * NO_PROXY tests run tables of a list, a URL and whether the request should go direct, which shows
 * as an empty result.
 */
#include "platform/proxy.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

// The URL must parse, since the result is dereferenced right after the check.
std::string ProxyFor(const ProxySettings& settings, const std::string& address) {
  auto url = ParseUrl(address);
  EXPECT_TRUE(url);
  return settings.ProxyFor(*url);
}

TEST(ProxySettings, PicksByScheme) {
  const ProxySettings both{"http://hp:1", "http://sp:2", ""};
  EXPECT_EQ(ProxyFor(both, "http://cdn1/a"), "http://hp:1");
  EXPECT_EQ(ProxyFor(both, "https://cdn1/a"), "http://sp:2");
  // HTTP_PROXY is the fall-back for https.
  const ProxySettings http_only{"hp:1", "", ""};
  EXPECT_EQ(ProxyFor(http_only, "https://cdn1/a"), "http://hp:1");
  const ProxySettings https_only{"", "http://sp:2", ""};
  EXPECT_EQ(ProxyFor(https_only, "http://cdn1/a"), "");
  EXPECT_EQ(ProxyFor(ProxySettings{}, "http://cdn1/a"), "");
}

TEST(ProxySettings, NoProxyNamesHostsToReachDirectly) {
  struct Case {
    std::string no_proxy, address;
    bool direct;
  } cases[] = {
      {"*", "http://anything/a", true},
      {"cdn1", "http://cdn1/a", true},
      {"cdn1", "http://cdn10/a", false},
      {"example.com", "http://example.com/a", true},
      {"example.com", "http://a.example.com/a", true},
      {"example.com", "http://badexample.com/a", false},
      {".example.com", "http://example.com/a", false},
      {".example.com", "http://a.example.com/a", true},
      {"*.example.com", "http://a.example.com/a", true},
      {" other , CDN1 ", "http://cdn1/a", true},
      {"cdn1:8080", "http://cdn1:8080/a", true},
      {"cdn1:8080", "http://cdn1/a", false},
      {"10.0.0.0/8", "http://10.1.2.3/a", true},
      {"10.0.0.0/8", "http://11.1.2.3/a", false},
      {"192.0.2.1", "http://192.0.2.1:81/a", true},
      {"::1", "http://[::1]:81/a", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.no_proxy + " " + c.address);
    // The URLs are all http and a proxy for http is set, so NO_PROXY alone decides the outcome.
    const ProxySettings settings{"http://p:1", "", c.no_proxy};
    EXPECT_EQ(ProxyFor(settings, c.address), c.direct ? "" : "http://p:1");
  }
}

TEST(ProxySettings, NetworkWhoseMaskIsNoLengthMatchesNothing) {
  struct Case {
    std::string no_proxy, address;
    bool direct;
  } cases[] = {
      // The widest and narrowest masks of each family.
      {"10.0.0.0/0", "http://11.1.2.3/a", true},
      {"10.1.2.3/32", "http://10.1.2.3/a", true},
      {"10.1.2.3/32", "http://10.1.2.4/a", false},
      {"10.0.0.0/008", "http://10.1.2.3/a", true},
      {"10.0.0.0/008", "http://11.1.2.3/a", false},
      {"::/0", "http://[2001:db8::1]/a", true},
      {"2001:db8::/32", "http://[2001:db8::1]/a", true},
      {"2001:db8::/32", "http://[2001:db9::1]/a", false},
      {"2001:db8::1/128", "http://[2001:db8::1]/a", true},
      // A mask that is not a whole number within the family's range is no
      // network: it sends nothing past the proxy, not everything.
      {"10.0.0.0/x", "http://11.1.2.3/a", false},
      {"10.0.0.0/x", "http://10.1.2.3/a", false},
      {"10.0.0.0/", "http://10.1.2.3/a", false},
      {"10.0.0.0/-8", "http://10.1.2.3/a", false},
      {"10.0.0.0/+8", "http://10.1.2.3/a", false},
      {"10.0.0.0/ 8", "http://10.1.2.3/a", false},
      {"10.0.0.0/8x", "http://10.1.2.3/a", false},
      {"10.0.0.0/8/8", "http://10.1.2.3/a", false},
      {"10.0.0.0/33", "http://10.1.2.3/a", false},
      {"10.0.0.0/2147483647", "http://10.1.2.3/a", false},
      {"10.0.0.0/4294967304", "http://10.1.2.3/a", false},
      {"10.0.0.0/99999999999999999999", "http://10.1.2.3/a", false},
      {"::/129", "http://[2001:db8::1]/a", false},
      {"::/x", "http://[2001:db8::1]/a", false},
      // The other entries still count.
      {"10.0.0.0/x,cdn1", "http://cdn1/a", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.no_proxy + " " + c.address);
    const ProxySettings settings{"http://p:1", "", c.no_proxy};
    EXPECT_EQ(ProxyFor(settings, c.address), c.direct ? "" : "http://p:1");
  }
}

TEST(ProxySettings, UpperCaseNameComesFirst) {
  setenv("HTTP_PROXY", "http://upper:1", 1);
  setenv("http_proxy", "http://lower:1", 1);
  // Set but empty, which is a different state from unset and has to give way to the lower-case
  // name all the same.
  setenv("NO_PROXY", "", 1);
  setenv("no_proxy", "cdn1", 1);
  const ProxySettings settings = ProxySettings::FromEnvironment();
  EXPECT_EQ(settings.http_proxy, "http://upper:1");
  // An empty upper-case variable falls back to the lower-case one.
  EXPECT_EQ(settings.no_proxy, "cdn1");
  // The environment belongs to the whole process, so the names are removed before another test can
  // read them.
  for (const char* name : {"HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy"}) unsetenv(name);
}

}  // namespace
}  // namespace platform
