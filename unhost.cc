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
  // The allocator keeps its own tuning: a pad on every heap's growth cost
  // resident memory at a thousand jobs and bought no time that could be
  // measured, while it stopped glibc from raising its mmap threshold, so that
  // every big body was mapped and unmapped afresh.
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
