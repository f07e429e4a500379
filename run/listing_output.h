#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "platform/error.h"

namespace run {

// The name FILE is written under until it is whole: one fixed name beside it,
// so that the next listing into FILE finds what a killed one left.
std::string ListingTemporary(const std::string& path);

// Where --list-keys writes: FILE under its temporary name, renamed to FILE
// once whole, or standard output for "-". The temporary is locked from the
// moment it is made until it is renamed or removed, and a temporary that no
// listing holds is a killed listing's leftover: Open removes it (see
// removed_leftover()) and makes a new one. One that a listing holds is never
// touched.
class ListingOutput {
 public:
  // Errors read "open <temporary>: <description>", or, when a running listing
  // holds the temporary, "another listing is writing "<temporary>"; wait for
  // it to end or name another file".
  [[nodiscard]] static platform::Result<ListingOutput> Open(const std::string& path,
                                                            std::FILE* standard_output);
  ListingOutput(ListingOutput&& other) noexcept
      : path_(std::move(other.path_)),
        temporary_(std::move(other.temporary_)),
        file_(std::exchange(other.file_, nullptr)),
        removed_leftover_(other.removed_leftover_) {}
  ListingOutput& operator=(ListingOutput&&) = delete;
  // Unless committed, nothing is left behind.
  ~ListingOutput();

  // Whether Open removed a killed listing's temporary on its way.
  bool removed_leftover() const { return removed_leftover_; }
  const std::string& temporary() const { return temporary_; }

  void Write(std::string_view bytes) { std::fwrite(bytes.data(), 1, bytes.size(), file_); }

  // Flushes the keys to disk and puts the file in its place. Errors read
  // "write <path>: <description>".
  [[nodiscard]] platform::Status Commit();

 private:
  ListingOutput(std::string path, std::string temporary, std::FILE* file, bool removed_leftover)
      : path_(std::move(path)),
        temporary_(std::move(temporary)),
        file_(file),
        removed_leftover_(removed_leftover) {}
  std::string path_;
  std::string temporary_;  // empty: standard output
  std::FILE* file_;
  bool removed_leftover_ = false;
};

}  // namespace run
