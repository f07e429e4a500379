#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/file.h"

namespace batch {

// Splits a keys file into keys, one per line, streaming it so that memory stays
// bounded whatever the number of keys:
// - lines are separated by LF; one CR directly before the LF is removed (and one
//   trailing CR of a last line without LF); a CR anywhere else is kept, so a
//   file with CR-only line ends is one line;
// - an LF at the very end adds no empty line, but an empty line is a key;
// - every other byte (blanks, NUL, invalid UTF-8) is kept.
// Reads 4,096 bytes at a time into a line buffer of 65,536 bytes, so a line may
// hold at most 65,535 bytes before its LF (a CR before the LF included; the same
// for a last line without LF). A longer line stops the scan there.
class KeysReader {
 public:
  // Fills `buffer` with up to its size in bytes: 0 at the end, or an error.
  using Source = std::move_only_function<platform::Result<size_t>(std::span<char>)>;

  static constexpr size_t kMaxLine = 65535;
  static constexpr size_t kChunk = 4096;

  // Where a source begins within the whole keys file, for a run that goes on
  // after a prefix it has already read: the lines and bytes before it.
  struct Position {
    uint64_t lines = 0;
    uint64_t offset = 0;
  };

  explicit KeysReader(platform::InputFile file);
  // For sources other than a file; `name` stands for the file in messages.
  KeysReader(std::string name, Source source);
  // Line numbers and offsets count from `start`.
  KeysReader(std::string name, Source source, Position start);

  // The next key, or nullopt when reading stopped (end of file, or an error: see
  // error()). The bytes read before a read error are still split into keys
  // (including a last partial line) before it is reported.
  [[nodiscard]] std::optional<std::string> Next();

  // Why reading stopped; nullopt at a clean end of file. The too-long error
  // reads "<name>:<line number>: line too long (more than 65535 bytes)"; read
  // errors are the source's own ("read <path>: <description>" for a file).
  const std::optional<platform::Error>& error() const { return error_; }

  // Of the last key returned (the start, before the first): its line number
  // counted from 1 within the whole file, which is how many lines are done,
  // and the byte offset in the whole file just after its line end.
  uint64_t lines_done() const { return lines_done_; }
  uint64_t offset() const { return offset_; }
  // The raw bytes that followed the last key returned on its line: "\n" or
  // "\r\n", or for a last line without LF "" (or "\r", the CR it lost), so
  // that the key and its line end are exactly the bytes of its line.
  std::string_view line_end() const { return line_end_; }

 private:
  // Ends the scan, yielding the last line if it had no LF.
  std::optional<std::string> Finish();

  std::string name_;
  Source source_;
  std::array<char, kChunk> chunk_;
  size_t chunk_pos_ = 0;
  size_t chunk_len_ = 0;
  // The start of a line that crossed a chunk boundary; never above kMaxLine.
  std::string partial_;
  uint64_t lines_done_ = 0;
  uint64_t offset_ = 0;
  std::string_view line_end_;
  bool stopped_ = false;
  std::optional<platform::Error> error_;
};

// The line of a keys file that reads back as `key`: the key and LF, or CR LF
// for a key that ends in CR (the reader takes one CR before an LF as part of
// the line end). A key that holds LF cannot be written as one line.
std::string KeysFileLine(std::string_view key);

}  // namespace batch
