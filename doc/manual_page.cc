/*
 * Turns the option table into roff entries and sets them, with the version, into the page
 * template. Names, value names and help texts pass through RoffText on the way, while the version
 * and the template itself go in as they stand.
 */
#include "doc/manual_page.h"

#include "doc/template_fill.h"

namespace doc {

std::string RoffText(std::string_view text) {
  std::string out;
  bool line_start = true;
  for (char c : text) {
    // "\&" prints nothing, so ".x" becomes "\&.x" and still reads ".x".
    if (line_start && (c == '.' || c == '\'')) out += "\\&";
    line_start = c == '\n';
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  return out;
}

std::string ManualOptions(std::span<const command::OptionRow> rows) {
  std::string out;
  for (const command::OptionRow& row : rows) {
    out += ".TP\n";
    if (row.short_name != 0) {
      out += "\\fB" + RoffText(std::string("-") + row.short_name) + "\\fR, ";
    }
    out += "\\fB" + RoffText("--" + std::string(row.long_name)) + "\\fR";
    if (!row.value.empty()) out += " \\fI" + RoffText(row.value) + "\\fR";
    out += '\n';
    if (!row.help.empty()) out += RoffText(row.help) + '\n';
  }
  return out;
}

platform::Result<std::string> ManualPage(std::string_view page_template, std::string_view version,
                                         std::span<const command::OptionRow> rows) {
  const std::string options = ManualOptions(rows);
  // The second marker takes in its line feed because the entries end with their own.
  const Substitution substitutions[] = {{"@VERSION@", version}, {"@OPTIONS@\n", options}};
  return FillTemplate(page_template, substitutions);
}

}  // namespace doc
