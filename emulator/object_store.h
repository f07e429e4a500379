#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace emulator {

// Objects kept on disk: under the root, one folder per bucket, one file per
// key. Bucket names and keys are arbitrary bytes, so both are mapped to names
// made only of [A-Za-z0-9._-] and "%XX" escapes, in which "/" is always
// escaped and a leading "." too: a name can never be "." or "..", hold a path
// separator or a NUL, or leave its bucket's folder. The names stay readable
// ("live%2Fch1%2Findex.m3u8") and the mapping is one to one.
//
// A key too long for one file name is split into pieces of at most 240 bytes;
// every piece but the last is a folder whose name ends in "+", a byte the
// mapping escapes everywhere else, so that a folder and a file never collide.
// The empty key and the empty bucket name are stored as "%".
//
// Every write goes to a temporary file in the bucket's folder (its name begins
// with ".", so it is never taken for an object) and is then renamed or linked
// into place, so that a reader sees the old object or the new one, never a
// part. Safe to use from several threads.
// What the service tells of an object besides its bytes.
struct ObjectFacts {
  uint64_t size = 0;
  std::string hash;       // the service's content hash of the bytes
  uint64_t put_time = 0;  // when it was last written, in 100 ns units since 1970
};

class ObjectStore {
 public:
  explicit ObjectStore(std::string root) : root_(std::move(root)) {}

  // Where an object lies, relative to the root: bucket folder, "/", key path.
  static std::string RelativePath(std::string_view bucket, std::string_view key);

  // Creates the root and the bucket's folder when missing.
  [[nodiscard]] platform::Status CreateBucket(std::string_view bucket) const;
  // Stores `bytes` under the key, replacing what was there.
  [[nodiscard]] platform::Status Put(std::string_view bucket, std::string_view key,
                                     std::string_view bytes) const;
  // Stores `bytes` under the key unless the key exists; false when it does.
  // The test and the write are one step.
  [[nodiscard]] platform::Result<bool> PutIfAbsent(std::string_view bucket, std::string_view key,
                                                   std::string_view bytes) const;
  // The object's bytes, or nullopt when the key (or its bucket) is absent.
  [[nodiscard]] platform::Result<std::optional<std::string>> Get(std::string_view bucket,
                                                                 std::string_view key) const;
  // The object's facts, or nullopt when the key (or its bucket) is absent.
  [[nodiscard]] platform::Result<std::optional<ObjectFacts>> Stat(std::string_view bucket,
                                                                  std::string_view key) const;
  // Every key of the bucket, in byte order; empty when the bucket is absent.
  [[nodiscard]] platform::Result<std::vector<std::string>> Keys(std::string_view bucket) const;

  const std::string& root() const { return root_; }

 private:
  [[nodiscard]] platform::Result<bool> Write(std::string_view bucket, std::string_view key,
                                             std::string_view bytes, bool replace) const;
  std::string root_;
};

}  // namespace emulator
