#include "playlist/rewrite_with_options.h"

#include <cstring>

namespace playlist {
namespace {

// The shortest removed part: "http://" with nothing after it. A replacement no
// longer than that never makes the output longer than the input read so far.
constexpr size_t kShortestRemoved = 7;

const char* Find(const char* p, const char* end, char c) {
  return p == end ? nullptr : static_cast<const char*>(std::memchr(p, c, end - p));
}

// Walks a body and hands each replacement that changes something, in order,
// to a sink: sink.Edit(line, start, stop, first), where [start, stop) is the
// removed part, `line` the start of its line and `first` whether it is the
// first change in that line.
class Scanner {
 public:
  explicit Scanner(const RewriteOptions& options) : options_(options) {}

  template <class Sink>
  void Scan(const char* const begin, const char* const end, Sink& sink) const {
    for (const char* line = begin; line != end;) {
      const char* lf;
      if (const size_t scheme = SchemeAt(line, end); scheme != 0) {
        const char* const stop = AuthorityEnd(line + scheme, end);
        const bool at_lf = stop != end && *stop == '\n';
        if (Chosen(line + scheme, stop, at_lf) && Changes(line, stop)) {
          sink.Edit(line, line, stop, true);
        }
        lf = at_lf ? stop : Find(stop, end, '\n');
      } else {
        lf = Find(line, end, '\n');
        if (options_.tags && end - line >= 4 && std::memcmp(line, "#EXT", 4) == 0) {
          Tag(line, lf == nullptr ? end : lf, sink);
        }
      }
      if (lf == nullptr) break;
      line = lf + 1;
    }
  }

 private:
  // The size of a chosen scheme and "://" at `p`, 0 when there is none.
  size_t SchemeAt(const char* p, const char* end) const {
    const size_t n = end - p;
    if (n < 7 || std::memcmp(p, "http", 4) != 0) return 0;
    if (options_.schemes.http && std::memcmp(p + 4, "://", 3) == 0) return 7;
    if (options_.schemes.https && n >= 8 && std::memcmp(p + 4, "s://", 4) == 0) return 8;
    return 0;
  }

  // The first "/" or LF from `p`, or `end`.
  static const char* AuthorityEnd(const char* p, const char* end) {
    while (p != end && *p != '/' && *p != '\n') ++p;
    return p;
  }

  // Whether the host in [begin, stop) is one to rewrite. `at_lf`: the removed
  // part runs to the LF, so that a CR before it ends the line, not the host.
  bool Chosen(const char* begin, const char* stop, bool at_lf) const {
    if (options_.hosts.empty()) return true;
    std::string_view authority(begin, stop - begin);
    if (at_lf && authority.ends_with('\r')) authority.remove_suffix(1);
    authority = authority.substr(0, authority.find_first_of("?#"));
    const size_t at = authority.rfind('@');
    if (at != std::string_view::npos) authority.remove_prefix(at + 1);
    const auto [host, port] = SplitPort(authority);
    for (const HostPattern& pattern : options_.hosts) {
      if (HostMatches(pattern, host, port)) return true;
    }
    return false;
  }

  bool Changes(const char* start, const char* stop) const {
    const std::string& with = options_.replacement;
    return static_cast<size_t>(stop - start) != with.size() ||
           std::memcmp(start, with.data(), with.size()) != 0;
  }

  // The URI attributes of the tag line [line, line_end).
  template <class Sink>
  void Tag(const char* const line, const char* const line_end, Sink& sink) const {
    const char* attribute = Find(line + 4, line_end, ':');
    // A URI needs a quote: most tag lines (#EXTINF) have none.
    if (attribute == nullptr || Find(attribute, line_end, '"') == nullptr) return;
    bool first = true;
    for (++attribute;;) {
      const char* p = attribute;
      if (line_end - p >= 5 && std::memcmp(p, "URI=\"", 5) == 0) {
        const char* const value = p + 5;
        const char* const close = Find(value, line_end, '"');
        if (close == nullptr) return;
        if (const size_t scheme = SchemeAt(value, close); scheme != 0) {
          const char* slash = Find(value + scheme, close, '/');
          const char* const stop = slash == nullptr ? close : slash;
          if (Chosen(value + scheme, stop, false) && Changes(value, stop)) {
            sink.Edit(line, value, stop, first);
            first = false;
          }
        }
        p = close + 1;
      }
      // On to the next attribute: the next "," outside quotes.
      for (;;) {
        while (p != line_end && *p != ',' && *p != '"') ++p;
        if (p == line_end) return;
        if (*p == ',') break;
        const char* const close = Find(p + 1, line_end, '"');
        if (close == nullptr) return;
        p = close + 1;
      }
      attribute = p + 1;
    }
  }

  const RewriteOptions& options_;
};

// What a rewrite would do: the changed lines, and the size it adds (or, when
// negative, takes away).
struct Measure {
  std::string_view replacement;
  size_t lines = 0;
  ptrdiff_t growth = 0;
  // Whether the output so far ever got longer than the input read so far, so
  // that writing in place would overwrite bytes not yet read.
  bool overtakes = false;

  void Edit(const char*, const char* start, const char* stop, bool first) {
    lines += first;
    growth += static_cast<ptrdiff_t>(replacement.size()) - (stop - start);
    overtakes = overtakes || growth > 0;
  }
};

// Writes the body with its replacements to `write`. In place, `write` starts
// at the body and stays behind the bytes still to be read (the caller makes
// sure), and nothing is moved until the first change.
template <bool kInPlace>
struct Writer {
  std::string_view replacement;
  const char* read;
  char* write;
  size_t lines = 0;

  void Copy(const char* to) {
    const size_t n = to - read;
    if constexpr (kInPlace) {
      if (write != read) std::memmove(write, read, n);
    } else if (n != 0) {
      std::memcpy(write, read, n);
    }
    write += n;
  }

  void Edit(const char*, const char* start, const char* stop, bool first) {
    lines += first;
    Copy(start);
    if (!replacement.empty()) std::memcpy(write, replacement.data(), replacement.size());
    write += replacement.size();
    read = stop;
  }
};

// Collects each changed line, before and after.
struct LineCollector {
  std::string_view replacement;
  const char* end;
  std::vector<RewrittenLine> lines;
  const char* read = nullptr;  // in the last line: the bytes from here on are still to add

  void Finish() {
    if (lines.empty()) return;
    RewrittenLine& last = lines.back();
    const char* const line_end = last.before.data() + last.before.size();
    last.after.append(read, line_end);
  }

  void Edit(const char* line, const char* start, const char* stop, bool first) {
    if (first) {
      Finish();
      const char* const lf = Find(stop, end, '\n');
      lines.push_back({std::string_view(line, (lf == nullptr ? end : lf) - line), ""});
      read = line;
    }
    lines.back().after.append(read, start);
    lines.back().after += replacement;
    read = stop;
  }
};

}  // namespace

size_t RewriteHostsInPlace(std::string& body, const RewriteOptions& options) {
  const Scanner scanner(options);
  char* const begin = body.data();
  const char* const end = begin + body.size();
  if (options.replacement.size() <= kShortestRemoved) {
    Writer<true> writer{options.replacement, begin, begin};
    scanner.Scan(begin, end, writer);
    if (writer.lines == 0) return 0;
    writer.Copy(end);
    body.resize(writer.write - begin);
    return writer.lines;
  }
  Measure measure{options.replacement};
  scanner.Scan(begin, end, measure);
  if (measure.lines == 0) return 0;
  const size_t size = body.size() + measure.growth;
  if (!measure.overtakes) {
    Writer<true> writer{options.replacement, begin, begin};
    scanner.Scan(begin, end, writer);
    writer.Copy(end);
    body.resize(size);
    return measure.lines;
  }
  std::string out;
  out.resize_and_overwrite(size, [&](char* dest, size_t) {
    Writer<false> writer{options.replacement, begin, dest};
    scanner.Scan(begin, end, writer);
    writer.Copy(end);
    return size;
  });
  body = std::move(out);
  return measure.lines;
}

size_t RewriteHostsInto(std::string_view body, const RewriteOptions& options, std::string& out) {
  out.clear();
  const Scanner scanner(options);
  const char* const begin = body.data();
  const char* const end = begin + body.size();
  Measure measure{options.replacement};
  scanner.Scan(begin, end, measure);
  if (measure.lines == 0) return 0;
  const size_t size = body.size() + measure.growth;
  out.resize_and_overwrite(size, [&](char* dest, size_t) {
    Writer<false> writer{options.replacement, begin, dest};
    scanner.Scan(begin, end, writer);
    writer.Copy(end);
    return size;
  });
  return measure.lines;
}

std::vector<RewrittenLine> RewrittenLines(std::string_view body, const RewriteOptions& options) {
  const char* const begin = body.data();
  const char* const end = begin + body.size();
  LineCollector collector{options.replacement, end, {}};
  Scanner(options).Scan(begin, end, collector);
  collector.Finish();
  return std::move(collector.lines);
}

}  // namespace playlist
