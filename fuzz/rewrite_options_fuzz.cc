// Checks the rewrite with options against its reference: the same rules
// stated as POSIX expressions (testing/regex_rewriter.h). The input's first
// line chooses the options in words separated by blanks: "http", "https",
// "tags", "host=PATTERN" and "with=PREFIX"; a pattern or prefix that its
// parser refuses is left out, and other words are ignored. The rest of the
// input is the playlist. Every way of running the rewrite must agree with the
// reference, and with the default options also with today's StripHostsInPlace.
// With --relative added (and no prefix) every way must change the lines that
// the root-relative rewrite changes, and agree on how.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "playlist/rewrite.h"
#include "playlist/rewrite_options.h"
#include "playlist/rewrite_with_options.h"
#include "testing/regex_rewriter.h"

namespace {

playlist::RewriteOptions OptionsFrom(std::string_view header) {
  playlist::RewriteOptions options;
  bool http = false;
  bool https = false;
  for (size_t at = 0; at <= header.size();) {
    size_t blank = header.find(' ', at);
    if (blank == std::string_view::npos) blank = header.size();
    const std::string_view word = header.substr(at, blank - at);
    at = blank + 1;
    if (word == "http") {
      http = true;
    } else if (word == "https") {
      https = true;
    } else if (word == "tags") {
      options.tags = true;
    } else if (word.starts_with("host=") && options.hosts.size() < 4) {
      if (auto pattern = playlist::ParseHostPattern(word.substr(5))) {
        options.hosts.push_back(*pattern);
      }
    } else if (word.starts_with("with=")) {
      if (auto prefix = playlist::ParseReplacement(word.substr(5))) options.replacement = *prefix;
    }
  }
  options.schemes = {http || !https, https};
  return options;
}

// The body rebuilt from RewrittenLines, each `after` in place of its `before`.
std::string FromLines(std::string_view body, const std::vector<playlist::RewrittenLine>& lines) {
  std::string rebuilt;
  const char* at = body.data();
  for (const playlist::RewrittenLine& line : lines) {
    if (line.before.data() < at) std::abort();
    rebuilt.append(at, line.before.data());
    rebuilt += line.after;
    at = line.before.data() + line.before.size();
  }
  rebuilt.append(at, body.data() + body.size());
  return rebuilt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t lf = input.find('\n');
  const std::string_view header = input.substr(0, lf);
  const std::string_view body = lf == std::string_view::npos ? "" : input.substr(lf + 1);
  const playlist::RewriteOptions options = OptionsFrom(header);

  const testing_support::RegexRewriter reference(options);
  if (!reference.compiled()) std::abort();
  const auto want = reference.Rewrite(body);
  const size_t want_lines = want ? want->lines : 0;
  const std::string want_body = want ? want->body : std::string(body);

  std::string in_place(body);
  if (playlist::RewriteHostsInPlace(in_place, options) != want_lines) std::abort();
  if (in_place != want_body) std::abort();

  std::string into;
  if (playlist::RewriteHostsInto(body, options, into) != want_lines) std::abort();
  if (want_lines != 0 && into != want_body) std::abort();

  const std::vector<playlist::RewrittenLine> lines = playlist::RewrittenLines(body, options);
  if (lines.size() != want_lines || FromLines(body, lines) != want_body) std::abort();

  if (options.IsDefault()) {
    std::string today(body);
    if (playlist::StripHostsInPlace(today) != want_lines || today != want_body) std::abort();
  }

  playlist::RewriteOptions relative = options;
  relative.replacement.clear();
  size_t root_lines = want_lines;
  if (!options.replacement.empty()) {
    const testing_support::RegexRewriter root(relative);
    if (!root.compiled()) std::abort();
    const auto rooted = root.Rewrite(body);
    root_lines = rooted ? rooted->lines : 0;
  }
  relative.relative = true;
  // The root, and a directory deep enough that references outgrow addresses.
  for (const std::string_view base : {"/", "/cdn1/a/b/c/d/"}) {
    std::string relative_in_place(body);
    if (playlist::RewriteHostsInPlace(relative_in_place, relative, base) != root_lines) {
      std::abort();
    }
    std::string relative_into;
    if (playlist::RewriteHostsInto(body, relative, relative_into, base) != root_lines) std::abort();
    if (root_lines != 0 && relative_into != relative_in_place) std::abort();
    const auto relative_lines = playlist::RewrittenLines(body, relative, base);
    if (relative_lines.size() != root_lines ||
        FromLines(body, relative_lines) != relative_in_place) {
      std::abort();
    }
  }
  return 0;
}
