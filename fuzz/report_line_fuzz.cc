// A report line carries outside input, the key and the message of a failure,
// and is read by other programs. Whatever they hold, the line is one line of
// JSON that the project's own reader gives back its key, outcome and figures
// from. The input's first 16 bytes give the figures and the outcome; the rest
// is the key, then after the first LF the message.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "batch/run_report.h"
#include "fuzz/mended.h"
#include "platform/crypto.h"
#include "platform/json_reader.h"
#include "platform/utf8.h"
#include "work/rewrite_outcome.h"

namespace {

uint64_t Figure(const uint8_t* bytes) {
  uint64_t n = 0;
  std::memcpy(&n, bytes, sizeof n);
  return n;
}

// The key, outcome and figures the input gives, as a run would report them.
struct Given {
  batch::KeyRecord record;
  work::RewriteFacts facts;
  std::string_view name;
  int attempts = 0;
  std::string message;
};

Given FromInput(const uint8_t* data, size_t size) {
  constexpr std::string_view kOutcomes[] = {work::kRewritten, work::kUnchanged, batch::kFailed,
                                            work::kWouldRewrite, work::kAlreadyRewritten};
  constexpr work::BackupState kBackups[] = {
      work::BackupState::kMade,   work::BackupState::kExisted,  work::BackupState::kOff,
      work::BackupState::kFailed, work::BackupState::kInDryRun, work::BackupState::kNotNeeded};
  const std::string_view rest(reinterpret_cast<const char*>(data) + 16, size - 16);
  const size_t lf = rest.find('\n');
  Given given;
  given.record.line = Figure(data);
  given.record.key = rest.substr(0, lf);
  given.facts.lines_changed = Figure(data + 8) >> 8;
  given.facts.bytes_before = Figure(data + 8) & 0xFFFF;
  given.facts.bytes_after = given.facts.lines_changed ^ given.record.line;
  given.facts.backup = kBackups[data[1] % std::size(kBackups)];
  given.facts.verified = data[3] & 1;
  given.name = kOutcomes[data[0] % std::size(kOutcomes)];
  given.attempts = static_cast<int8_t>(data[2]);
  given.message = lf == std::string_view::npos ? "" : rest.substr(lf + 1);
  given.record.outcome = work::RewriteOutcome(given.record.key, given.name, given.facts,
                                              given.attempts, given.message);
  return given;
}

// What the project's own reader gives back of a report line.
struct ReadBack {
  uint64_t number = 0, lines_changed = 0, bytes_before = 0, bytes_after = 0, attempts = 0;
  std::string key = "-", key_base64 = "-", outcome, backup, error = "-";
  bool verified = false;
};

ReadBack Read(const std::string& line) {
  ReadBack r;
  const std::array<platform::json::Field, 11> fields = {{
      {"line", &r.number},
      {"key", &r.key},
      {"key_base64", &r.key_base64},
      {"outcome", &r.outcome},
      {"lines_changed", &r.lines_changed},
      {"bytes_before", &r.bytes_before},
      {"bytes_after", &r.bytes_after},
      {"backup", &r.backup},
      {"attempts", &r.attempts},
      {"error", &r.error},
      {"verified", &r.verified},
  }};
  std::vector<std::string> unknown;
  auto decoded = platform::json::DecodeFirstValue(line, "Report", fields, &unknown);
  if (!decoded || *decoded != platform::json::Decoded::kObject || !unknown.empty()) std::abort();
  return r;
}

// The key's exact bytes, as text when they are UTF-8 and in Base64 when not.
void CheckKey(const std::string& key, const ReadBack& r) {
  if (platform::IsValidUtf8(key)) {
    if (r.key != key || r.key_base64 != "-") std::abort();
    return;
  }
  std::string url_safe = r.key_base64;
  for (char& c : url_safe) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  if (r.key != "-" || platform::Base64UrlDecode(url_safe) != key) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 16) return 0;
  const Given given = FromInput(data, size);
  const std::string line = batch::ReportLine(given.record);
  if (line.find('\n') != std::string::npos || line.find('\r') != std::string::npos) std::abort();
  const ReadBack r = Read(line);
  CheckKey(given.record.key, r);
  const work::RewriteFacts& facts = given.facts;
  if (r.outcome != given.name || r.backup != work::BackupStateName(facts.backup)) std::abort();
  if (r.number != given.record.line || r.lines_changed != facts.lines_changed ||
      r.bytes_before != facts.bytes_before || r.bytes_after != facts.bytes_after ||
      r.verified != facts.verified) {
    std::abort();
  }
  if (r.attempts != static_cast<uint64_t>(given.attempts < 0 ? 0 : given.attempts)) std::abort();
  // A failure's message, mended to UTF-8; no other outcome has one.
  if (r.error != (given.name == batch::kFailed ? fuzz::Mended(given.message) : "-")) std::abort();
  return 0;
}
