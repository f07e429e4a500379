// The main of the test binary: GoogleTest's, with the proxy variables cleared
// first.
#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>

#include "testing/radosgw_server.h"

namespace {

// Tests talk to servers on loopback: a proxy set on the machine that runs them
// must not stand in between. Set up before any test, so before any transport
// reads the environment; the programs that tests start inherit the cleared
// environment too.
class ClearProxyVariables final : public ::testing::Environment {
 public:
  void SetUp() override {
    for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY",
                             "no_proxy", "ALL_PROXY", "all_proxy"}) {
      unsetenv(name);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new ClearProxyVariables);
  ::testing::AddGlobalTestEnvironment(new testing_support::RadosgwEnvironment);
  return RUN_ALL_TESTS();
}
