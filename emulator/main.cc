// unhost-emulator: serves a bucket's download domain, the management endpoint
// and the upload endpoint on loopback ports over a folder on disk, prints the
// configuration file that points unhost at it and then "ready" on a line of
// its own, and serves until SIGINT or SIGTERM. Everything it says goes to
// standard output.

#include <signal.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include "emulator/emulator.h"
#include "emulator/options.h"
#include "emulator/tool_configuration.h"
#include "platform/file.h"
#include "platform/open_files.h"

namespace {

int Usage(const std::string& problem) {
  std::cout << "unhost-emulator: " << problem << "\n" << emulator::kUsage << std::flush;
  return 2;
}

int Failure(const std::string& text) {
  std::cout << "unhost-emulator: " << text << "\n" << std::flush;
  return 1;
}

// Reads a secret from a file; one final line break, as an editor or echo
// leaves it, is not part of the secret.
platform::Result<std::string> ReadSecret(const std::string& path) {
  auto file = platform::InputFile::Open(path);
  if (!file) return std::unexpected(file.error());
  auto text = file->ReadAll();
  if (!text) return std::unexpected(text.error());
  if (text->ends_with('\n')) text->pop_back();
  if (text->ends_with('\r')) text->pop_back();
  return *text;
}

// Hands every file under `folder` to `take`, one at a time, with its path
// relative to `folder` ("/" between the names); an error names the folder
// after `what`, or is what `take` returned.
platform::Status ForEachFolderFile(
    std::string_view what, const std::string& folder,
    const std::function<platform::Status(std::string key, std::string bytes)>& take) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::recursive_directory_iterator it(folder, error);
  if (error) return platform::Fail(std::string(what) + " " + folder + ": " + error.message());
  for (const fs::directory_entry& entry : it) {
    if (!entry.is_regular_file(error)) continue;
    auto file = platform::InputFile::Open(entry.path().string());
    if (!file) return std::unexpected(file.error());
    auto bytes = file->ReadAll();
    if (!bytes) return std::unexpected(bytes.error());
    auto taken = take(entry.path().lexically_relative(folder).generic_string(), std::move(*bytes));
    if (!taken) return taken;
  }
  return {};
}

// Stores every file under `folder` in the download domain's bucket, each
// as it is read, so that a seed of big playlists is never held whole.
platform::Status Seed(const emulator::Emulator& emulator, const std::string& folder) {
  return ForEachFolderFile("seed", folder, [&](std::string key, std::string bytes) {
    return emulator.Put(emulator.options().bucket, key, bytes);
  });
}

// --list and --cat: a look at the root, without serving.
int Inspect(const emulator::CommandLine& line) {
  const emulator::ObjectStore store(line.options.root);
  if (line.action == emulator::CommandLine::Action::kList) {
    auto keys = store.Keys(line.bucket);
    if (!keys) return Failure(keys.error().text);
    for (const std::string& key : *keys) std::cout << key << "\n";
    std::cout << std::flush;
    return 0;
  }
  auto object = store.Get(line.bucket, line.key);
  if (!object) return Failure(object.error().text);
  if (!*object) return Failure("no such object: " + line.key);
  std::cout << **object << std::flush;
  return 0;
}

// Reads into the options what the command line names by file: the secret key
// and the stale copies.
platform::Status ReadFiles(emulator::CommandLine& line) {
  emulator::Options& options = line.options;
  if (line.secret_key_file) {
    auto secret = ReadSecret(*line.secret_key_file);
    if (!secret) return std::unexpected(secret.error());
    options.secret_key = std::move(*secret);
  }
  if (!line.stale_seed.empty()) {
    auto read = ForEachFolderFile("stale seed", line.stale_seed,
                                  [&](std::string key, std::string bytes) -> platform::Status {
                                    options.stale_copies.emplace(std::move(key), std::move(bytes));
                                    return {};
                                  });
    if (!read) return read;
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  auto parsed = emulator::ParseCommandLine(args);
  if (!parsed) return Usage(parsed.error().text);
  emulator::CommandLine& line = *parsed;
  using Action = emulator::CommandLine::Action;
  if (line.action == Action::kHelp) {
    std::cout << emulator::kUsage << std::flush;
    return 0;
  }
  if (line.action == Action::kList || line.action == Action::kCat) return Inspect(line);
  if (auto read = ReadFiles(line); !read) return Failure(read.error().text);
  // A thousand jobs keep thousands of connections open, beyond the usual soft
  // limit of descriptors: as many as the hard limit, the machine's to set.
  platform::RaiseOpenFileLimit(std::numeric_limits<uint64_t>::max());
  // Grown now, with one thread: grown by connections as they come, the table
  // of open files would stall every accept() each time it doubles.
  platform::ReserveOpenFiles(3 * static_cast<uint64_t>(line.options.threads_per_endpoint) + 64);

  // Blocked before any thread starts, so that every thread inherits the mask
  // and the signals wait for sigwait below.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  auto started = emulator::Emulator::Start(line.options);
  if (!started) return Failure(started.error().text);
  std::unique_ptr<emulator::Emulator> emulator = std::move(*started);
  if (!line.seed.empty()) {
    if (auto seeded = Seed(*emulator, line.seed); !seeded) {
      return Failure(seeded.error().text);
    }
  }

  std::cout << emulator::ToolConfiguration(*emulator, line.secret_key_file) << "ready\n"
            << std::flush;

  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  const emulator::Stats stats = emulator->stats();
  emulator.reset();
  std::cout << stats.Json() << "\n" << std::flush;
  return 0;
}
