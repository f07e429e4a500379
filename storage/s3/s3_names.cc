/*
 * Converts between S3's wire forms and plain values: keys and queries are percent-encoded, ETags
 * unquoted and times read into ticks. Both time readers read their digits with Number and leave
 * the calendar check and the arithmetic to Ticks. No state is kept between calls.
 */
#include "storage/s3/s3_names.h"

#include <algorithm>
#include <charconv>
#include <chrono>

#include "platform/url.h"

namespace storage::s3 {

std::string KeyPath(std::string_view key) { return platform::PercentEncode(key, "/"); }

std::string CanonicalQuery(std::vector<std::pair<std::string, std::string>> parameters) {
  for (auto& [name, value] : parameters) {
    name = platform::PercentEncode(name);
    value = platform::PercentEncode(value);
  }
  // Sorting comes after encoding because the two orders differ: raw "~" precedes "é", but "%C3%A9"
  // precedes "~".
  std::sort(parameters.begin(), parameters.end());
  std::string query;
  for (const auto& [name, value] : parameters) {
    if (!query.empty()) query += '&';
    query.append(name).append("=").append(value);
  }
  return query;
}

std::string_view UnquotedEtag(std::string_view etag) {
  // The size test keeps a lone quote, which is both front and back, from counting as a pair. The
  // result points into the caller's text.
  if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"') {
    return etag.substr(1, etag.size() - 2);
  }
  return etag;
}

bool IsMd5Etag(std::string_view etag) {
  return etag.size() == 32 && std::all_of(etag.begin(), etag.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

namespace {

// Succeeds only when the number fills the whole field, so "1:" fails as a field of two.
bool Number(std::string_view text, size_t at, size_t length, int& out) {
  if (at + length > text.size()) return false;
  const char* first = text.data() + at;
  auto [end, failed] = std::from_chars(first, first + length, out);
  return failed == std::errc() && end == first + length;
}

std::optional<uint64_t> Ticks(int year, int month, int day, int hour, int minute, int second,
                              uint64_t fraction_ticks) {
  using namespace std::chrono;
  // The parameters hide the chrono types of the same names, hence the full qualification.
  const year_month_day date{std::chrono::year(year),
                            std::chrono::month(static_cast<unsigned>(month)),
                            std::chrono::day(static_cast<unsigned>(day))};
  // ok() refuses days such as 30 February. Second 60, a leap second, passes and counts as the
  // first second of the next minute.
  if (!date.ok() || year < 1970 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  const auto at = sys_days(date) + hours(hour) + minutes(minute) + seconds(second);
  return static_cast<uint64_t>(duration_cast<seconds>(at.time_since_epoch()).count()) * 10'000'000 +
         fraction_ticks;
}

}  // namespace

std::optional<uint64_t> IsoTime(std::string_view text) {
  int year, month, day, hour, minute, second;
  // The size test comes first, so that the fixed positions exist before they are read.
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text.back() != 'Z' || !Number(text, 0, 4, year) ||
      !Number(text, 5, 2, month) || !Number(text, 8, 2, day) || !Number(text, 11, 2, hour) ||
      !Number(text, 14, 2, minute) || !Number(text, 17, 2, second)) {
    return std::nullopt;
  }
  uint64_t fraction = 0;
  std::string_view rest = text.substr(19, text.size() - 20);
  if (!rest.empty()) {
    if (rest.front() != '.' || rest.size() < 2) return std::nullopt;
    // The first decimal is worth 1,000,000 ticks, so ".456" gives 4,560,000. After seven digits
    // the scale is 0: further ones are checked but add nothing.
    uint64_t scale = 1'000'000;
    for (char c : rest.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      fraction += static_cast<uint64_t>(c - '0') * scale;
      scale /= 10;
    }
  }
  return Ticks(year, month, day, hour, minute, second, fraction);
}

std::optional<uint64_t> HttpTime(std::string_view text) {
  // "Tue, 05 Jan 2027 01:02:03 GMT"
  static constexpr std::string_view kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
  int day, year, hour, minute, second;
  if (text.size() != 29 || text.substr(3, 2) != ", " || text.substr(25) != " GMT" ||
      !Number(text, 5, 2, day) || !Number(text, 12, 4, year) || !Number(text, 17, 2, hour) ||
      !Number(text, 20, 2, minute) || !Number(text, 23, 2, second)) {
    return std::nullopt;
  }
  const size_t month = kMonths.find(text.substr(8, 3));
  // A hit off a multiple of three straddles two names, as "anF" at 1 does; "Mar" at 6 gives month
  // 3.
  if (month == std::string_view::npos || month % 3 != 0) return std::nullopt;
  return Ticks(year, static_cast<int>(month / 3) + 1, day, hour, minute, second, 0);
}

}  // namespace storage::s3
