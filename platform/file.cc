/*
 * Reads files through a descriptor that each InputFile owns alone, with -1 standing for none.
 * Failures are built by FileFailure from the action, the path and the system's text, and ReadAll
 * passes on those of Read.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace platform {

namespace {

// Every path this reader opens was named by the operator, on the command line
// or in the configuration, so its failures are shown as written.
std::unexpected<Error> FileFailure(std::string text) {
  auto failure = Fail(std::move(text));
  failure.error().as_written = true;
  return failure;
}

}  // namespace

std::string SystemErrorText(int error_number) {
  std::string text = std::strerror(error_number);
  // "No such file" becomes "no such file", but a text that opens with two capitals, such as an
  // acronym, keeps them.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' &&
      !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z')) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

Result<InputFile> InputFile::Open(const std::string& path) {
  // The system call would stop at the NUL and set no errno for it, so the error is chosen here.
  if (path.find('\0') != std::string::npos) {
    return FileFailure("open " + path + ": " + SystemErrorText(EINVAL));
  }
  int fd;
  // A signal can interrupt the call before it opens anything, so it is tried again.
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return FileFailure("open " + path + ": " + SystemErrorText(errno));
  return InputFile(fd, path);
}

InputFile::InputFile(InputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  // Without this test, a move onto itself would close the descriptor it is meant to keep.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<size_t> InputFile::Read(std::span<char> buffer) {
  ssize_t n;
  do {
    n = ::read(fd_, buffer.data(), buffer.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) return FileFailure("read " + path_ + ": " + SystemErrorText(errno));
  return static_cast<size_t>(n);
}

Result<std::string> InputFile::ReadAll() {
  std::string all;
  char chunk[65536];
  for (;;) {
    // A short read is not the end; only 0 is. A failure midway discards what was gathered.
    auto n = Read(chunk);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return all;
    all.append(chunk, *n);
  }
}

}  // namespace platform
