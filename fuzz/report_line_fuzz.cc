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

#include "platform/crypto.h"
#include "platform/json_reader.h"
#include "platform/utf8.h"
#include "run/run_report.h"

namespace {

uint64_t Figure(const uint8_t* bytes) {
  uint64_t n = 0;
  std::memcpy(&n, bytes, sizeof n);
  return n;
}

// `bytes` with each byte that begins no valid UTF-8 sequence as U+FFFD, as the
// JSON writer and reader both mend text.
std::string Mended(std::string_view bytes) {
  std::string out;
  while (!bytes.empty()) {
    const size_t n = platform::Utf8SequenceLength(bytes);
    out += n == 0 ? std::string_view("\xEF\xBF\xBD") : bytes.substr(0, n);
    bytes.remove_prefix(n == 0 ? 1 : n);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 16) return 0;
  constexpr run::KeyResult kResults[] = {run::KeyResult::kRewritten, run::KeyResult::kUnchanged,
                                         run::KeyResult::kFailed,    run::KeyResult::kWouldRewrite,
                                         run::KeyResult::kRestored,  run::KeyResult::kWouldRestore};
  constexpr run::BackupState kBackups[] = {run::BackupState::kMade,     run::BackupState::kExisted,
                                           run::BackupState::kOff,      run::BackupState::kFailed,
                                           run::BackupState::kInDryRun, run::BackupState::kNotPart};
  const std::string_view rest(reinterpret_cast<const char*>(data) + 16, size - 16);
  const size_t lf = rest.find('\n');

  run::KeyOutcome o;
  o.line = Figure(data);
  o.lines_changed = Figure(data + 8) >> 8;
  o.bytes_before = Figure(data + 8) & 0xFFFF;
  o.bytes_after = o.lines_changed ^ o.line;
  o.outcome = kResults[data[0] % 6];
  o.backup = kBackups[data[1] % 6];
  o.attempts = static_cast<int8_t>(data[2]);
  o.verified = data[3] & 1;
  o.key = rest.substr(0, lf);
  o.error = lf == std::string_view::npos ? "" : rest.substr(lf + 1);
  const std::string line = run::ReportLine(o);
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
  if (platform::IsValidUtf8(o.key)) {
    if (key != o.key || key_base64 != "-") std::abort();
  } else {
    std::string url_safe = key_base64;
    for (char& c : url_safe) {
      if (c == '+') c = '-';
      if (c == '/') c = '_';
    }
    if (key != "-" || platform::Base64UrlDecode(url_safe) != o.key) std::abort();
  }
  if (outcome != run::KeyResultName(o.outcome) || backup != run::BackupStateName(o.backup)) {
    std::abort();
  }
  if (number != o.line || lines_changed != o.lines_changed || bytes_before != o.bytes_before ||
      bytes_after != o.bytes_after || verified != o.verified) {
    std::abort();
  }
  if (attempts != static_cast<uint64_t>(o.attempts < 0 ? 0 : o.attempts)) std::abort();
  // A failure's message, mended to UTF-8; no other outcome has one.
  if (error != (o.outcome == run::KeyResult::kFailed ? Mended(o.error) : "-")) std::abort();
  return 0;
}
