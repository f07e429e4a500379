// unhost: strips scheme and host from the absolute segment addresses of HLS
// playlists kept in an object-storage bucket, key by key.
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "command/config.h"
#include "run/driver.h"

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> args(argv, argv + argc);
    run::RunEnvironment env;
    // The one read of the environment for the run: a container platform
    // passes a secret this way.
    if (const char* secret = std::getenv(command::kSecretKeyVariable)) env.secret_key = secret;
    return run::RunBatch(args, stdout, env);
  } catch (const std::bad_alloc&) {
    // Only memory can run out this way; the message goes where all ours go.
    std::fputs("out of memory\n", stdout);
    return 2;
  }
}
