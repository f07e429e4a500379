#pragma once

#include <cstdio>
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
  OutputFile(OutputFile&& other) noexcept : file_(std::exchange(other.file_, nullptr)) {}
  OutputFile& operator=(OutputFile&&) = delete;
  ~OutputFile();

  void Write(std::string_view bytes);

 private:
  explicit OutputFile(std::FILE* file) : file_(file) {}
  std::FILE* file_;
};

}  // namespace batch
