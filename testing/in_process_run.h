#pragma once

// Header only: the test support library links no part of the tool above
// platform/, and the tests that run the batch in-process link it all.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "batch/stop_request.h"
#include "run/driver.h"

namespace testing_support {

// Runs the batch with `args` inside this process, so that the test can stop
// it through `stop`: its exit status and what it printed.
inline std::pair<int, std::string> RunInProcess(const std::vector<std::string>& args,
                                                batch::StopRequest& stop) {
  char* text = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  run::RunEnvironment env;
  env.stop = &stop;
  const int status = run::RunBatch(args, out, env);
  std::fclose(out);
  std::string printed(text, size);
  std::free(text);
  return {status, std::move(printed)};
}

}  // namespace testing_support
