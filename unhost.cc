// unhost: strips scheme and host from the absolute segment addresses of HLS
// playlists kept in an object-storage bucket, key by key.
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "command/config.h"
#include "run/driver.h"

int main(int argc, char** argv) {
  // Each thread allocates from a heap of its own, which the allocator grows a
  // few pages at a time, and every growth changes the process's map of memory,
  // which holds up the other threads' page faults: at a thousand jobs the
  // threads' first round trips queued on it. A heap starts with room to spare
  // instead; only the pages touched are ever backed.
  mallopt(M_TOP_PAD, 16 << 20);
  try {
    const std::vector<std::string> args(argv, argv + argc);
    run::RunEnvironment env;
    // The one read of the environment for the run: a container platform
    // passes a secret this way.
    if (const char* secret = std::getenv(command::kSecretKeyVariable)) env.secret_key = secret;
    // And as the S3 ecosystem passes its keys.
    if (const char* key = std::getenv("AWS_ACCESS_KEY_ID")) env.aws.access_key_id = key;
    if (const char* key = std::getenv("AWS_SECRET_ACCESS_KEY")) env.aws.secret_access_key = key;
    if (const char* token = std::getenv("AWS_SESSION_TOKEN")) env.aws.session_token = token;
    return run::RunBatch(args, stdout, env);
  } catch (const std::bad_alloc&) {
    // Only memory can run out this way; the message goes where all ours go.
    std::fputs("out of memory\n", stdout);
    return 2;
  }
}
