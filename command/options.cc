/*
 * Turns the program's arguments into a CommandLine: what to do, with which options and
 * configuration file, or a usage error. The parser and the help text both walk the same option
 * tables through ForEachOption, so they agree on names and order. For each option the parser finds
 * its table entry, chooses a kind of run if the entry asks for one, and lets the entry's setter
 * check and store the value. Rules between options wait until every argument is read, because the
 * kind may be named after an option it refuses. The first problem found ends the parse.
 */
#include "command/options.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <type_traits>

#include "command/kind_of_run.h"
#include "platform/quoted_key.h"

namespace command {
namespace {

// A whole number written with digits only; nullopt for anything else (signs,
// blanks, empty). Values too large for the type come back as max.
std::optional<int64_t> Digits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // Checked before the conversion because from_chars would take a leading minus: "-5" has to be
  // nullopt here, not a negative number.
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The callers' range checks then refuse the value as too large instead of as no number. Only a
  // range that reaches INT64_MAX, as --from-line's does, accepts it.
  if (ec == std::errc::result_out_of_range) return INT64_MAX;
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string Quoted(std::string_view text) { return platform::QuoteKey(text); }

// Serves any option that only switches on a bool directly in Options. Giving it twice changes
// nothing.
template <auto kMember>
platform::Status Flag(CommandLine& line, std::string_view, std::string_view) {
  line.options.*kMember = true;
  return {};
}

// Both bounds are inclusive and have to fit the member's type, since the value is cast to that
// type after the check. With 1 and 1024, as for --jobs, "0" and "1025" are refused and "1024" is
// stored.
template <auto kMember, int64_t kLow, int64_t kHigh>
platform::Status WholeNumber(CommandLine& line, std::string_view shown, std::string_view value) {
  const std::optional<int64_t> n = Digits(value);
  if (!n) {
    return platform::Fail("option " + Quoted(shown) + " needs a whole number, not " +
                          Quoted(value));
  }
  if (*n < kLow || *n > kHigh) {
    return platform::Fail("option " + Quoted(shown) + " must be from " + std::to_string(kLow) +
                          " to " + std::to_string(kHigh) + ", not " + Quoted(value));
  }
  auto& target = line.options.*kMember;
  target = static_cast<std::remove_reference_t<decltype(target)>>(*n);
  return {};
}

template <auto kMember>
platform::Status FilePath(CommandLine& line, std::string_view shown, std::string_view value) {
  return TakeFilePath(shown, value, line.options.*kMember);
}

// A value the rewrite's own parser read, or its problem.
template <class T>
platform::Status Parsed(platform::Result<T> parsed, T& target) {
  // A failed parse leaves the target as it was, and the parser's own words become the usage error.
  if (!parsed) return platform::Fail(parsed.error().text);
  target = std::move(*parsed);
  return {};
}

// Splits at the first slash: "0/4" gives K = 0 and N = 4. "3" has no slash and "1/2/3" leaves
// "2/3" for N, so both get the message about the form, while "4/4" has the form but fails K < N.
platform::Status TakeShard(CommandLine& line, std::string_view shown, std::string_view value) {
  const size_t slash = value.find('/');
  const std::optional<int64_t> k =
      slash == std::string_view::npos ? std::nullopt : Digits(value.substr(0, slash));
  const std::optional<int64_t> n =
      slash == std::string_view::npos ? std::nullopt : Digits(value.substr(slash + 1));
  if (!k || !n) {
    return platform::Fail("option " + Quoted(shown) + " needs K/N (as in 0/4), not " +
                          Quoted(value));
  }
  if (*n < 1 || *n > UINT32_MAX || *k >= *n) {
    return platform::Fail("option " + Quoted(shown) + " needs N >= 1 and K < N, not " +
                          Quoted(value));
  }
  // The checks above bound N by UINT32_MAX and K by N, so neither cast loses anything.
  line.options.shard = {static_cast<uint32_t>(*k), static_cast<uint32_t>(*n)};
  return {};
}

// Assigns the whole set, so when --schemes is repeated the last one counts.
platform::Status TakeSchemes(CommandLine& line, std::string_view, std::string_view value) {
  return Parsed(playlist::ParseSchemes(value), line.options.rewrite.schemes);
}

platform::Status TakeHost(CommandLine& line, std::string_view, std::string_view value) {
  playlist::HostPattern pattern;
  // Read into a local first, so that a bad pattern adds nothing to the list. Unlike the other
  // rewrite options, each further --host adds to what was given before.
  if (auto parsed = Parsed(playlist::ParseHostPattern(value), pattern); !parsed) return parsed;
  line.options.rewrite.hosts.push_back(std::move(pattern));
  return {};
}

platform::Status TakeReplacement(CommandLine& line, std::string_view, std::string_view value) {
  return Parsed(playlist::ParseReplacement(value), line.options.rewrite.replacement);
}

// Flag cannot serve here or for --relative: its pointer to member reaches a field of Options
// itself, not one inside options.rewrite.
platform::Status TakeTags(CommandLine& line, std::string_view, std::string_view) {
  line.options.rewrite.tags = true;
  return {};
}

platform::Status TakeRelative(CommandLine& line, std::string_view, std::string_view) {
  line.options.rewrite.relative = true;
  return {};
}

// Setting the action is what ends the parse: Run looks at it after each option, and Short after
// each letter of a group.
platform::Status TakeHelp(CommandLine& line, std::string_view, std::string_view) {
  line.action = CommandAction::kHelp;
  return {};
}

platform::Status TakeVersion(CommandLine& line, std::string_view, std::string_view) {
  line.action = CommandAction::kVersion;
  return {};
}

// The options of every kind of run, in the order --help lists them; the
// kinds' own come after them, then kProgramOptions.
constexpr Option kRunOptions[] = {
    {"keep-going", 'k', "",
     "go on after a failing key (then status 2); failure lines name their key",
     Flag<&Options::keep_going>},
    {"failed-keys", 0, "FILE",
     "write each failed key to FILE, one a line: the keys file for a rerun",
     FilePath<&Options::failed_keys>},
    {"retries", 0, "N", "try transient failures up to N more times, 0 to 10 (default 0)",
     WholeNumber<&Options::retries, 0, 10>},
    {"dry-run", 'n', "", "download and rewrite in memory only; print the keys that would change",
     Flag<&Options::dry_run>},
    {"verbose", 'v', "", "print each key's outcome; with -n, the lines that would change",
     Flag<&Options::verbose>},
    {"summary", 0, "", "print the counts and the rate as a last line", Flag<&Options::summary>},
    {"report", 0, "FILE", "write one JSON object per handled key to FILE",
     FilePath<&Options::report>},
    {"progress", 0, "", "show progress on standard error", Flag<&Options::progress>},
    {"max-time", 0, "SECONDS", "overall time limit of one exchange, 1 to 86400 (default 600)",
     WholeNumber<&Options::max_time_seconds, 1, 86400>},
    {"jobs", 'j', "N", "handle up to N keys at once, 1 to 1024 (default 1)",
     WholeNumber<&Options::jobs, 1, 1024>},
    {"rate", 0, "N", "start at most N requests a second, every job and retry together, 1 to 100000",
     WholeNumber<&Options::rate, 1, 100000>},
    {"overlap", 0, "",
     "send a key's backup copy and download (and stats) at once; the upload waits for all",
     Flag<&Options::overlap>},
    {"checkpoint", 0, "FILE", "record how far the run got; go on from there when FILE exists",
     FilePath<&Options::checkpoint>},
    {"shard", 0, "K/N", "handle only the keys whose line number (from 0) modulo N is K", TakeShard},
    {"from-line", 0, "N", "start at line N of the keys file (not with --checkpoint)",
     WholeNumber<&Options::from_line, 1, INT64_MAX>},
    {"schemes", 0, "LIST",
     "rewrite lines of these schemes: http, https or http,https (default http)", TakeSchemes},
    {"host", 0, "PATTERN",
     "rewrite only hosts that match PATTERN (*.example.com, cdn1:8080); may be repeated", TakeHost},
    {"replace-with", 0, "PREFIX",
     "put PREFIX (https://new.example.net/v) where scheme and host were", TakeReplacement},
    {"tags", 0, "", "also rewrite URI=\"...\" in #EXT tag lines (EXT-X-MAP, EXT-X-KEY...)",
     TakeTags},
    {"relative", 0, "", "make each rewritten address relative to the playlist's own (../b/1.ts)",
     TakeRelative},
    {"skip-live", 0, "",
     "leave live playlists (segments, no #EXT-X-ENDLIST, not VOD) and dynamic DASH manifests as "
     "they are; back up only what is stored",
     Flag<&Options::skip_live>},
    {"dash", 0, "",
     "rewrite (or survey) a DASH manifest (first element MPD) by its addresses, not its lines; "
     "--list-keys keeps .mpd keys too",
     Flag<&Options::dash>},
    {"private", 0, "", "sign every download address, for a private bucket",
     Flag<&Options::private_download>},
    {"verify", 0, "",
     "check what the domain served, and the backup, against the bucket; after, what was stored",
     Flag<&Options::verify>},
};

// Visited last, so in a clash of names an option of the run or of a kind wins over these.
constexpr Option kProgramOptions[] = {
    {"help", 'h', "", "print this help and exit", TakeHelp},
    {"version", 0, "", "print the version, the built-in endpoints and the libraries, and exit",
     TakeVersion},
};

// An option found by its name, and the kind it asks for or belongs to.
struct Found {
  // Null when nothing matched. Otherwise it points at the entry in its table, not at a copy,
  // because an option given is later recognised by that address.
  const Option* option = nullptr;
  const KindOfRun* asks_for = nullptr;  // the kind this option chooses
  const KindOfRun* owner = nullptr;     // the kind this option goes with alone
};

// Every option in --help's order.
template <class Visit>
void ForEachOption(KindList kinds, Visit visit) {
  for (const Option& option : kRunOptions) visit(Found{&option});
  for (const KindOfRun* kind : kinds) {
    // The default kind has no name to list or to match. Leaving it out also means that no entry
    // has an empty name, so "--=x" is an unknown option.
    if (!kind->option.long_name.empty()) visit(Found{&kind->option, kind});
    for (const Option& option : kind->own_options) visit(Found{&option, nullptr, kind});
  }
  for (const Option& option : kProgramOptions) visit(Found{&option});
}

template <class Matches>
Found FindOption(KindList kinds, Matches matches) {
  Found found;
  ForEachOption(kinds, [&](const Found& candidate) {
    // The walk does not stop at a match, so the null test is what keeps the first one.
    if (found.option == nullptr && matches(*candidate.option)) found = candidate;
  });
  return found;
}

// The list needs a kind without an option name unless every command asks for a kind: Conflict
// reads through the chosen kind and cannot take a null one.
const KindOfRun* DefaultKind(KindList kinds) {
  for (const KindOfRun* kind : kinds) {
    if (kind->option.long_name.empty()) return kind;
  }
  return nullptr;
}

// "--restore"; empty for the default kind.
std::string KindOption(const KindOfRun& kind) {
  return kind.option.long_name.empty() ? "" : "--" + std::string(kind.option.long_name);
}

// The first option of a kind's own given with another kind, in --help's order.
std::optional<std::string> OwnOptionElsewhere(const Options& o, KindList kinds,
                                              std::span<const Option* const> own_given) {
  for (const KindOfRun* kind : kinds) {
    if (kind == o.kind) continue;
    for (const Option& option : kind->own_options) {
      // Compares addresses, not names. An own option therefore has to belong to one kind alone:
      // with a table shared by two kinds, its options would be refused with either, since the
      // other kind would claim them.
      if (std::find(own_given.begin(), own_given.end(), &option) == own_given.end()) continue;
      return "option \"--" + std::string(option.long_name) + "\" goes with \"" + KindOption(*kind) +
             "\"";
    }
  }
  return std::nullopt;
}

// Options that cannot go together, found once the whole command is read.
std::optional<std::string> Conflict(const Options& o, KindList kinds,
                                    std::span<const Option* const> own_given) {
  // From here on the first rule broken is the one reported, so the order of the checks decides
  // which message a command with several problems gets.
  const TakenOptions& takes = o.kind->takes;
  const std::string mode = KindOption(*o.kind);
  if (o.from_line > 1 && !o.checkpoint.empty()) {
    return "option \"--from-line\" cannot be used with \"--checkpoint\", which knows where "
           "the run goes on";
  }
  // One message covers the whole group, because the test only tells that some rewrite setting
  // differs from its default, not which.
  if (!o.rewrite.IsDefault() && !takes.rewrite) {
    return "the rewrite options (--schemes, --host, --replace-with, --tags, --relative) cannot be "
           "used with \"" +
           mode + "\"";
  }
  if (o.rewrite.relative && !o.rewrite.replacement.empty()) {
    return "option \"--relative\" cannot be used with \"--replace-with\", which puts a host back "
           "in front of every address";
  }
  if (o.skip_live && !takes.skip_live) {
    return "option \"--skip-live\" leaves keys out of a rewrite; it cannot be used with \"" + mode +
           "\"";
  }
  if (o.overlap && !takes.overlap) {
    return "option \"--overlap\" sends a key's exchanges at once in a rewrite or a restore; it "
           "cannot be used with \"" +
           mode + "\"";
  }
  if (o.dash && !takes.dash) {
    return "option \"--dash\" chooses how a rewrite or a survey reads a body; it cannot be used "
           "with \"" +
           mode + "\"";
  }
  if (o.verify && !takes.verify) {
    return "option \"--verify\" checks a rewrite; it cannot be used with \"" + mode + "\"";
  }
  if (o.dry_run && !takes.dry_run) {
    return "option \"--dry-run\" cannot be used with \"" + mode +
           "\", which changes nothing anyway";
  }
  // Found from the recorded entries, not from Options, since only the kind's own setter knows
  // where such an option keeps its value.
  if (auto own = OwnOptionElsewhere(o, kinds, own_given)) return own;
  if (!o.checkpoint.empty() && !takes.checkpoint) {
    return "option \"--checkpoint\" is for runs over a keys file; it cannot be used with \"" +
           mode + "\"";
  }
  return std::nullopt;
}

// Good for one parse, as own_given_ only grows. It holds views of the arguments and of the kinds,
// so both have to outlive it.
class Parser {
 public:
  Parser(std::span<const std::string> args, KindList kinds) : args_(args), kinds_(kinds) {}

  // Options may stand anywhere before "--", as GNU getopt_long permutes them:
  // the first argument that is not an option is the configuration path, later
  // ones are ignored, and everything after "--" is an argument.
  CommandLine Run() {
    CommandLine line;
    // Set before any option is read, because ChooseKind compares against it to tell whether a kind
    // was already asked for.
    line.options.kind = DefaultKind(kinds_);
    // Index 0 is the program's name, so with nothing after it the line goes back with the action
    // it started with.
    if (args_.size() < 2) return line;
    // The latest option seen, for the message about a missing path. For "--jobs 4" with no path it
    // is "--jobs", since the 4 is consumed as the value.
    std::string_view last = "";
    std::optional<std::string> path;
    bool options_ended = false;
    for (size_t i = 1; i < args_.size(); ++i) {
      const std::string& arg = args_[i];
      // An empty argument counts as a path too, which is why the path is an optional and not a
      // string tested for emptiness.
      if (options_ended || arg.size() < 2 || arg[0] != '-') {  // an argument ("-" included)
        if (!path) path = arg;
        continue;
      }
      last = arg;
      if (arg == "--") {
        options_ended = true;
        continue;
      }
      // Either call may move i on to a value it took, and the loop then steps past it. On false
      // the usage error is already in the line.
      const bool ok = arg[1] == '-' ? Long(line, i) : Short(line, i);
      if (!ok) return line;
      // Help and version need no path and skip the checks below. Arguments after them are not
      // looked at, so "--help --bogus" prints help, while "--bogus --help" is a usage error.
      if (line.action == CommandAction::kHelp || line.action == CommandAction::kVersion) {
        return line;
      }
    }
    if (!path) return Error(line, "missing the configuration file path after " + Quoted(last));
    // Has to wait for the last argument: in "--overlap --tally c" the kind that refuses --overlap
    // comes after it.
    if (auto problem = Conflict(line.options, kinds_, own_given_)) return Error(line, *problem);
    // Runs after Conflict, so that a value the kind fills in is not mistaken for one the user gave
    // and refused.
    if (line.options.kind->complete != nullptr) line.options.kind->complete(line.options);
    line.action = CommandAction::kRun;
    line.config_path = *path;
    return line;
  }

 private:
  static CommandLine& Error(CommandLine& line, const std::string& problem) {
    // Overwrites whatever action was set. Run returns the result directly, while the other methods
    // return false to make Run stop.
    line.action = CommandAction::kUsageError;
    line.usage_error = "unhost: " + problem + "\n" + std::string(kUsageLine);
    return line;
  }

  // "--name", "--name=VALUE" or "--name VALUE" at args_[i]; moves i past a
  // value taken from the next argument.
  bool Long(CommandLine& line, size_t& i) {
    const std::string_view arg = args_[i];
    // The first "=" splits, so a value may hold more of them. In "--jobs=4" it is at 6, which
    // makes the name the four characters from 2 and the value "4".
    const size_t eq = arg.find('=');
    const std::string_view name = arg.substr(2, eq == std::string_view::npos ? arg.npos : eq - 2);
    // The whole name has to match: there are no abbreviations, so "--verb" is unknown even though
    // only --verbose begins that way.
    const Found found =
        FindOption(kinds_, [&](const Option& option) { return option.long_name == name; });
    const std::string shown = "--" + std::string(name);
    if (found.option == nullptr) {
      Error(line, "unknown option " + Quoted(shown));
      return false;
    }
    // An entry with no value placeholder is a flag. Even "--tally=", with nothing after the sign,
    // is refused for it.
    if (found.option->value.empty()) {
      if (eq != std::string_view::npos) {
        Error(line, "option " + Quoted(shown) + " takes no value, but was given " +
                        Quoted(arg.substr(eq + 1)));
        return false;
      }
      return Apply(line, found, shown, "");
    }
    // An empty value after "=" is passed on as given, and the setter decides: "--jobs=" fails
    // there as no whole number.
    if (eq != std::string_view::npos) return Apply(line, found, shown, arg.substr(eq + 1));
    if (i + 1 >= args_.size()) return NeedsValue(line, *found.option, shown);
    // The next argument is taken whatever it looks like: "--retries -v" tries "-v" as the number
    // and fails, and a "--" taken here does not end the options.
    return Apply(line, found, shown, args_[++i]);
  }

  // A group of short options at args_[i]: flags, the last of which may take a
  // value, attached ("-j8") or in the next argument ("-j 8").
  bool Short(CommandLine& line, size_t& i) {
    const std::string_view arg = args_[i];
    // In "-vkj8" v and k are applied as flags, then j takes the rest, "8", and ends the group. In
    // "-j=8" the value is "=8", which is no whole number.
    for (size_t at = 1; at < arg.size(); ++at) {
      const std::string shown = std::string("-") + arg[at];
      const Found found = FindOption(kinds_, [&](const Option& option) {
        // Options without a letter hold 0, and the first test keeps them from matching a zero byte
        // in the argument.
        return option.short_name != 0 && option.short_name == arg[at];
      });
      if (found.option == nullptr) {
        Error(line, "unknown option " + Quoted(shown));
        return false;
      }
      if (found.option->value.empty()) {
        if (!Apply(line, found, shown, "")) return false;
        // kNoArguments means that parsing is still under way. Any other action ends the group, so
        // in "-hx" the x is never looked up.
        if (line.action != CommandAction::kNoArguments) return true;  // help
        continue;
      }
      if (at + 1 < arg.size()) return Apply(line, found, shown, arg.substr(at + 1));
      if (i + 1 >= args_.size()) return NeedsValue(line, *found.option, shown);
      return Apply(line, found, shown, args_[++i]);
    }
    return true;
  }

  static bool NeedsValue(CommandLine& line, const Option& option, const std::string& shown) {
    // Shows the placeholder from the table, as in: option "--jobs" needs a value (N).
    Error(line, "option " + Quoted(shown) + " needs a value (" + std::string(option.value) + ")");
    return false;
  }

  bool Apply(CommandLine& line, const Found& found, const std::string& shown,
             std::string_view value) {
    // Comes before the setter, so that an option asking for a second kind is refused before it
    // stores anything.
    if (found.asks_for != nullptr && !ChooseKind(line, shown, *found.asks_for)) return false;
    // Recorded without asking whether the kind fits, since the right one may still follow: "--by
    // host --tally c" is valid.
    if (found.owner != nullptr) own_given_.push_back(found.option);
    // An option that only chooses a kind may have no setter.
    if (found.option->set == nullptr) return true;
    if (auto taken = found.option->set(line, shown, value); !taken) {
      Error(line, taken.error().text);
      return false;
    }
    return true;
  }

  // Each kind is a run of its own: two of them cannot be asked for at once.
  bool ChooseKind(CommandLine& line, const std::string& shown, const KindOfRun& kind) {
    const KindOfRun* chosen = line.options.kind;
    // No separate flag records a choice: any kind other than the default must have been asked for.
    // The second test lets the same kind be asked for twice, as in "--tally c --tally".
    if (chosen != DefaultKind(kinds_) && chosen != &kind) {
      Error(line, "option " + Quoted(shown) + " cannot be used with " +
                      Quoted(KindOption(*chosen)) + ": each asks for a run of its own kind");
      return false;
    }
    // Keeps the caller's pointer, so the kind has to outlive the options.
    line.options.kind = &kind;
    return true;
  }

  std::span<const std::string> args_;
  KindList kinds_;
  std::vector<const Option*> own_given_;  // the kinds' own options given, for Conflict
};

}  // namespace

platform::Status TakeFilePath(std::string_view shown, std::string_view value, std::string& target) {
  // An empty path stands for an option not given, as Conflict reads the checkpoint, so
  // "--checkpoint=" has to be refused here or it would be silently ignored.
  if (value.empty()) {
    return platform::Fail("option " + Quoted(shown) + " needs a file path, not " + Quoted(value));
  }
  target = value;
  return {};
}

CommandLine ParseCommandLine(std::span<const std::string> args, KindList kinds) {
  return Parser(args, kinds).Run();
}

std::string HelpText(KindList kinds) {
  std::string text = "usage: unhost [options] <config_file_path>\n\noptions:\n";
  ForEachOption(kinds, [&](const Found& found) {
    const Option& option = *found.option;
    std::string names = "  ";
    if (option.short_name != 0) {
      names += '-';
      names += option.short_name;
      names += ", ";
    } else {
      // As wide as "-v, ", so that the long names line up whether or not there is a letter.
      names += "    ";
    }
    names += "--";
    names += option.long_name;
    if (!option.value.empty()) {
      names += ' ';
      names += option.value;
    }
    constexpr size_t kColumn = 26;
    // Pads to the column, or to two blanks past a longer name. "      --by X" is 12 wide and grows
    // to 26, while "      --replace-with PREFIX" is 27 and gets 29, pushing its help text out of
    // line but never against the name.
    names.resize(std::max(kColumn, names.size() + 2), ' ');
    text += names;
    text += option.help;
    text += '\n';
  });
  text +=
      "\nOptions may stand before or after the path; \"--\" ends them. Without options every\n"
      "key is handled in order and the run stops at the first failing key.\n"
      "\nThe rewrite options, each with one line before and after:\n"
      "  http://cdn1:8080/seg/1.ts ->  /seg/1.ts  (no option)\n"
      "  https://cdn1/seg/1.ts     ->  /seg/1.ts  (--schemes http,https)\n"
      "  http://a.example.com/1.ts ->  /1.ts      (--host '*.example.com'; http://b.net/1.ts "
      "stays)\n"
      "  http://cdn1:8080/seg/1.ts ->  https://new.example.net/v/seg/1.ts\n"
      "                                           (--replace-with https://new.example.net/v)\n"
      "  #EXT-X-MAP:URI=\"http://cdn1/init.mp4\" ->  #EXT-X-MAP:URI=\"/init.mp4\"  (--tags)\n"
      "  http://cdn1/vod/b/1.ts    ->  ../b/1.ts  (--relative, in the key vod/a/index.m3u8)\n";
  return text;
}

// The same walk as HelpText's, so the rows come in the order of the help, again without the
// default kind.
std::vector<OptionRow> OptionRows(KindList kinds) {
  std::vector<OptionRow> rows;
  ForEachOption(kinds, [&](const Found& found) {
    const Option& option = *found.option;
    rows.push_back({option.long_name, option.short_name, option.value, option.help});
  });
  return rows;
}

std::string VersionText(std::string_view version, std::string_view management_host,
                        std::string_view upload_host, std::string_view listing_host,
                        std::span<const platform::LibraryVersion> libraries) {
  std::string text = "unhost ";
  text += version;
  text += "\nmanagement host: ";
  text += management_host;
  text += "\nupload host: ";
  text += upload_host;
  text += "\nlisting host: ";
  text += listing_host;
  text += '\n';
  // Libraries keep the caller's order, and with none the text ends after the listing host.
  for (const platform::LibraryVersion& library : libraries) {
    text += library.name;
    text += ": ";
    text += library.version;
    text += '\n';
  }
  return text;
}

}  // namespace command
