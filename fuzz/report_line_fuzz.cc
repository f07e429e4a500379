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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 16) return 0;
  constexpr std::string_view kOutcomes[] = {work::kRewritten, work::kUnchanged, batch::kFailed,
                                            work::kWouldRewrite};
  constexpr work::BackupState kBackups[] = {work::BackupState::kMade, work::BackupState::kExisted,
                                            work::BackupState::kOff, work::BackupState::kFailed,
                                            work::BackupState::kInDryRun};
  const std::string_view rest(reinterpret_cast<const char*>(data) + 16, size - 16);
  const size_t lf = rest.find('\n');

  batch::KeyRecord record;
  record.line = Figure(data);
  record.key = rest.substr(0, lf);
  work::RewriteFacts facts;
  facts.lines_changed = Figure(data + 8) >> 8;
  facts.bytes_before = Figure(data + 8) & 0xFFFF;
  facts.bytes_after = facts.lines_changed ^ record.line;
  facts.backup = kBackups[data[1] % 5];
  facts.verified = data[3] & 1;
  const std::string_view name = kOutcomes[data[0] % 4];
  const int attempts_given = static_cast<int8_t>(data[2]);
  const std::string message(lf == std::string_view::npos ? "" : rest.substr(lf + 1));
  record.outcome = work::RewriteOutcome(record.key, name, facts, attempts_given, message);
  const std::string line = batch::ReportLine(record);
  if (line.find('\n') != std::string::npos || line.find('\r') != std::string::npos) std::abort();

  uint64_t number = 0, lines_changed = 0, bytes_before = 0, bytes_after = 0, attempts = 0;
  std::string key = "-", key_base64 = "-", outcome, backup, error = "-";
  bool verified = false;
  const std::array<platform::json::Field, 11> fields = {{
      {"line", &number},
      {"key", &key},
      {"key_base64", &key_base64},
      {"outcome", &outcome},
      {"lines_changed", &lines_changed},
      {"bytes_before", &bytes_before},
      {"bytes_after", &bytes_after},
      {"backup", &backup},
      {"attempts", &attempts},
      {"error", &error},
      {"verified", &verified},
  }};
  std::vector<std::string> unknown;
  auto decoded = platform::json::DecodeFirstValue(line, "Report", fields, &unknown);
  if (!decoded || *decoded != platform::json::Decoded::kObject || !unknown.empty()) std::abort();

  // The key's exact bytes, as text when they are UTF-8 and in Base64 when not.
  if (platform::IsValidUtf8(record.key)) {
    if (key != record.key || key_base64 != "-") std::abort();
  } else {
    std::string url_safe = key_base64;
    for (char& c : url_safe) {
      if (c == '+') c = '-';
      if (c == '/') c = '_';
    }
    if (key != "-" || platform::Base64UrlDecode(url_safe) != record.key) std::abort();
  }
  if (outcome != name || backup != work::BackupStateName(facts.backup)) std::abort();
  if (number != record.line || lines_changed != facts.lines_changed ||
      bytes_before != facts.bytes_before || bytes_after != facts.bytes_after ||
      verified != facts.verified) {
    std::abort();
  }
  if (attempts != static_cast<uint64_t>(attempts_given < 0 ? 0 : attempts_given)) std::abort();
  // A failure's message, mended to UTF-8; no other outcome has one.
  if (error != (name == batch::kFailed ? fuzz::Mended(message) : "-")) std::abort();
  return 0;
}
