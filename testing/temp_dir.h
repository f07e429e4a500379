#pragma once

#include <string>
#include <string_view>

namespace testing_support {

// A fresh directory under the system's temporary directory, removed with all
// it holds when the object goes. A test that cannot get one cannot mean
// anything, so failing to make it ends the process with a message.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "unhost-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name.
  std::string Path(std::string_view name) const;
  // Writes `bytes` into the file `name` (replacing it) and returns its path.
  std::string Write(std::string_view name, std::string_view bytes) const;

 private:
  std::string path_;
};

// The whole content of the file at `path`; empty when it cannot be read.
std::string ReadFile(const std::string& path);

}  // namespace testing_support
