// Peak resident memory and throughput of the keys reader over large keys
// files. Each size runs in a child process of its own, so that the peak that
// the kernel reports for it belongs to that size alone: the figures for 100,000
// and 1,000,000 lines should be the same, as the reader holds a fixed amount of
// memory whatever the number of keys.
//
// Usage: unhost_keys_bench [lines...]   (default: 100000 1000000)

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "batch/keys_reader.h"
#include "platform/file.h"

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

std::string KeyAt(unsigned long i) {
  char key[64];
  int n = std::snprintf(key, sizeof key, "live/channel-%04lu/index-%08lu.m3u8", i % 1000, i);
  return std::string(key, static_cast<size_t>(n));
}

// Writes the file a line at a time through stdio's small buffer, so that making
// it adds nothing to the peak being measured.
bool WriteKeysFile(const std::string& path, unsigned long lines) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
  if (!file) return false;
  for (unsigned long i = 0; i < lines; ++i) {
    const std::string line = KeyAt(i) + "\n";
    if (std::fwrite(line.data(), 1, line.size(), file.get()) != line.size()) return false;
  }
  return std::fflush(file.get()) == 0;
}

// Runs in the child: makes the file, reads it back and prints the rate.
int Measure(unsigned long lines) {
  std::string dir = (std::filesystem::temp_directory_path() / "unhost_keys_bench.XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) {
    std::printf("cannot make a temporary directory\n");
    return 1;
  }
  const std::string path = dir + "/keys.txt";
  int status = 1;
  if (!WriteKeysFile(path, lines)) {
    std::printf("cannot write %s\n", path.c_str());
  } else if (auto input = platform::InputFile::Open(path); !input) {
    std::printf("%s\n", input.error().text.c_str());
  } else {
    const auto start = std::chrono::steady_clock::now();
    batch::KeysReader reader(std::move(*input));
    unsigned long count = 0;
    std::optional<std::string> last;
    while (auto key = reader.Next()) {
      ++count;
      last = std::move(key);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (reader.error()) {
      std::printf("%s\n", reader.error()->text.c_str());
    } else if (count != lines || (lines > 0 && last != KeyAt(lines - 1))) {
      std::printf("read %lu keys, expected %lu\n", count, lines);
    } else {
      std::printf("%8lu lines: %7.1f ms, %6.2f million lines/s", lines, seconds * 1e3,
                  lines / seconds / 1e6);
      status = 0;
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  std::fflush(stdout);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<unsigned long> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoul(argv[i], nullptr, 10));
  if (sizes.empty()) sizes = {100000, 1000000};
  int failures = 0;
  for (unsigned long lines : sizes) {
    std::fflush(stdout);
    const pid_t child = fork();
    if (child < 0) {
      std::printf("fork failed\n");
      return 1;
    }
    if (child == 0) _exit(Measure(lines));
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
      std::printf("\nthe run for %lu lines failed\n", lines);
      ++failures;
      continue;
    }
    // Linux reports ru_maxrss in KiB.
    std::printf(", peak RSS %.2f MiB\n", usage.ru_maxrss / 1024.0);
  }
  return failures == 0 ? 0 : 1;
}
