#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace platform {

// The system's description of an errno value in the lower-case form our
// messages use: "no such file or directory".
std::string SystemErrorText(int error_number);

// A file opened for sequential reading; closes itself.
class InputFile {
 public:
  // Errors read "open " + path + ": " + description. A path that holds a NUL
  // byte names no file ("invalid argument"): it is never cut at the NUL.
  [[nodiscard]] static Result<InputFile> Open(const std::string& path);

  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  // Reads up to `buffer.size()` bytes; 0 at the end of the file. Errors read
  // "read " + path + ": " + description.
  [[nodiscard]] Result<size_t> Read(std::span<char> buffer);
  // Reads the rest of the file.
  [[nodiscard]] Result<std::string> ReadAll();
  const std::string& path() const { return path_; }

 private:
  InputFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

}  // namespace platform
