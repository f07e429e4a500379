/*
 * Turns option rows into bash array entries and puts them into a script template, so the
 * completion follows the option table.
 */
#include "doc/completion_script.h"

#include "doc/template_fill.h"

namespace doc {
namespace {

// `text` in single quotes for bash, whatever it holds.
std::string ShellQuoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the string is closed, an escaped quote
      // added and the string reopened: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

}  // namespace

std::string CompletionTable(std::span<const command::OptionRow> rows) {
  std::string out;
  for (const command::OptionRow& row : rows) {
    const std::string value = ShellQuoted(row.value);
    out += "    [--" + std::string(row.long_name) + "]=" + value + '\n';
    if (row.short_name != 0) out += std::string("    [-") + row.short_name + "]=" + value + '\n';
  }
  return out;
}

platform::Result<std::string> CompletionScript(std::string_view script_template,
                                               std::span<const command::OptionRow> rows) {
  const std::string table = CompletionTable(rows);
  // The marker includes its newline because each table entry already ends with one.
  const Substitution substitutions[] = {{"@OPTION_VALUES@\n", table}};
  return FillTemplate(script_template, substitutions);
}

}  // namespace doc
