/*
 * Fills a template one substitution at a time, each pass searching the output of the one before,
 * then looks through the result for anything still shaped like a marker. Inserted text is
 * therefore searched by later passes, and by the final check too.
 */
#include "doc/template_fill.h"

namespace doc {
namespace {

bool IsMarkerChar(char c) { return (c >= 'A' && c <= 'Z') || c == '_'; }

// The first "@NAME@" left in `text`, or empty.
std::string_view LeftoverMarker(std::string_view text) {
  for (size_t at = text.find('@'); at != std::string_view::npos; at = text.find('@', at + 1)) {
    size_t end = at + 1;
    while (end < text.size() && IsMarkerChar(text[end])) ++end;
    // At least one marker character must stand between the signs, so "@@" is skipped.
    if (end > at + 1 && end < text.size() && text[end] == '@') {
      return text.substr(at, end + 1 - at);
    }
  }
  return {};
}

}  // namespace

platform::Result<std::string> FillTemplate(std::string_view text,
                                           std::span<const Substitution> substitutions) {
  std::string out(text);
  for (const Substitution& substitution : substitutions) {
    std::string filled;
    size_t from = 0;
    for (size_t at = out.find(substitution.marker); at != std::string::npos;
         at = out.find(substitution.marker, from)) {
      filled.append(out, from, at - from);
      filled += substitution.text;
      from = at + substitution.marker.size();
    }
    // Only a replacement moves from off 0; a marker at the very start leaves it at the marker's
    // length.
    if (from == 0) {
      return platform::Fail("template has no " + std::string(substitution.marker));
    }
    filled.append(out, from);
    out = std::move(filled);
  }
  if (const std::string_view left = LeftoverMarker(out); !left.empty()) {
    return platform::Fail("template has an unknown marker " + std::string(left));
  }
  return out;
}

}  // namespace doc
