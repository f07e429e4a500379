#include "playlist/rewrite_with_options.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "playlist/byte_block.h"
#include "playlist/relative_path.h"

namespace playlist {
namespace {

using blocks::Block;
using blocks::kBlock;
using blocks::Load;
using blocks::Mask;

// The first `c` in [p, end), or nullptr. Inline, since most of the searches
// end within a few bytes, where calling memchr costs more than the search.
inline const char* Find(const char* p, const char* end, char c) {
  for (; end - p >= static_cast<ptrdiff_t>(kBlock); p += kBlock) {
    if (const uint32_t m = Mask(Load(p), c); m != 0) return p + std::countr_zero(m);
  }
  for (; p != end; ++p) {
    if (*p == c) return p;
  }
  return nullptr;
}

// What the rewrite needs of a line that begins with "#EXT": where it ends,
// its first ":" and whether a quote follows that on the line, in one pass.
struct TagLine {
  const char* lf = nullptr;  // nullptr: the line runs to the end of the body
  const char* colon = nullptr;
  bool quoted = false;
};

inline TagLine ReadTagLine(const char* p, const char* const end) {
  TagLine t;
  for (; end - p >= static_cast<ptrdiff_t>(kBlock); p += kBlock) {
    const Block b = Load(p);
    const uint32_t lf = Mask(b, '\n');
    const uint32_t before_lf = lf == 0 ? 0xFFFF : (lf & (0 - lf)) - 1;
    uint32_t quotes = Mask(b, '"') & before_lf;
    if (t.colon == nullptr) {
      if (const uint32_t colons = Mask(b, ':') & before_lf; colons != 0) {
        const int at = std::countr_zero(colons);
        t.colon = p + at;
        quotes &= ~((2u << at) - 1);
      } else {
        quotes = 0;
      }
    }
    t.quoted = t.quoted || quotes != 0;
    if (lf != 0) {
      t.lf = p + std::countr_zero(lf);
      return t;
    }
  }
  for (; p != end; ++p) {
    if (*p == '\n') {
      t.lf = p;
      return t;
    }
    if (*p == ':' && t.colon == nullptr) t.colon = p;
    if (*p == '"' && t.colon != nullptr) t.quoted = true;
  }
  return t;
}

// Moves `n` bytes from `from` down to `to` (to <= from, or in another buffer)
// without a call, since most moves between changes are short. Every load is
// made before a store could reach the bytes it reads: the last, overlapping
// piece is loaded first, and a block stored below `from` never reaches a
// block still to be loaded.
inline void MoveDown(char* to, const char* from, size_t n) {
  if (n >= kBlock) {
    const Block last = Load(from + n - kBlock);
    for (size_t i = 0; i + kBlock < n; i += kBlock) blocks::Store(to + i, Load(from + i));
    blocks::Store(to + n - kBlock, last);
  } else if (n >= 8) {
    uint64_t head, tail;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + n - 8, 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + n - 8, &tail, 8);
  } else if (n >= 4) {
    uint32_t head, tail;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + n - 4, 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + n - 4, &tail, 4);
  } else {
    for (; n != 0; --n) *to++ = *from++;
  }
}

// The part of a line or URI value that a rewrite may remove, from the scheme
// on, and what the host test needs to know of it.
struct Authority {
  const char* stop;  // the first "/" or LF (for a URI value: "/" or the closing quote), or the end
  // Offsets from the start of the authority (after "://"); -1 when there is none.
  ptrdiff_t cut = -1;      // the first "?" or "#": where the host test stops looking
  ptrdiff_t user = -1;     // the last "@" before the cut
  ptrdiff_t colon = -1;    // the last ":" before the cut
  ptrdiff_t bracket = -1;  // the last "]" before the cut
};

// Notes one byte of interest at `offset` of the authority.
inline void Note(Authority& a, char c, ptrdiff_t offset) {
  if (a.cut >= 0) return;
  switch (c) {
    case '?':
    case '#':
      a.cut = offset;
      break;
    case '@':
      a.user = offset;
      break;
    case ':':
      a.colon = offset;
      break;
    case ']':
      a.bracket = offset;
      break;
    default:
      break;
  }
}

// Reads the authority that starts at `begin` up to the first `stop_a` or
// `stop_b` before `end`; with `marks`, also where its user name, port and
// query are.
inline Authority ReadAuthority(const char* const begin, const char* const end, char stop_a,
                               char stop_b, bool marks) {
  Authority a{end};
  const char* p = begin;
  for (; end - p >= static_cast<ptrdiff_t>(kBlock); p += kBlock) {
    const Block b = Load(p);
    const uint32_t stops = Mask(b, stop_a) | Mask(b, stop_b);
    if (marks) {
      uint32_t special = Mask(b, '?') | Mask(b, '#') | Mask(b, '@') | Mask(b, ':') | Mask(b, ']');
      if (stops != 0) special &= (stops & (0 - stops)) - 1;  // only those before the stop
      for (; special != 0; special &= special - 1) {
        const int bit = std::countr_zero(special);
        Note(a, p[bit], p + bit - begin);
      }
    }
    if (stops != 0) {
      a.stop = p + std::countr_zero(stops);
      return a;
    }
  }
  for (; p != end; ++p) {
    if (*p == stop_a || *p == stop_b) {
      a.stop = p;
      return a;
    }
    if (marks) Note(a, *p, p - begin);
  }
  return a;
}

// Where a change was found.
struct Site {
  const char* line = nullptr;  // the start of its line; nullptr: no change
  const char* start = nullptr;
  const char* stop = nullptr;  // [start, stop) is the removed part
  bool first = false;          // the first change in its line
  bool in_tag = false;         // in a URI value, not at the start of a line
  std::string_view with;       // what takes the removed part's place
};

// Walks a body and hands each replacement that changes something, in order,
// to a sink: sink.Edit(site) returns false to stop the walk there.
class Scanner {
 public:
  Scanner(const RewriteOptions& options, std::string_view base_path)
      : Scanner(options, base_path, options.relative, !options.IsDefault()) {}
  // With `relative` false, a chosen address is replaced as without
  // --relative, whatever the options say: which addresses change is the
  // same either way. With `keep_root`, an address whose host is followed by
  // nothing, "?" or "#" keeps its empty path as "/", so that it still names
  // what it named; the plain line rule drops the whole rest of such a line.
  Scanner(const RewriteOptions& options, std::string_view base_path, bool relative, bool keep_root)
      : options_(options), base_path_(base_path), relative_(relative), keep_root_(keep_root) {}

  // From the line that starts at `line`; false when the sink stopped it.
  template <class Sink>
  bool Scan(const char* line, const char* const end, Sink& sink) {
    while (line != end) {
      const char* lf;
      if (const size_t scheme = SchemeAt(line, end); scheme != 0) {
        const char* const from = line + scheme;
        const Authority a = ReadAuthority(from, end, '/', '\n', Marks());
        const bool at_lf = a.stop != end;  // the stop is "/" or LF
        const bool at_line_end = at_lf && *a.stop == '\n';
        // Up to the LF, a CR before it belongs to the line's end, not the host.
        const char* host_end = a.stop;
        if (at_line_end && host_end != from && host_end[-1] == '\r') --host_end;
        // Found before the edit, which may write over the rest of the address.
        lf = at_line_end ? a.stop : Find(a.stop, end, '\n');
        if (Chosen(from, host_end, a)) {
          Site site{line, line, a.stop, true, false, options_.replacement};
          if (relative_) {
            const char* address_end = lf == nullptr ? end : lf;
            if (address_end != from && address_end[-1] == '\r') --address_end;
            MakeRelative(site, from, address_end);
          } else if (keep_root_) {
            KeepRoot(site, from, host_end, a, at_lf && !at_line_end);
          }
          if (Changes(site) && !sink.Edit(site)) return false;
        }
      } else if (options_.tags && end - line >= 4 && std::memcmp(line, "#EXT", 4) == 0) {
        const TagLine tag = ReadTagLine(line, end);
        lf = tag.lf;
        // A URI needs a quote: most tag lines (#EXTINF) have none.
        if (tag.quoted &&
            !Attributes(line, lf == nullptr ? end : lf, tag.colon + 1, true, true, sink)) {
          return false;
        }
      } else {
        lf = Find(line, end, '\n');
      }
      if (lf == nullptr) break;
      line = lf + 1;
    }
    return true;
  }

  // Goes on from just after the change at `last` (from `begin` when there was
  // none), as Scan would have.
  template <class Sink>
  bool Resume(const Site& last, const char* begin, const char* end, Sink& sink) {
    if (last.line == nullptr) return Scan(begin, end, sink);
    const char* const lf = Find(last.stop, end, '\n');
    const char* const line_end = lf == nullptr ? end : lf;
    if (last.in_tag) {
      // The value's closing quote: the first one from the end of the removed part.
      const char* const close = Find(last.stop, line_end, '"');
      if (!Attributes(last.line, line_end, close + 1, false, false, sink)) return false;
    }
    return lf == nullptr || Scan(lf + 1, end, sink);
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

  // Whether the host of the authority [begin, host_end) is one to rewrite.
  bool Chosen(const char* begin, const char* host_end, const Authority& a) const {
    if (options_.hosts.empty()) return true;
    const ptrdiff_t end = a.cut >= 0 ? a.cut : host_end - begin;
    const ptrdiff_t host = a.user + 1;
    // A port begins at the last ":" of the host, unless a "]" follows it.
    const bool port = a.colon >= host && a.colon < end && a.bracket < a.colon;
    const std::string_view host_text(begin + host, (port ? a.colon : end) - host);
    const std::string_view port_text =
        port ? std::string_view(begin + a.colon + 1, end - a.colon - 1) : std::string_view();
    for (const HostPattern& pattern : options_.hosts) {
      if (HostMatches(pattern, host_text, port_text)) return true;
    }
    return false;
  }

  // With --relative the whole address goes, from its scheme to
  // `address_end`, and the reference from the playlist's directory to its
  // path, query and fragment takes its place. The path begins at the first
  // "/", "?" or "#" after "://" (`from`); none at all is the path "/".
  void MakeRelative(Site& site, const char* from, const char* address_end) {
    const char* path = from;
    while (path != address_end && *path != '/' && *path != '?' && *path != '#') ++path;
    reference_.clear();
    AppendRelativeReference(reference_, base_path_, std::string_view(path, address_end - path));
    site.stop = address_end;
    site.with = reference_;
  }

  // Whether the host test or KeepRoot needs the authority's marks.
  bool Marks() const { return keep_root_ || !options_.hosts.empty(); }

  // An authority [from, host_end) followed by "?", "#" or the end of the
  // address gives way to the replacement and "/", the path it meant.
  void KeepRoot(Site& site, const char* from, const char* host_end, const Authority& a,
                bool at_slash) {
    if (a.cut >= 0) {
      site.stop = from + a.cut;
    } else if (at_slash) {
      return;
    } else {
      site.stop = host_end;
    }
    reference_.assign(options_.replacement).push_back('/');
    site.with = reference_;
  }

  static bool Changes(const Site& site) {
    return static_cast<size_t>(site.stop - site.start) != site.with.size() ||
           std::memcmp(site.start, site.with.data(), site.with.size()) != 0;
  }

  // The attributes of the tag line [line, line_end) from `p` on: at the start
  // of one when `at_start`, else inside one. `first`: no change in the line yet.
  template <class Sink>
  bool Attributes(const char* line, const char* line_end, const char* p, bool at_start, bool first,
                  Sink& sink) {
    for (;;) {
      if (at_start && line_end - p >= 5 && std::memcmp(p, "URI=\"", 5) == 0) {
        const char* const value = p + 5;
        const char* const close = Find(value, line_end, '"');
        if (close == nullptr) return true;
        if (const size_t scheme = SchemeAt(value, close); scheme != 0) {
          const Authority a = ReadAuthority(value + scheme, close, '/', '"', Marks());
          if (Chosen(value + scheme, a.stop, a)) {
            Site site{line, value, a.stop, first, true, options_.replacement};
            if (relative_) {
              MakeRelative(site, value + scheme, close);
            } else if (keep_root_) {
              KeepRoot(site, value + scheme, a.stop, a, a.stop != close);
            }
            if (Changes(site)) {
              if (!sink.Edit(site)) return false;
              first = false;
            }
          }
        }
        p = close + 1;
      }
      // On to the next "," outside quotes.
      for (;;) {
        while (p != line_end && *p != ',' && *p != '"') ++p;
        if (p == line_end) return true;
        if (*p == ',') break;
        const char* const close = Find(p + 1, line_end, '"');
        if (close == nullptr) return true;
        p = close + 1;
      }
      ++p;
      at_start = true;
    }
  }

  const RewriteOptions& options_;
  std::string_view base_path_;
  const bool relative_;
  const bool keep_root_;
  std::string reference_;  // the `with` of the last relative or rooted site
};

// What a rewrite would do: the changed lines, and the size it adds (or, when
// negative, takes away). Never stops the walk.
struct Measure {
  size_t lines = 0;
  ptrdiff_t growth = 0;

  bool Edit(const Site& site) {
    lines += site.first;
    growth += static_cast<ptrdiff_t>(site.with.size()) - (site.stop - site.start);
    return true;
  }
};

// Writes the body with its replacements to `write`, which starts at `read` or
// in another buffer. In place, nothing moves until the first change, and the
// walk stops (Edit returns false, `last` is the last change made) at a change
// whose replacement would reach past its removed part into bytes not yet read.
template <bool kInPlace>
struct Writer {
  const char* read;
  char* write;
  size_t lines = 0;
  Site last = {};

  void Copy(const char* to) {
    const size_t n = to - read;
    if constexpr (kInPlace) {
      if (write != read) MoveDown(write, read, n);
    } else if (n != 0) {
      std::memcpy(write, read, n);
    }
    write += n;
  }

  bool Edit(const Site& site) {
    if constexpr (kInPlace) {
      if (static_cast<size_t>(site.stop - write) <
          static_cast<size_t>(site.start - read) + site.with.size()) {
        return false;
      }
    }
    lines += site.first;
    Copy(site.start);
    MoveDown(write, site.with.data(), site.with.size());
    write += site.with.size();
    read = site.stop;
    last = site;
    return true;
  }
};

// Collects the first `limit` changed lines, before and after, and counts
// them all.
struct LineCollector {
  const char* end;
  size_t limit;
  size_t kept_bytes;  // of each line's rewrite
  std::vector<RewrittenLine> lines;
  size_t count = 0;
  const char* read = nullptr;  // in the last line: the bytes from here on are still to add
  bool open = false;           // the last line kept is the one being walked

  // Adds `piece` to the last line's rewrite, as far as it keeps bytes.
  void Add(std::string_view piece) {
    RewrittenLine& last = lines.back();
    const size_t room = kept_bytes - std::min(kept_bytes, last.after.size());
    const size_t taken = std::min(room, piece.size());
    last.after.append(piece.data(), taken);
    last.after_more += piece.size() - taken;
  }

  void Finish() {
    if (!open) return;
    open = false;
    const RewrittenLine& last = lines.back();
    Add(std::string_view(read, last.before.data() + last.before.size() - read));
  }

  bool Edit(const Site& site) {
    if (site.first) {
      Finish();
      ++count;
      if (lines.size() == limit) return true;
      const char* const lf = Find(site.stop, end, '\n');
      lines.push_back({std::string_view(site.line, (lf == nullptr ? end : lf) - site.line), ""});
      read = site.line;
      open = true;
    } else if (!open) {
      return true;  // a further change in a line past the limit
    }
    Add(std::string_view(read, site.start - read));
    Add(site.with);
    read = site.stop;
    return true;
  }
};

}  // namespace

size_t RewriteHostsInPlace(std::string& body, const RewriteOptions& options,
                           std::string_view base_path) {
  Scanner scanner(options, base_path);
  char* const begin = body.data();
  const char* const end = begin + body.size();
  Writer<true> writer{begin, begin};
  if (scanner.Scan(begin, end, writer)) {
    if (writer.lines == 0) return 0;
    writer.Copy(end);
    body.resize(writer.write - begin);
    return writer.lines;
  }
  // A replacement would have overtaken the reading. [begin, writer.write)
  // holds the output for the input up to writer.read, and the rest of the
  // input is untouched: measure what the rest becomes, then write it after
  // that output in a buffer of the exact size.
  Measure rest;
  scanner.Resume(writer.last, begin, end, rest);
  const size_t done = writer.write - begin;
  const size_t size = done + (end - writer.read) + rest.growth;
  std::string out;
  out.resize_and_overwrite(size, [&](char* dest, size_t) {
    std::memcpy(dest, begin, done);
    Writer<false> tail{writer.read, dest + done};
    scanner.Resume(writer.last, begin, end, tail);
    tail.Copy(end);
    return size;
  });
  body = std::move(out);
  return writer.lines + rest.lines;
}

size_t RewriteHostsInto(std::string_view body, const RewriteOptions& options, std::string& out,
                        std::string_view base_path) {
  out.clear();
  Scanner scanner(options, base_path);
  const char* const begin = body.data();
  const char* const end = begin + body.size();
  Measure measure;
  scanner.Scan(begin, end, measure);
  if (measure.lines == 0) return 0;
  const size_t size = body.size() + measure.growth;
  out.resize_and_overwrite(size, [&](char* dest, size_t) {
    Writer<false> writer{begin, dest};
    scanner.Scan(begin, end, writer);
    writer.Copy(end);
    return size;
  });
  return measure.lines;
}

std::vector<RewrittenLine> RewrittenLines(std::string_view body, const RewriteOptions& options,
                                          std::string_view base_path) {
  size_t count = 0;
  return RewrittenLines(body, options, SIZE_MAX, count, base_path);
}

std::vector<RewrittenLine> RewrittenLines(std::string_view body, const RewriteOptions& options,
                                          size_t limit, size_t& count, std::string_view base_path,
                                          size_t kept_bytes) {
  const char* const begin = body.data();
  const char* const end = begin + body.size();
  LineCollector collector{end, limit, kept_bytes, {}};
  Scanner(options, base_path).Scan(begin, end, collector);
  collector.Finish();
  count = collector.count;
  return std::move(collector.lines);
}

namespace {

// The first change of `address` as a line of its own, if it is that of its
// start.
struct FirstChange {
  const char* begin;
  Site site;
  bool Edit(const Site& found) {
    if (found.line == begin && !found.in_tag) site = found;
    return false;
  }
};

}  // namespace

bool RewriteAddress(std::string_view address, const RewriteOptions& options, std::string& out) {
  Scanner scanner(options, "/", /*relative=*/false, /*keep_root=*/true);
  const char* const begin = address.data();
  FirstChange first{begin, {}};
  scanner.Scan(begin, begin + address.size(), first);
  if (first.site.line == nullptr) return false;
  out.assign(first.site.with).append(first.site.stop, begin + address.size());
  return true;
}

bool AddressChanges(std::string_view address, const RewriteOptions& options) {
  // Without building the relative reference that --relative would put there.
  Scanner scanner(options, "/", /*relative=*/false, /*keep_root=*/true);
  const char* const begin = address.data();
  FirstChange first{begin, {}};
  scanner.Scan(begin, begin + address.size(), first);
  return first.site.line != nullptr;
}

ChangedAddresses CountChangedAddresses(std::string_view body, const RewriteOptions& options) {
  struct Counter {
    ChangedAddresses counted;
    bool Edit(const Site& site) {
      ++(site.in_tag ? counted.in_tags : counted.in_lines);
      return true;
    }
  } counter;
  // Which addresses change does not depend on the relative references.
  Scanner(options, "/", /*relative=*/false, !options.IsDefault())
      .Scan(body.data(), body.data() + body.size(), counter);
  return counter.counted;
}

}  // namespace playlist
