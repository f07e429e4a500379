// unhost-emulator: serves a bucket's download domain, the management endpoint
// and the upload endpoint on loopback ports over a folder on disk, prints the
// configuration members that point unhost at it, and serves until SIGINT or
// SIGTERM. Everything it says goes to standard output.

#include <signal.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "emulator/emulator.h"
#include "platform/file.h"
#include "platform/json_writer.h"

namespace {

constexpr char kUsage[] =
    "usage: unhost-emulator --root DIR --bucket NAME --access-key AK"
    " (--secret-key SK | --secret-key-file FILE) [--listen ADDR] [--download-port N]"
    " [--management-port N] [--upload-port N] [--keep-alive SECONDS] [--seed DIR]\n"
    "       unhost-emulator --root DIR --list BUCKET\n"
    "       unhost-emulator --root DIR --cat BUCKET KEY\n";

int Usage(const std::string& problem) {
  std::cout << "unhost-emulator: " << problem << "\n" << kUsage << std::flush;
  return 2;
}

int Failure(const std::string& text) {
  std::cout << "unhost-emulator: " << text << "\n" << std::flush;
  return 1;
}

bool ParsePort(const std::string& text, int& port) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  return error == std::errc() && end == text.data() + text.size() && port >= 0 && port <= 65535;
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

// Stores every file under `folder` in the bucket, keyed by its path relative
// to `folder` with "/" between the names.
platform::Status Seed(const emulator::Emulator& emulator, const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::recursive_directory_iterator it(folder, error);
  if (error) return platform::Fail("seed " + folder + ": " + error.message());
  for (const fs::directory_entry& entry : it) {
    if (!entry.is_regular_file(error)) continue;
    auto file = platform::InputFile::Open(entry.path().string());
    if (!file) return std::unexpected(file.error());
    auto bytes = file->ReadAll();
    if (!bytes) return std::unexpected(bytes.error());
    const std::string key = entry.path().lexically_relative(folder).generic_string();
    if (auto put = emulator.Put(emulator.options().bucket, key, *bytes); !put) return put;
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> values;
  std::vector<std::string> cat;
  static const char* const kValued[] = {
      "--root",   "--bucket",        "--access-key",      "--secret-key",  "--secret-key-file",
      "--listen", "--download-port", "--management-port", "--upload-port", "--keep-alive",
      "--seed",   "--list"};
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    if (name == "--help" || name == "-h") {
      std::cout << kUsage << std::flush;
      return 0;
    }
    if (name == "--cat") {
      if (i + 2 >= argc) return Usage("--cat needs a bucket and a key");
      cat = {argv[i + 1], argv[i + 2]};
      i += 2;
      continue;
    }
    std::string value;
    const size_t equals = name.find('=');
    bool inline_value = false;
    if (name.starts_with("--") && equals != std::string::npos) {
      value = name.substr(equals + 1);
      name.resize(equals);
      inline_value = true;
    }
    bool known = false;
    for (const char* valued : kValued) known = known || name == valued;
    if (!known) return Usage("unknown option " + name);
    if (!inline_value) {
      if (i + 1 >= argc) return Usage(name + " needs a value");
      value = argv[++i];
    }
    values[name] = value;
  }
  auto get = [&](const std::string& name) {
    const auto it = values.find(name);
    return it == values.end() ? std::string() : it->second;
  };

  if (!values.contains("--root")) return Usage("--root is required");
  const emulator::ObjectStore store(get("--root"));
  if (values.contains("--list")) {
    auto keys = store.Keys(get("--list"));
    if (!keys) return Failure(keys.error().text);
    for (const std::string& key : *keys) std::cout << key << "\n";
    std::cout << std::flush;
    return 0;
  }
  if (!cat.empty()) {
    auto object = store.Get(cat[0], cat[1]);
    if (!object) return Failure(object.error().text);
    if (!*object) return Failure("no such object: " + cat[1]);
    std::cout << **object << std::flush;
    return 0;
  }

  emulator::Options options;
  options.root = get("--root");
  options.bucket = get("--bucket");
  options.access_key = get("--access-key");
  if (!values.contains("--bucket")) return Usage("--bucket is required");
  if (!values.contains("--access-key")) return Usage("--access-key is required");
  if (values.contains("--secret-key") == values.contains("--secret-key-file")) {
    return Usage("give one of --secret-key and --secret-key-file");
  }
  if (values.contains("--secret-key")) {
    options.secret_key = get("--secret-key");
  } else {
    auto secret = ReadSecret(get("--secret-key-file"));
    if (!secret) return Failure(secret.error().text);
    options.secret_key = std::move(*secret);
  }
  if (values.contains("--listen")) options.listen = get("--listen");
  for (auto [name, port] : {std::pair{"--download-port", &options.download_port},
                            std::pair{"--management-port", &options.management_port},
                            std::pair{"--upload-port", &options.upload_port}}) {
    if (values.contains(name) && !ParsePort(get(name), *port)) {
      return Usage(std::string(name) + " must be a port number");
    }
  }
  if (values.contains("--keep-alive")) {
    int seconds = 0;
    if (!ParsePort(get("--keep-alive"), seconds) || seconds == 0) {
      return Usage("--keep-alive must be a number of seconds");
    }
    options.keep_alive_seconds = seconds;
  }

  // Blocked before any thread starts, so that every thread inherits the mask
  // and the signals wait for sigwait below.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  auto started = emulator::Emulator::Start(options);
  if (!started) return Failure(started.error().text);
  std::unique_ptr<emulator::Emulator> emulator = std::move(*started);
  if (values.contains("--seed")) {
    if (auto seeded = Seed(*emulator, get("--seed")); !seeded) {
      return Failure(seeded.error().text);
    }
  }

  std::cout << "\"domain\": " << platform::json::Quoted(emulator->DownloadDomain()) << ",\n"
            << "\"management_host\": " << platform::json::Quoted(emulator->ManagementHost())
            << ",\n"
            << "\"upload_host\": " << platform::json::Quoted(emulator->UploadHost()) << ",\n"
            << "\"access_key\": " << platform::json::Quoted(options.access_key) << ",\n"
            << "\"bucket\": " << platform::json::Quoted(options.bucket) << "\n"
            << "ready\n"
            << std::flush;

  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  const emulator::Stats stats = emulator->stats();
  emulator.reset();
  std::cout << stats.Json() << "\n" << std::flush;
  return 0;
}
