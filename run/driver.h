#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "batch/stop_request.h"
#include "command/config.h"
#include "platform/curl_transport.h"
#include "platform/http.h"

namespace run {

// What a run takes from the world around it, so that a test can hand in its
// own: where the progress display goes, how a worker gets its transport, and
// what asks the run to stop.
struct RunEnvironment {
  int progress_fd = 2;  // standard error
  // A new transport for one worker, with the run's time limits, asked for in
  // the worker's fiber of `loop` (several may ask at once), or with no loop
  // for a run's own exchanges. Null: libcurl with the environment's proxy
  // settings.
  std::function<std::unique_ptr<platform::Transport>(const platform::TransportLimits&,
                                                     platform::FiberLoop* loop)>
      new_transport;
  // Null: SIGINT and SIGTERM, caught for the run's length.
  batch::StopRequest* stop = nullptr;
  // The secret key from the environment (UNHOST_SECRET_KEY), used when the
  // configuration names none.
  std::string secret_key;
  // AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY and AWS_SESSION_TOKEN, for an
  // S3-compatible bucket whose configuration leaves its keys out.
  command::AwsEnvironment aws;
};

// A new transport for one worker of a run, with its time limits, over `loop`
// when it has one: the environment's, or libcurl with the environment's proxy
// settings.
std::unique_ptr<platform::Transport> MakeTransport(const RunEnvironment& env, int max_time_seconds,
                                                   platform::FiberLoop* loop = nullptr);

// One run of the tool over the command line `args` (program name first):
// parses the options, loads the configuration, then copies (when a backup
// bucket is set) and rewrites every key of the keys file, up to --jobs keys at
// a time. Prints each message as one line on `out`, in keys-file order, and
// returns the exit status (see ExitStatus).
int RunBatch(std::span<const std::string> args, std::FILE* out, const RunEnvironment& env = {});

}  // namespace run
