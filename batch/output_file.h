#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/error.h"

namespace batch {

// A file the run writes as it goes (--failed-keys, --report), flushed after
// every line so that it is complete up to the last key handled whatever ends
// the run.
class OutputFile {
 public:
  // Errors read "open <path>: <description>".
  [[nodiscard]] static platform::Result<OutputFile> Open(const std::string& path, bool append);
  OutputFile(OutputFile&& other) noexcept
      : file_(std::exchange(other.file_, nullptr)),
        path_(std::move(other.path_)),
        size_(other.size_) {}
  OutputFile& operator=(OutputFile&&) = delete;
  ~OutputFile();

  void Write(std::string_view bytes);

  // The bytes in the file, when it is a regular file (a pipe or a terminal
  // has no length to go back to).
  std::optional<uint64_t> size() const { return size_; }
  // Cuts a regular file back to its first `size` bytes, which it must hold;
  // what is written next follows them. Errors read "truncate <path>:
  // <description>".
  [[nodiscard]] platform::Status CutTo(uint64_t size);
  // Asks the system to put what was written on disk, so that a size recorded
  // elsewhere still holds after a crash of the machine. Errors are ignored,
  // as write errors are.
  void Sync();

 private:
  OutputFile(std::FILE* file, std::string path, std::optional<uint64_t> size)
      : file_(file), path_(std::move(path)), size_(size) {}
  std::FILE* file_;
  std::string path_;
  std::optional<uint64_t> size_;
};

}  // namespace batch
