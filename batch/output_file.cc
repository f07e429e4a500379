#include "batch/output_file.h"

#include <cerrno>

#include "platform/file.h"

namespace batch {

platform::Result<OutputFile> OutputFile::Open(const std::string& path, bool append) {
  std::FILE* file = std::fopen(path.c_str(), append ? "ab" : "wb");
  if (file == nullptr) {
    return platform::Fail("open " + path + ": " + platform::SystemErrorText(errno));
  }
  return OutputFile(file);
}

OutputFile::~OutputFile() {
  if (file_ != nullptr) std::fclose(file_);
}

void OutputFile::Write(std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), file_);
  std::fflush(file_);
}

}  // namespace batch
