/*
 * Splits a request target into path and query and resolves percent-escapes. Both parsers cut at
 * the separators first and decode the pieces afterwards, so an escaped "?", "&" or "=" stays data.
 * One broken escape makes the whole result nullopt.
 */
#include "emulator/request_target.h"

namespace emulator {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> PercentDecode(std::string_view text, bool plus_is_blank) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+' && plus_is_blank) {
      out += ' ';
      continue;
    }
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must exist: "%4" at the end is refused, "%41" is not.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = HexDigit(text[i + 1]);
    const int low = HexDigit(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // "%2F" gives 2 << 4 | 15 = 47, a slash.
    out += static_cast<char>(high << 4 | low);
    i += 2;
  }
  return out;
}

}  // namespace

std::optional<Target> ParseTarget(std::string_view target) {
  if (!target.starts_with("/")) return std::nullopt;
  Target out;
  const size_t question = target.find('?');
  if (question != std::string_view::npos) out.raw_query = std::string(target.substr(question + 1));
  // Without a "?" this takes the whole target. A "+" in a path stays a plus.
  auto path = PercentDecode(target.substr(0, question), /*plus_is_blank=*/false);
  if (!path) return std::nullopt;
  out.path = std::move(*path);
  return out;
}

std::optional<std::vector<std::pair<std::string, std::string>>> ParseQuery(
    std::string_view raw_query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!raw_query.empty()) {
    const size_t amp = raw_query.find('&');
    const std::string_view pair = raw_query.substr(0, amp);
    raw_query = amp == std::string_view::npos ? std::string_view() : raw_query.substr(amp + 1);
    if (pair.empty()) continue;
    // The first "=" divides the pair, so "a=b=c" gives "a" and "b=c". Repeated names are all kept.
    const size_t equals = pair.find('=');
    auto name = PercentDecode(pair.substr(0, equals), true);
    auto value = PercentDecode(
        equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1), true);
    if (!name || !value) return std::nullopt;
    pairs.emplace_back(std::move(*name), std::move(*value));
  }
  return pairs;
}

}  // namespace emulator
