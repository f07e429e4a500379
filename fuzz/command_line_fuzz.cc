// The command line is outside input: an operator, a script or a job runner
// writes it. The input is the arguments after the program name, separated by
// NUL bytes (which no argument can hold).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "batch/exit_status.h"
#include "command/options.h"
#include "playlist/rewrite_options.h"
#include "run/driver.h"
#include "run/kinds.h"

namespace {

// Bytes that a message shown as one line must not hold.
bool OneLineOfText(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  return true;
}

std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> words;
  for (size_t at = 0; at <= text.size();) {
    size_t blank = text.find(' ', at);
    if (blank == std::string_view::npos) blank = text.size();
    if (blank > at) words.emplace_back(text.substr(at, blank - at));
    at = blank + 1;
  }
  return words;
}

// Every number that was accepted lies in its option's range.
void CheckRanges(const command::Options& o) {
  if (o.retries < 0 || o.retries > 10) std::abort();
  if (o.max_time_seconds < 1 || o.max_time_seconds > 86400) std::abort();
  if (o.jobs < 1 || o.jobs > 1024) std::abort();
  if (o.shard.count < 1 || o.shard.index >= o.shard.count) std::abort();
  if (o.from_line < 1) std::abort();
  if (!o.rewrite.schemes.http && !o.rewrite.schemes.https) std::abort();
  for (const playlist::HostPattern& pattern : o.rewrite.hosts) {
    if (pattern.text.empty()) std::abort();
    if (pattern.port.find_first_not_of("0123456789") != std::string::npos) std::abort();
    std::string joined;
    for (size_t i = 0; i < pattern.pieces.size(); ++i) {
      if (i > 0) joined += '*';
      joined += pattern.pieces[i];
    }
    if (joined != pattern.host) std::abort();
  }
}

// The arguments the input gives, after the program name: its pieces between
// NUL bytes.
std::vector<std::string> Arguments(std::string_view input) {
  std::vector<std::string> args = {"unhost"};
  for (size_t at = 0; at < input.size();) {
    size_t nul = input.find('\0', at);
    if (nul == std::string_view::npos) nul = input.size();
    args.emplace_back(input.substr(at, nul - at));
    at = nul + 1;
  }
  return args;
}

// The rewrite options, written out as a command line (as a checkpoint
// records them), read back as the same.
void CheckRewriteOptionsReadBack(const command::Options& options) {
  const std::string text = playlist::RewriteOptionsText(options.rewrite);
  std::vector<std::string> again = {"unhost", "config.json"};
  for (std::string& word : Words(text)) again.push_back(std::move(word));
  const command::CommandLine reread = command::ParseCommandLine(again, run::KindsOfRun());
  if (reread.action != command::CommandAction::kRun ||
      playlist::RewriteOptionsText(reread.options.rewrite) != text) {
    std::abort();
  }
}

// A usage error is the problem, one line of text, and the usage line; it
// ends the run before anything is read or contacted, and the run prints just
// those lines.
void CheckUsageError(const std::vector<std::string>& args, const std::string& error) {
  const std::string want_end = "\n" + std::string(command::kUsageLine);
  if (!error.starts_with("unhost: ") || !error.ends_with(want_end)) std::abort();
  if (!OneLineOfText(std::string_view(error).substr(0, error.size() - want_end.size()))) {
    std::abort();
  }
  char* printed = nullptr;
  size_t printed_size = 0;
  std::FILE* out = open_memstream(&printed, &printed_size);
  if (out == nullptr) return;
  batch::StopRequest stop;
  run::RunEnvironment env;
  env.progress_fd = -1;
  env.stop = &stop;
  env.new_transport = [](const platform::TransportLimits&,
                         platform::FiberLoop*) -> std::unique_ptr<platform::Transport> {
    std::abort();
  };
  const int status = run::RunBatch(args, out, env);
  std::fclose(out);
  const std::string shown(printed, printed_size);
  std::free(printed);
  if (status != batch::ToInt(batch::ExitStatus::kConfig) || shown != error + "\n") std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> args =
      Arguments(std::string_view(reinterpret_cast<const char*>(data), size));
  const command::CommandLine line = command::ParseCommandLine(args, run::KindsOfRun());
  switch (line.action) {
    case command::CommandAction::kRun:
      CheckRanges(line.options);
      CheckRewriteOptionsReadBack(line.options);
      break;
    case command::CommandAction::kUsageError:
      CheckUsageError(args, line.usage_error);
      break;
    case command::CommandAction::kNoArguments:
      if (args.size() != 1) std::abort();
      break;
    case command::CommandAction::kHelp:
    case command::CommandAction::kVersion:
      break;
  }
  return 0;
}
