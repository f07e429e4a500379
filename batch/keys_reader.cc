/*
 * Cuts a byte stream into keys. Next refills a fixed chunk from the source when it is used up,
 * looks for an LF, and collects in partial_ a line that spans chunks. Finish yields what is left
 * in partial_ once the source ends or fails, and stopped_ then makes each later call return
 * nullopt.
 */
#include "batch/keys_reader.h"

#include <cstring>
#include <utility>

namespace batch {
namespace {

// Whether a CR was dropped.
bool DropTrailingCr(std::string& line) {
  if (line.empty() || line.back() != '\r') return false;
  line.pop_back();
  return true;
}

}  // namespace

// name_ is initialised before source_ takes the file away.
KeysReader::KeysReader(platform::InputFile file)
    : name_(file.path()), source_([file = std::move(file)](std::span<char> buffer) mutable {
        return file.Read(buffer);
      }) {}

KeysReader::KeysReader(std::string name, Source source)
    : KeysReader(std::move(name), std::move(source), Position{}) {}

KeysReader::KeysReader(std::string name, Source source, Position start)
    : name_(std::move(name)),
      source_(std::move(source)),
      lines_done_(start.lines),
      offset_(start.offset) {}

std::optional<std::string> KeysReader::Next() {
  if (stopped_) return std::nullopt;
  for (;;) {
    if (chunk_pos_ == chunk_len_) {
      auto n = source_(chunk_);
      if (!n) {
        // The error is stored first, yet Finish may still return a last key, so callers should
        // look at error() only after nullopt.
        error_ = std::move(n.error());
        return Finish();
      }
      if (*n == 0) return Finish();
      chunk_pos_ = 0;
      chunk_len_ = *n;
    }
    const char* start = chunk_.data() + chunk_pos_;
    const size_t avail = chunk_len_ - chunk_pos_;
    const char* lf = static_cast<const char*>(std::memchr(start, '\n', avail));
    const size_t take = lf == nullptr ? avail : static_cast<size_t>(lf - start);
    // Checked before anything is appended, with the CR counted: 65,535 bytes and a CR make 65,536
    // and stop the scan.
    if (partial_.size() + take > kMaxLine) {
      stopped_ = true;
      error_ =
          platform::Error{name_ + ":" + std::to_string(lines_done_ + 1) +
                          ": line too long (more than " + std::to_string(kMaxLine) + " bytes)"};
      return std::nullopt;
    }
    if (lf == nullptr) {
      // Reserved whole once, so the line buffer never grows past its limit.
      if (partial_.capacity() < kMaxLine) partial_.reserve(kMaxLine);
      partial_.append(start, take);
      chunk_pos_ = chunk_len_;
      continue;
    }
    chunk_pos_ += take + 1;
    ++lines_done_;
    std::string key;
    if (partial_.empty()) {
      key.assign(start, take);
    } else {
      partial_.append(start, take);
      // Copied rather than moved, so that partial_ keeps its reserved buffer for the next line
      // that crosses a chunk.
      key = partial_;
      partial_.clear();
    }
    // Added before the CR is dropped: "a\r\n" moves the offset by 2 + 1 = 3.
    offset_ += key.size() + 1;
    line_end_ = DropTrailingCr(key) ? "\r\n" : "\n";
    return key;
  }
}

std::optional<std::string> KeysReader::Finish() {
  stopped_ = true;
  if (partial_.empty()) return std::nullopt;
  ++lines_done_;
  std::string key = std::move(partial_);
  partial_ = std::string();
  offset_ += key.size();
  line_end_ = DropTrailingCr(key) ? "\r" : "";
  return key;
}

std::string KeysFileLine(std::string_view key) {
  std::string line(key);
  // The key "a\r" is written as "a\r\r\n", from which the reader removes one CR and the LF.
  line += key.ends_with('\r') ? "\r\n" : "\n";
  return line;
}

}  // namespace batch
