#include "playlist/dash_manifest.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "playlist/byte_block.h"
#include "playlist/xml_reader.h"

namespace playlist {
namespace {

constexpr bool IsSpace(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

bool IsAddressElement(std::string_view name) { return name == "BaseURL" || name == "Location"; }

bool IsAddressAttribute(std::string_view name) {
  switch (name.size()) {
    case 5:
      return name == "media" || name == "index";
    case 9:
      return name == "sourceURL";
    case 10:
      return name == "xlink:href";
    case 14:
      return name == "initialization";
    default:
      return false;
  }
}

// Where an address's characters come from.
enum class Place { kAttribute, kText, kCData };

// A run of an address's bytes in the body and the characters it means: one
// for one (`exact`), or a reference or a line end that means other bytes
// than it holds.
struct Segment {
  const char* raw_begin;
  const char* raw_end;
  size_t begin;  // in the value as meant
  size_t end;
  bool exact;
  Place place;
};

// What the rewrite of one address does to the body: each range goes, and
// `text` takes the place of the first.
struct Edits {
  struct Range {
    const char* from;
    const char* to;
  };
  std::vector<Range> ranges;
  std::string text;
  std::string widened;  // room for the text when it grows to whole references
};

// What the walk hands over for each address.
struct FoundAddress {
  ManifestAddress address;
  std::string_view meant;  // the whole value as meant, white space included
  size_t lead;             // where `address.value` begins in `meant`
  const std::vector<Segment>& segments;
  const char* anchor;  // where an empty value would be written
  Place place;
  char quote;  // of an attribute
};

// Reads a manifest and finds its addresses.
class Walker {
 public:
  explicit Walker(std::string_view body) : reader_(body) {}

  template <class OnAddress>
  platform::Status Walk(OnAddress&& on_address) {
    for (;;) {
      auto token = reader_.Next();
      if (!token) {
        return std::unexpected(platform::Error{"not well-formed XML at " + token.error().text});
      }
      switch (*token) {
        case XmlReader::Token::kStartTag:
          if (collecting_) collecting_ = false;  // an element inside: no address in its text
          for (const XmlReader::Attribute& attribute : reader_.attributes()) {
            if (!IsAddressAttribute(attribute.name)) continue;
            segments_.clear();
            meant_.clear();
            std::string_view meant = attribute.raw;
            if (attribute.plain) {
              if (!meant.empty()) {
                segments_.push_back({meant.data(), meant.data() + meant.size(), 0, meant.size(),
                                     true, Place::kAttribute});
              }
            } else {
              AddSegments(attribute.raw, Place::kAttribute);
              meant = meant_;
            }
            Found(reader_.name(), attribute.name, meant, attribute.raw.data(), Place::kAttribute,
                  attribute.quote, bases_, on_address);
          }
          if (IsAddressElement(reader_.name()) && !reader_.empty_element()) {
            collecting_ = true;
            collecting_depth_ = reader_.depth();
            segments_.clear();
            meant_.clear();
            anchor_ = reader_.position();
            single_ = {};
          }
          break;
        case XmlReader::Token::kText:
        case XmlReader::Token::kCData:
          if (collecting_) {
            const bool cdata = *token == XmlReader::Token::kCData;
            const std::string_view raw = reader_.raw();
            if (segments_.empty() && meant_.empty() && single_.data() == nullptr &&
                (cdata ? raw.find('\r') == std::string_view::npos : reader_.plain())) {
              // The usual text: one run that means itself, kept aside in case
              // no other follows.
              single_ = raw;
              single_place_ = cdata ? Place::kCData : Place::kText;
            } else {
              Spill();
              AddSegments(raw, cdata ? Place::kCData : Place::kText);
            }
          }
          break;
        case XmlReader::Token::kEndTag:
          if (collecting_ && reader_.depth() == collecting_depth_) {
            collecting_ = false;
            std::string_view meant = meant_;
            if (single_.data() != nullptr && segments_.empty()) {
              meant = single_;
              if (!single_.empty()) {
                segments_.push_back({single_.data(), single_.data() + single_.size(), 0,
                                     single_.size(), true, single_place_});
              }
            }
            const bool base = reader_.name() == "BaseURL";
            std::span<const std::string> bases = bases_;
            // A BaseURL is resolved against the bases around its parent, not
            // against a sibling before it.
            if (base && !base_levels_.empty() && base_levels_.back() == reader_.depth() - 1) {
              bases = bases.first(bases.size() - 1);
            }
            if (!base) bases = {};  // a Location: against the manifest's own address
            Found(reader_.name(), {}, meant, anchor_, Place::kText, 0, bases, on_address);
            if (base) AddBase(reader_.depth() - 1);
          }
          // The bases of the element that ends no longer apply.
          while (!base_levels_.empty() && base_levels_.back() >= reader_.depth()) {
            base_levels_.pop_back();
            bases_.pop_back();
          }
          break;
        case XmlReader::Token::kComment:
        case XmlReader::Token::kProcessingInstruction:
          break;
        case XmlReader::Token::kEnd:
          return {};
      }
    }
  }

 private:
  // Moves a single run kept aside into the segments.
  void Spill() {
    if (single_.data() == nullptr) return;
    AddSegments(single_, single_place_);
    single_ = {};
  }

  // Splits `raw` (from a well-formed body) into runs that mean themselves and
  // references and line ends that do not, adding what each means to meant_.
  void AddSegments(std::string_view raw, Place place) {
    const bool attribute = place == Place::kAttribute;
    const char* p = raw.data();
    const char* const end = p + raw.size();
    const char* run = p;
    const auto flush = [&](const char* to) {
      if (to == run) return;
      const size_t begin = meant_.size();
      for (const char* q = run; q != to; ++q) {
        meant_ += attribute && (*q == '\t' || *q == '\n') ? ' ' : *q;
      }
      segments_.push_back({run, to, begin, meant_.size(), true, place});
    };
    while (p != end) {
      const char c = *p;
      if ((c == '&' && place != Place::kCData) || c == '\r') {
        flush(p);
        size_t size = 1;
        if (c == '&') {
          size = ReferenceSize(std::string_view(p, end - p));
        } else if (p + 1 != end && p[1] == '\n') {
          size = 2;
        }
        const size_t begin = meant_.size();
        AppendDecoded(std::string_view(p, size), attribute, meant_);
        segments_.push_back({p, p + size, begin, meant_.size(), false, place});
        p += size;
        run = p;
      } else {
        ++p;
      }
    }
    flush(end);
  }

  void AddBase(size_t level) {
    if (!base_levels_.empty() && base_levels_.back() == level) return;  // the first one counts
    base_levels_.push_back(level);
    bases_.emplace_back(last_value_);
  }

  template <class OnAddress>
  void Found(std::string_view element, std::string_view attribute, std::string_view meant,
             const char* anchor, Place place, char quote, std::span<const std::string> bases,
             OnAddress& on_address) {
    size_t lead = 0;
    while (lead < meant.size() && IsSpace(meant[lead])) ++lead;
    size_t stop = meant.size();
    while (stop > lead && IsSpace(meant[stop - 1])) --stop;
    const std::string_view value = meant.substr(lead, stop - lead);
    std::string_view written;
    if (value.empty()) {
      // Where something put in its place would go.
      written = std::string_view(segments_.empty() ? anchor : segments_.back().raw_end, 0);
    } else {
      const char* const from = RawAt(lead, false);
      const char* const to = RawAt(stop, true);
      written = std::string_view(from, to - from);
    }
    last_value_ = value;
    const FoundAddress found{
        {element, attribute, value, written, bases}, meant, lead, segments_, anchor, place, quote};
    on_address(found);
  }

  // The byte where the character at `index` of the value as meant begins,
  // or, with `after`, where the one before it ends.
  const char* RawAt(size_t index, bool after) const {
    for (const Segment& s : segments_) {
      if (after ? (index > s.begin && index <= s.end) : (index >= s.begin && index < s.end)) {
        if (!s.exact) return after ? s.raw_end : s.raw_begin;
        return s.raw_begin + (index - s.begin);
      }
    }
    return nullptr;  // not reached for an index inside the value
  }

  XmlReader reader_;
  std::vector<Segment> segments_;
  std::string meant_;
  std::string_view single_;
  Place single_place_ = Place::kText;
  bool collecting_ = false;
  size_t collecting_depth_ = 0;
  const char* anchor_ = nullptr;
  std::string_view last_value_;
  std::vector<std::string> bases_;
  std::vector<size_t> base_levels_;
};

// Appends `text` to `out` written as `place` needs it.
void AppendEscaped(std::string_view text, Place place, char quote, std::string& out) {
  if (place == Place::kCData) {
    if (text.find_first_of("]>\r") == std::string_view::npos) {
      out.append(text);
      return;
    }
    // "]]>" could form inside the text or across its ends, and a CR would be
    // read as LF: the section is closed around the text, written as a text.
    out += "]]>";
    AppendEscaped(text, Place::kText, quote, out);
    out += "<![CDATA[";
    return;
  }
  if (text.find_first_of(place == Place::kAttribute ? "&<\t\n\r\"'" : "&<>\r") ==
      std::string_view::npos) {
    out.append(text);
    return;
  }
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += place == Place::kText ? "&gt;" : ">";
        break;
      case '\r':
        out += "&#13;";
        break;
      case '\t':
        out += place == Place::kAttribute ? "&#9;" : "\t";
        break;
      case '\n':
        out += place == Place::kAttribute ? "&#10;" : "\n";
        break;
      case '"':
        out += quote == '"' ? "&quot;" : "\"";
        break;
      case '\'':
        out += quote == '\'' ? "&apos;" : "'";
        break;
      default:
        out += c;
    }
  }
}

// How many of the first `n` bytes at `a` and `b` are the same, eight at a
// time while they are: most addresses keep a long common tail.
size_t CommonPrefix(const char* a, const char* b, size_t n) {
  size_t i = 0;
  while (i + 8 <= n && blocks::Load8(a + i) == blocks::Load8(b + i)) i += 8;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

// How many of the last `n` bytes before `a_end` and `b_end` are the same.
size_t CommonSuffix(const char* a_end, const char* b_end, size_t n) {
  size_t i = 0;
  while (i + 8 <= n && blocks::Load8(a_end - i - 8) == blocks::Load8(b_end - i - 8)) i += 8;
  while (i < n && a_end[-1 - static_cast<ptrdiff_t>(i)] == b_end[-1 - static_cast<ptrdiff_t>(i)]) {
    ++i;
  }
  return i;
}

// The edit that puts `text` in at `begin` of the value as meant, where
// nothing of it goes away.
void PlanInsertion(const FoundAddress& found, size_t begin, std::string_view text, Edits& edits) {
  const std::vector<Segment>& segments = found.segments;
  // Nothing goes away: the text goes in just after the character before
  // it in the value, or else just before the first, so that it never lands
  // beyond markup that ends or begins the address.
  const char* at = found.anchor;
  Place place = found.place;
  if (!segments.empty()) {
    at = segments.back().raw_end;
    place = segments.back().place;
  }
  for (const Segment& s : segments) {
    if (begin > found.lead && begin - 1 >= s.begin && begin - 1 < s.end) {
      at = s.exact ? s.raw_begin + (begin - s.begin) : s.raw_end;
      place = s.place;
      break;
    }
    if (begin == found.lead && begin >= s.begin && begin < s.end) {
      at = s.exact ? s.raw_begin + (begin - s.begin) : s.raw_begin;
      place = s.place;
      break;
    }
  }
  edits.ranges.push_back({at, at});
  AppendEscaped(text, place, found.quote, edits.text);
}

// The edits that put `rewritten` in the place of the found address's value:
// only its part from the first to the last character that differs, widened
// to whole references, so that the bytes around it stay as written.
void PlanEdits(const FoundAddress& found, std::string_view rewritten, Edits& edits) {
  edits.ranges.clear();
  edits.text.clear();
  const std::string_view value = found.address.value;
  const size_t shorter = std::min(value.size(), rewritten.size());
  const size_t head = CommonPrefix(value.data(), rewritten.data(), shorter);
  const size_t tail = CommonSuffix(value.data() + value.size(), rewritten.data() + rewritten.size(),
                                   shorter - head);
  // [begin, end) of the value as meant gives way to `text`.
  size_t begin = found.lead + head;
  size_t end = found.lead + value.size() - tail;
  const std::string_view meant = found.meant;
  std::string_view text = rewritten.substr(head, rewritten.size() - tail - head);
  const std::vector<Segment>& segments = found.segments;
  for (const Segment& s : segments) {
    if (s.exact) continue;
    const bool cut_begin = begin > s.begin && begin < s.end;
    const bool cut_end = end > s.begin && end < s.end;
    if (!cut_begin && !cut_end) continue;
    if (text.data() != edits.widened.data()) edits.widened.assign(text);
    if (cut_begin) {
      edits.widened.insert(0, meant.substr(s.begin, begin - s.begin));
      begin = s.begin;
    }
    if (cut_end) {
      edits.widened.append(meant.substr(end, s.end - end));
      end = s.end;
    }
    text = edits.widened;
  }
  if (begin == end) {
    PlanInsertion(found, begin, text, edits);
    return;
  }
  for (const Segment& s : segments) {
    if (s.end <= begin || s.begin >= end) continue;
    const char* const from =
        s.exact ? s.raw_begin + (std::max(begin, s.begin) - s.begin) : s.raw_begin;
    const char* const to = s.exact ? s.raw_begin + (std::min(end, s.end) - s.begin) : s.raw_end;
    if (edits.ranges.empty()) AppendEscaped(text, s.place, found.quote, edits.text);
    edits.ranges.push_back({from, to});
  }
}

}  // namespace

bool IsDashManifest(std::string_view body) {
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  for (;;) {
    size_t at = 0;
    while (at < body.size() && IsSpace(body[at])) ++at;
    body.remove_prefix(at);
    std::string_view open, close;
    if (body.starts_with("<!--")) {
      open = "<!--", close = "-->";
    } else if (body.starts_with("<?")) {
      open = "<?", close = "?>";
    } else {
      break;
    }
    const size_t end = body.find(close, open.size());
    if (end == std::string_view::npos) return false;
    body.remove_prefix(end + close.size());
  }
  if (!body.starts_with("<MPD") || body.size() == 4) return false;
  const char next = body[4];
  return IsSpace(next) || next == '>' || next == '/';
}

platform::Status VisitManifestAddresses(std::string_view body,
                                        const std::function<void(const ManifestAddress&)>& visit) {
  return Walker(body).Walk([&](const FoundAddress& found) { visit(found.address); });
}

AddressRewrite LineRuleRewrite(const RewriteOptions& options) {
  return [&options](const ManifestAddress& address, std::string& rewritten) {
    return RewriteAddress(address.value, options, rewritten);
  };
}

namespace {

// Appends to `out` the bytes from `from` with `edits` made in them, up to the
// end of the last edit's range, and returns that end.
const char* AppendEdited(const char* from, const Edits& edits, std::string& out) {
  for (const Edits::Range& range : edits.ranges) {
    out.append(from, range.from);
    if (&range == &edits.ranges.front()) out += edits.text;
    from = range.to;
  }
  return from;
}

}  // namespace

platform::Result<ManifestRewrite> RewriteManifest(std::string_view body,
                                                  const AddressRewrite& rewrite, size_t show) {
  ManifestRewrite result;
  const char* copied = body.data();
  std::string rewritten;
  Edits edits;
  auto walked = Walker(body).Walk([&](const FoundAddress& found) {
    rewritten.clear();
    if (!rewrite(found.address, rewritten) || rewritten == found.address.value) return;
    PlanEdits(found, rewritten, edits);
    if (result.addresses_changed++ == 0) result.body.reserve(body.size() + body.size() / 8);
    if (result.shown.size() < show) {
      const std::string_view written = found.address.written;
      // The edits of an address lie inside what it had written, or, for an
      // empty one, at its place.
      std::string after;
      const char* const at = AppendEdited(written.data(), edits, after);
      after.append(at, written.data() + written.size());
      result.shown.push_back({written, std::move(after)});
    }
    copied = AppendEdited(copied, edits, result.body);
  });
  if (!walked) return std::unexpected(walked.error());
  if (result.addresses_changed > 0) result.body.append(copied, body.data() + body.size());
  return result;
}

}  // namespace playlist
