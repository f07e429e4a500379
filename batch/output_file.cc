/*
 * Writes a file through stdio and keeps its length beside it, so that the file can be cut back to
 * a size noted earlier. The length is read at opening, grows with each whole write and is read
 * again after a failed one. For a pipe or a terminal it stays empty through every Write.
 */
#include "batch/output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file.h"

namespace batch {

namespace {

// The file's length, for a regular file.
std::optional<uint64_t> RegularSize(std::FILE* file) {
  struct stat st;
  if (::fstat(::fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

}  // namespace

platform::Result<OutputFile> OutputFile::Open(const std::string& path, bool append) {
  std::FILE* file = std::fopen(path.c_str(), append ? "ab" : "wb");
  if (file == nullptr) {
    return platform::Fail("open " + path + ": " + platform::SystemErrorText(errno));
  }
  // Under append the size starts at what the file already holds.
  return OutputFile(file, path, RegularSize(file));
}

OutputFile::~OutputFile() {
  if (file_ != nullptr) std::fclose(file_);
}

void OutputFile::Write(std::string_view bytes) {
  const size_t written = std::fwrite(bytes.data(), 1, bytes.size(), file_);
  const bool flushed = std::fflush(file_) == 0;
  if (!size_) return;
  if (written == bytes.size() && flushed) {
    *size_ += written;
    return;
  }
  // After a failed write only the file itself knows how much of it went in.
  std::clearerr(file_);
  size_ = RegularSize(file_);
}

platform::Status OutputFile::CutTo(uint64_t size) {
  // Bytes still buffered would otherwise be written after the cut.
  std::fflush(file_);
  if (::ftruncate(::fileno(file_), static_cast<off_t>(size)) != 0) {
    return platform::Fail("truncate " + path_ + ": " + platform::SystemErrorText(errno));
  }
  size_ = size;
  return {};
}

void OutputFile::Sync() {
  // fsync reaches only what stdio has handed to the kernel.
  std::fflush(file_);
  ::fsync(::fileno(file_));
}

}  // namespace batch
