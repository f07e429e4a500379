#pragma once

#include <regex.h>

#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "playlist/rewrite_options.h"

namespace testing_support {

// The reference for the rewrite with options: the same rules stated as POSIX
// expressions, applied one line at a time, sharing no code with the scanner.
// Of the options it reads the schemes, each pattern's text as the operator
// wrote it, the replacement and the tags switch.
class RegexRewriter {
 public:
  struct Rewritten {
    std::string body;
    size_t lines = 0;
  };

  explicit RegexRewriter(const playlist::RewriteOptions& options)
      : replacement_(options.replacement), tags_(options.tags), keep_root_(!options.IsDefault()) {
    const std::string schemes = options.schemes.http && options.schemes.https ? "http|https"
                                : options.schemes.https                       ? "https"
                                                                              : "http";
    line_ = Compile("^(" + schemes + ")://[^/]*", 0);
    tag_ = Compile("^#EXT[^:]*:", 0);
    uri_ = Compile("^URI=\"((" + schemes + ")://[^/\"]*)[^\"]*\"", 0);
    attribute_ = Compile("^([^,\"]|\"[^\"]*\")*", 0);
    line_end_cr_ = Compile("\r$", 0);
    before_query_ = Compile("^[^?#]*", 0);
    after_user_ = Compile("^([^@]*@)*([^@]*)$", 0);
    port_ = Compile("^(([^:]*:)*[^:]*):([^]:]*)$", 0);
    for (const playlist::HostPattern& pattern : options.hosts) {
      std::string host = pattern.text;
      std::string port;
      Match m[4];
      if (Exec(*port_, pattern.text, m, 4)) {
        host = Group(pattern.text, m[1]);
        port = Group(pattern.text, m[3]);
      }
      patterns_.push_back({Compile("^" + GlobExpression(host) + "$", REG_ICASE), port});
    }
  }

  bool compiled() const { return compiled_; }

  // nullopt when no line changes.
  std::optional<Rewritten> Rewrite(std::string_view body) const {
    Rewritten out;
    for (size_t start = 0;;) {
      const size_t lf = body.find('\n', start);
      const bool has_lf = lf != std::string_view::npos;
      const std::string line(body.substr(start, has_lf ? lf - start : std::string_view::npos));
      std::string rewritten;
      // Only a true result makes rewritten usable; RewriteLine may have filled it with a copy even
      // when nothing changed.
      const bool changed = RewriteLine(line, has_lf, rewritten);
      out.body += changed ? rewritten : line;
      out.lines += changed;
      // A body ending in a line feed yields one last empty line, which adds nothing, so line
      // endings are reproduced exactly.
      if (!has_lf) break;
      out.body += '\n';
      start = lf + 1;
    }
    if (out.lines == 0) return std::nullopt;
    return out;
  }

 private:
  using Match = regmatch_t;

  // Held through unique_ptr, since copying this struct would leave two owners freeing one regex_t.
  struct Regex {
    regex_t re;
    ~Regex() { regfree(&re); }
  };

  struct Pattern {
    std::unique_ptr<Regex> host;
    // Empty means any port.
    std::string port;
  };

  std::unique_ptr<Regex> Compile(const std::string& expression, int flags) {
    auto regex = std::make_unique<Regex>();
    if (regcomp(&regex->re, expression.c_str(), REG_EXTENDED | flags) != 0) {
      compiled_ = false;
      // Something valid, so that the destructor has a compiled one to free.
      regcomp(&regex->re, "^$", REG_EXTENDED);
    }
    return regex;
  }

  // A match of the whole expression against `text` from `from` on, with `^`
  // at `from`.
  static bool Exec(const Regex& regex, std::string_view text, Match* m, size_t groups,
                   size_t from = 0) {
    // REG_STARTEND takes the bounds from m[0], so text needs no terminating NUL but m must have at
    // least one element. Offsets come back relative to `from`, which callers have to add again.
    m[0].rm_so = 0;
    m[0].rm_eo = static_cast<regoff_t>(text.size() - from);
    return regexec(&regex.re, text.data() + from, groups, m, REG_STARTEND) == 0;
  }

  static std::string Group(std::string_view text, const Match& m, size_t from = 0) {
    if (m.rm_so < 0) return "";
    return std::string(text.substr(from + m.rm_so, m.rm_eo - m.rm_so));
  }

  // "*" is any run of bytes; every other byte stands for itself.
  static std::string GlobExpression(const std::string& glob) {
    std::string out;
    for (const char c : glob) {
      if (c == '*') {
        // Chosen has already cut everything up to the last "@", so the hosts tested here hold
        // none.
        out += "[^@]*";
      } else if (std::isalnum(static_cast<unsigned char>(c))) {
        out += c;
      } else if (c == '^') {
        // A caret alone in brackets would read as a negation, so it is escaped instead. The other
        // punctuation goes in brackets: "*.a-b" becomes "[^@]*[.]a[-]b".
        out += "\\^";
      } else if (c == ']') {
        out += "[]]";
      } else {
        out += '[';
        out += c;
        out += ']';
      }
    }
    return out;
  }

  // Whether `authority` (the removed part after "://") names a chosen host.
  bool Chosen(std::string authority, bool at_lf) const {
    if (patterns_.empty()) return true;
    Match m[4];
    // A carriage return before the line feed would otherwise count as part of the host or port. It
    // is dropped for the comparison only.
    if (at_lf && Exec(*line_end_cr_, authority, m, 1)) authority.pop_back();
    if (Exec(*before_query_, authority, m, 1)) authority = Group(authority, m[0]);
    if (Exec(*after_user_, authority, m, 3)) authority = Group(authority, m[2]);
    std::string host = authority;
    std::string port;
    if (Exec(*port_, authority, m, 4)) {
      host = Group(authority, m[1]);
      port = Group(authority, m[3]);
    }
    for (const Pattern& pattern : patterns_) {
      if (!pattern.port.empty() && pattern.port != port) continue;
      if (Exec(*pattern.host, host, m, 1)) return true;
    }
    return false;
  }

  // With options, an authority not followed by "/" keeps the empty path it
  // meant: `removed` (scheme, "://" and what follows up to "/" or the end of
  // the address) ends at its first "?" or "#", or else before a CR that ends
  // the line, and the replacement and "/" take its place.
  std::string Rooted(std::string& removed, size_t scheme, bool at_end, bool cr_end) const {
    if (!keep_root_) return replacement_;
    Match m[1];
    const std::string authority = removed.substr(scheme + 3);
    Exec(*before_query_, authority, m, 1);
    const std::string host = Group(authority, m[0]);
    if (host.size() < authority.size()) {
      removed.resize(scheme + 3 + host.size());
    } else if (!at_end) {
      return replacement_;
    } else if (cr_end) {
      removed.pop_back();
    }
    return replacement_ + "/";
  }

  bool RewriteLine(const std::string& line, bool has_lf, std::string& out) const {
    Match m[4];
    if (Exec(*line_, line, m, 3)) {
      std::string removed = Group(line, m[0]);
      const std::string scheme = Group(line, m[1]);
      const bool at_end = removed.size() == line.size();
      const bool at_lf = has_lf && at_end;
      if (!Chosen(removed.substr(scheme.size() + 3), at_lf)) return false;
      const bool cr_end = at_lf && Exec(*line_end_cr_, removed, m, 1);
      const std::string with = Rooted(removed, scheme.size(), at_end, cr_end);
      if (removed == with) return false;
      out = with + line.substr(removed.size());
      return true;
    }
    if (!tags_ || !Exec(*tag_, line, m, 1)) return false;
    bool changed = false;
    size_t at = m[0].rm_eo;
    out = line.substr(0, at);
    for (;;) {
      size_t kept = at;  // line[kept, ...) still to be added
      size_t rest = at;  // where the attribute's remaining bytes begin
      if (Exec(*uri_, line, m, 3, at)) {
        std::string removed = Group(line, m[1], at);
        const std::string scheme = Group(line, m[2], at);
        const size_t removed_at = at + m[1].rm_so;
        const bool at_end = line[removed_at + removed.size()] == '"';
        rest = at + m[0].rm_eo;
        if (Chosen(removed.substr(scheme.size() + 3), false)) {
          const std::string with = Rooted(removed, scheme.size(), at_end, false);
          if (removed != with) {
            out += line.substr(at, removed_at - at) + with;
            kept = removed_at + removed.size();
            changed = true;
          }
        }
      }
      Exec(*attribute_, line, m, 1, rest);
      const size_t stop = rest + m[0].rm_eo;
      out += line.substr(kept, stop - kept);
      if (stop == line.size() || line[stop] == '"') {
        out += line.substr(stop);
        return changed;
      }
      out += ',';
      at = stop + 1;
    }
  }

  std::string replacement_;
  bool tags_;
  bool keep_root_;
  bool compiled_ = true;
  std::unique_ptr<Regex> line_, tag_, uri_, attribute_, line_end_cr_, before_query_, after_user_,
      port_;
  std::vector<Pattern> patterns_;
};

}  // namespace testing_support
