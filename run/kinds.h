#pragma once

#include <chrono>
#include <cstdio>
#include <memory>
#include <span>

#include "batch/kind_of_work.h"
#include "command/kind_of_run.h"
#include "run/driver.h"
#include "run/run_plan.h"

namespace run {

// One kind of run, registered in kinds.cc: what the command line knows of it,
// and what runs it, which is one of the two below.
struct Kind {
  command::KindOfRun about;
  // The work on each key of the keys file, made once for the run.
  std::unique_ptr<batch::KindOfWork> (*make_work)(const RunSettings& settings) = nullptr;
  // A run of its own over the bucket rather than a keys file.
  RunEnding (*run_alone)(const RunSettings& settings, std::FILE* out, const RunEnvironment& env,
                         std::chrono::steady_clock::time_point started) = nullptr;
};

// Every kind, in the order --help lists their options.
std::span<const Kind> Kinds();

// What the command line knows of each of Kinds(), for ParseCommandLine.
command::KindList KindsOfRun();

// The kind the parsed command asks for.
const Kind& KindOf(const Options& options);

}  // namespace run
