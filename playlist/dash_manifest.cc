#include "playlist/dash_manifest.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <span>
#include <type_traits>

#include "platform/utf8.h"
#include "platform/xml_parser.h"
#include "playlist/byte_block.h"

namespace playlist {
namespace {

constexpr bool IsSpace(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

bool IsAddressElement(std::string_view local) { return local == "BaseURL" || local == "Location"; }

bool IsAddressAttribute(const platform::XmlName& name) {
  if (!name.space.empty()) return name.space == platform::kXlinkNamespace && name.local == "href";
  const std::string_view local = name.local;
  switch (local.size()) {
    case 5:
      return local == "media" || local == "index";
    case 9:
      return local == "sourceURL";
    case 14:
      return local == "initialization";
    default:
      return false;
  }
}

// Where an address's characters come from.
enum class Place { kAttribute, kText, kCData };

// A run of an address's bytes in the body and the characters it means: one
// for one (`exact`), or a reference, a line end or (in ISO-8859-1) a byte
// from 0x80 on that means other bytes than it holds.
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
  bool utf8;   // the manifest's encoding: else ISO-8859-1
};

// How many bytes of UTF-8 the character reference or predefined entity
// `reference` ("&#233;", "&#xE9;", "&amp;") stands for. The parser has
// checked it and gives what it means; this only tells how much of that is
// its.
size_t MeantSize(std::string_view reference) {
  if (reference.size() < 4 || reference[1] != '#') return 1;
  const bool hex = reference[2] == 'x';
  uint32_t code = 0;
  for (size_t i = hex ? 3 : 2; i + 1 < reference.size(); ++i) {
    const char c = reference[i];
    const uint32_t digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    code = code * (hex ? 16 : 10) + digit;
    if (code > 0x10FFFF) return 4;  // not reached for a reference the parser took
  }
  return code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
}

// An attribute as its start tag writes it.
struct RawAttribute {
  std::string_view name;
  std::string_view value;  // between its quotes
  char quote;
};

// Reads the attributes of a start tag that the parser has already read, in
// order: name, "=", a quoted value, with white space between.
class StartTagScanner {
 public:
  explicit StartTagScanner(std::string_view tag) : p_(tag.data()), end_(tag.data() + tag.size()) {
    ++p_;  // "<"
    while (p_ != end_ && !IsSpace(*p_) && *p_ != '>' && *p_ != '/') ++p_;
  }

  bool Next(RawAttribute& attribute) {
    Skip();
    if (p_ == end_ || *p_ == '>' || *p_ == '/') return false;
    const char* const name = p_;
    while (p_ != end_ && !IsSpace(*p_) && *p_ != '=') ++p_;
    attribute.name = std::string_view(name, p_ - name);
    Skip();
    if (p_ != end_) ++p_;  // "="
    Skip();
    if (p_ == end_) return false;
    attribute.quote = *p_++;
    const char* const value = p_;
    while (p_ != end_ && *p_ != attribute.quote) ++p_;
    attribute.value = std::string_view(value, p_ - value);
    if (p_ != end_) ++p_;
    return true;
  }

 private:
  void Skip() {
    while (p_ != end_ && IsSpace(*p_)) ++p_;
  }
  const char* p_;
  const char* end_;
};

// Reads a manifest through the parser and finds its addresses.
template <class OnAddress>
class Walker final : public platform::XmlEvents {
 public:
  Walker(std::string_view body, OnAddress& on_address) : body_(body), on_address_(on_address) {}

  platform::Status Walk() {
    auto parsed = parser_.Parse(body_, *this);
    if (out_of_memory_) return platform::Fail("too big to read in the memory this run has");
    if (!own_error_.empty()) return platform::Fail(own_error_);
    if (!parsed) {
      return platform::Fail((parser_.refused() ? "not read at " : "not well-formed XML at ") +
                            parsed.error().text);
    }
    return {};
  }

  // Ends the walk with `text`, as it stands.
  void Stop(std::string text) {
    if (own_error_.empty()) own_error_ = std::move(text);
    parser_.Fail(own_error_);
  }

  // Nothing may be thrown through the parser, which is C: what runs out of
  // memory ends the walk instead.
  template <class F>
  void Guarded(F&& f) noexcept {
    try {
      f();
    } catch (const std::bad_alloc&) {
      out_of_memory_ = true;
      parser_.Stop();
    } catch (const std::exception& e) {
      try {
        Stop(std::string("not read: ") + e.what());
      } catch (...) {
        out_of_memory_ = true;
        parser_.Stop();
      }
    }
  }

  void StartElement(const platform::XmlName& name, const char** attributes) override {
    Guarded([&] { Start(name, attributes); });
  }
  void EndElement(const platform::XmlName& name) override {
    Guarded([&] { End(name); });
  }
  void Text(std::string_view text) override {
    Guarded([&] { AddText(text); });
  }
  void CDataStart() override { in_cdata_ = true; }
  void CDataEnd() override { in_cdata_ = false; }

 private:
  void Start(const platform::XmlName& name, const char** attributes) {
    ++depth_;
    collecting_ = false;  // an element inside: no address in its text
    if (!IsManifestElement(name)) return;
    const std::string_view tag = parser_.span();
    for (const char** a = attributes; *a != nullptr; a += 2) {
      if (IsAddressAttribute(platform::XmlParser::Name(*a))) {
        Attributes(name.local, tag, attributes);
        break;
      }
    }
    if (IsAddressElement(name.local) && !tag.ends_with("/>")) {
      collecting_ = true;
      collecting_depth_ = depth_;
      collecting_name_ = name.local == "BaseURL" ? "BaseURL" : "Location";
      collecting_place_ = parser_.offset();
      segments_.clear();
      meant_.clear();
      anchor_ = tag.data() + tag.size();
      single_ = {};
    }
  }

  void End(const platform::XmlName&) {
    if (collecting_ && depth_ == collecting_depth_) {
      collecting_ = false;
      std::string_view meant = meant_;
      if (single_.data() != nullptr && segments_.empty()) {
        meant = single_;
        if (!single_.empty()) {
          segments_.push_back({single_.data(), single_.data() + single_.size(), 0, single_.size(),
                               true, single_place_});
        }
      }
      const bool base = collecting_name_ == "BaseURL";
      std::span<const std::string> bases = bases_;
      std::span<const size_t> places = base_places_;
      // A BaseURL is resolved against the bases around its parent, not
      // against a sibling before it; a Location against the manifest's own
      // address.
      if (!base) {
        bases = {};
        places = {};
      } else if (!base_levels_.empty() && base_levels_.back() == depth_ - 1) {
        bases = bases.first(bases.size() - 1);
        places = places.first(places.size() - 1);
      }
      Found(collecting_name_, {}, meant, anchor_, Place::kText, 0, bases, places);
      if (base) AddBase(depth_ - 1);
    }
    // The bases of the element that ends no longer apply.
    while (!base_levels_.empty() && base_levels_.back() >= depth_) {
      base_levels_.pop_back();
      bases_.pop_back();
      base_places_.pop_back();
    }
    --depth_;
  }

  void AddText(std::string_view text) {
    if (!collecting_) return;
    const Place place = in_cdata_ ? Place::kCData : Place::kText;
    const std::string_view raw = parser_.span();
    if (raw == text && segments_.empty() && meant_.empty() && single_.data() == nullptr) {
      // The usual text: one run that means itself, kept aside in case no
      // other follows.
      single_ = raw;
      single_place_ = place;
      return;
    }
    Spill();
    AddSegments(raw, text, place);
  }

  // The address attributes of the start tag `tag`, found in its bytes in the
  // order the parser gives them (the namespace declarations aside).
  void Attributes(std::string_view element, std::string_view tag, const char** attributes) {
    StartTagScanner scanner(tag);
    RawAttribute raw;
    for (const char** a = attributes; *a != nullptr; a += 2) {
      do {
        if (!scanner.Next(raw)) {
          Stop("the start tag at byte " + std::to_string(parser_.offset()) +
               " holds other attributes than the XML parser read");
          return;
        }
      } while (raw.name == "xmlns" || raw.name.starts_with("xmlns:"));
      const platform::XmlName name = platform::XmlParser::Name(*a);
      if (!IsAddressAttribute(name)) continue;
      const std::string_view value(a[1]);
      segments_.clear();
      meant_.clear();
      std::string_view meant = raw.value;
      if (raw.value == value) {
        if (!meant.empty()) {
          segments_.push_back({meant.data(), meant.data() + meant.size(), 0, meant.size(), true,
                               Place::kAttribute});
        }
      } else {
        AddSegments(raw.value, value, Place::kAttribute);
        meant = meant_;
      }
      Found(element, raw.name, meant, raw.value.data(), Place::kAttribute, raw.quote, bases_,
            base_places_);
    }
  }

  // Moves a single run kept aside into the segments.
  void Spill() {
    if (single_.data() == nullptr) return;
    const std::string_view single = single_;
    single_ = {};
    AddSegments(single, single, single_place_);
  }

  // Adds `meant`, what the bytes `raw` of the body mean as the parser read
  // them, to meant_, and the runs of `raw` that mean themselves and the
  // references, line ends and ISO-8859-1 bytes that do not to segments_.
  void AddSegments(std::string_view raw, std::string_view meant, Place place) {
    const size_t base = meant_.size();
    meant_.append(meant);
    const bool latin1 = !parser_.utf8();
    const char* p = raw.data();
    const char* const end = p + raw.size();
    const char* run = p;
    size_t at = base;  // in meant_, where `run` begins
    const auto flush = [&](const char* to) {
      if (to == run) return;
      segments_.push_back({run, to, at, at + (to - run), true, place});
      at += to - run;
    };
    while (p != end) {
      const char c = *p;
      size_t raw_size = 0;
      size_t meant_size = 1;
      if (c == '&' && place != Place::kCData) {
        const char* const semicolon = static_cast<const char*>(std::memchr(p, ';', end - p));
        raw_size = (semicolon == nullptr ? end : semicolon + 1) - p;
        meant_size = MeantSize(std::string_view(p, raw_size));
      } else if (c == '\r') {
        raw_size = p + 1 != end && p[1] == '\n' ? 2 : 1;
      } else if (latin1 && static_cast<unsigned char>(c) >= 0x80) {
        raw_size = 1;
        meant_size = 2;
      } else {
        ++p;
        continue;
      }
      flush(p);
      segments_.push_back({p, p + raw_size, at, at + meant_size, false, place});
      at += meant_size;
      p += raw_size;
      run = p;
    }
    flush(end);
    if (at != meant_.size()) {
      Stop("the bytes at " + std::to_string(raw.data() - body_.data()) +
           " mean other characters than the XML parser read");
    }
  }

  void AddBase(size_t level) {
    if (!base_levels_.empty() && base_levels_.back() == level) return;  // the first one counts
    base_levels_.push_back(level);
    bases_.emplace_back(last_value_);
    base_places_.push_back(collecting_place_);
  }

  void Found(std::string_view element, std::string_view attribute, std::string_view meant,
             const char* anchor, Place place, char quote, std::span<const std::string> bases,
             std::span<const size_t> places) {
    if (!own_error_.empty()) return;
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
    const FoundAddress found{{element, attribute, value, written, bases, places},
                             meant,
                             lead,
                             segments_,
                             anchor,
                             place,
                             quote,
                             parser_.utf8()};
    on_address_(found, *this);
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

  std::string_view body_;
  OnAddress& on_address_;
  platform::XmlParser parser_;
  std::string own_error_;
  bool out_of_memory_ = false;
  size_t depth_ = 0;
  std::vector<Segment> segments_;
  std::string meant_;
  std::string_view single_;
  Place single_place_ = Place::kText;
  bool in_cdata_ = false;
  bool collecting_ = false;
  size_t collecting_depth_ = 0;
  std::string_view collecting_name_;
  size_t collecting_place_ = 0;
  const char* anchor_ = nullptr;
  std::string_view last_value_;
  std::vector<std::string> bases_;
  std::vector<size_t> base_places_;
  std::vector<size_t> base_levels_;
};

template <class OnAddress>
platform::Status Walk(std::string_view body, OnAddress&& on_address) {
  Walker<std::remove_reference_t<OnAddress>> walker(body, on_address);
  return walker.Walk();
}

// Whether `text` holds a byte from 0x80 on.
bool HasHighBytes(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

// Appends the UTF-8 sequence at the start of `text` as a character
// reference; returns its length. The parser hands text over in UTF-8,
// whatever the manifest's encoding: one sequence, one reference.
size_t AppendReference(std::string_view text, std::string& out) {
  const size_t size = std::max<size_t>(1, platform::Utf8SequenceLength(text));
  uint32_t code = static_cast<unsigned char>(text[0]) & (0x7F >> size);
  for (size_t k = 1; k < size; ++k) code = code << 6 | (text[k] & 0x3F);
  char reference[16];
  std::snprintf(reference, sizeof reference, "&#x%X;", static_cast<unsigned>(code));
  out += reference;
  return size;
}

// A byte of ASCII as `place` needs it written, within `quote`; empty when it
// stands for itself.
std::string_view Escaped(char c, Place place, char quote) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return place == Place::kText ? "&gt;" : ">";
    case '\r':
      return "&#13;";
    case '\t':
      return place == Place::kAttribute ? "&#9;" : "\t";
    case '\n':
      return place == Place::kAttribute ? "&#10;" : "\n";
    case '"':
      return quote == '"' ? "&quot;" : "\"";
    case '\'':
      return quote == '\'' ? "&apos;" : "'";
    default:
      return {};
  }
}

// Appends `text` to `out` written as `place` needs it; in a manifest that is
// not UTF-8 (`utf8` false), every character beyond ASCII as a reference.
void AppendEscaped(std::string_view text, Place place, char quote, bool utf8, std::string& out) {
  if (place == Place::kCData) {
    if (text.find_first_of("]>\r") == std::string_view::npos && (utf8 || !HasHighBytes(text))) {
      out.append(text);
      return;
    }
    // "]]>" could form inside the text or across its ends, a CR would be
    // read as LF, and a reference means nothing here: the section is closed
    // around the text, written as a text.
    out += "]]>";
    AppendEscaped(text, Place::kText, quote, utf8, out);
    out += "<![CDATA[";
    return;
  }
  if (text.find_first_of(place == Place::kAttribute ? "&<\t\n\r\"'" : "&<>\r") ==
          std::string_view::npos &&
      (utf8 || !HasHighBytes(text))) {
    out.append(text);
    return;
  }
  for (size_t i = 0; i < text.size(); ++i) {
    if (!utf8 && static_cast<unsigned char>(text[i]) >= 0x80) {
      i += AppendReference(text.substr(i), out) - 1;
      continue;
    }
    const std::string_view escaped = Escaped(text[i], place, quote);
    if (escaped.empty()) {
      out += text[i];
    } else {
      out += escaped;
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
  AppendEscaped(text, place, found.quote, found.utf8, edits.text);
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
    if (edits.ranges.empty()) AppendEscaped(text, s.place, found.quote, found.utf8, edits.text);
    edits.ranges.push_back({from, to});
  }
}

}  // namespace

bool IsManifestElement(const platform::XmlName& name) {
  return name.space.empty() || name.space == "urn:mpeg:dash:schema:mpd:2011";
}

bool IsDashManifest(std::string_view body) {
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  // Whether `name` (at the start of `text`) is MPD, with a prefix or without.
  const auto names_mpd = [](std::string_view text) {
    size_t end = 0;
    while (end < text.size() && !IsSpace(text[end]) && text[end] != '>' && text[end] != '/' &&
           text[end] != '[') {
      ++end;
    }
    const std::string_view name = text.substr(0, end);
    return end < text.size() && (name == "MPD" || name.ends_with(":MPD"));
  };
  for (;;) {
    size_t at = 0;
    while (at < body.size() && IsSpace(body[at])) ++at;
    body.remove_prefix(at);
    std::string_view open, close;
    if (body.starts_with("<!--")) {
      open = "<!--", close = "-->";
    } else if (body.starts_with("<?")) {
      open = "<?", close = "?>";
    } else if (body.starts_with("<!DOCTYPE")) {
      // A document type named MPD says what the body is, whatever follows.
      body.remove_prefix(9);
      while (!body.empty() && IsSpace(body[0])) body.remove_prefix(1);
      return names_mpd(body);
    } else {
      break;
    }
    const size_t end = body.find(close, open.size());
    if (end == std::string_view::npos) return false;
    body.remove_prefix(end + close.size());
  }
  return body.starts_with('<') && names_mpd(body.substr(1));
}

platform::Status VisitManifestAddresses(std::string_view body,
                                        const std::function<void(const ManifestAddress&)>& visit) {
  return Walk(body, [&](const FoundAddress& found, auto&) { visit(found.address); });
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
  // What the rewrite may make of a manifest: its addresses made relative to
  // deep bases can grow without bound, which no run could hold.
  const size_t limit = 2 * body.size() + (size_t{1} << 20);
  auto walked = Walk(body, [&](const FoundAddress& found, auto& walker) {
    rewritten.clear();
    if (!rewrite(found.address, rewritten) || rewritten == found.address.value) return;
    PlanEdits(found, rewritten, edits);
    if (result.addresses_changed++ == 0) result.body.reserve(body.size() + body.size() / 8);
    if (result.body.size() + edits.text.size() > limit) {
      walker.Stop("too big once rewritten: its rewritten addresses would make it more than " +
                  std::to_string(limit) + " bytes, twice its size and 1 MiB");
      return;
    }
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
