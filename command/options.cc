#include "command/options.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>

#include "platform/quoted_key.h"

namespace command {
namespace {

enum class Id {
  kKeepGoing,
  kFailedKeys,
  kRetries,
  kDryRun,
  kVerbose,
  kSummary,
  kReport,
  kProgress,
  kMaxTime,
  kJobs,
  kRate,
  kOverlap,
  kCheckpoint,
  kShard,
  kFromLine,
  kSchemes,
  kHost,
  kReplaceWith,
  kTags,
  kRelative,
  kSkipLive,
  kDash,
  kPrivate,
  kVerify,
  kRestore,
  kSurvey,
  kListKeys,
  kPrefix,
  kSuffix,
  kCheck,
  kHelp,
  kVersion,
};

struct OptionInfo {
  Id id;
  std::string_view long_name;  // without "--"
  char short_name;             // 0: none
  std::string_view value;      // the value's name in the help; empty: a flag
  std::string_view help;
};

constexpr OptionInfo kOptions[] = {
    {Id::kKeepGoing, "keep-going", 'k', "",
     "go on after a failing key (then status 2); failure lines name their key"},
    {Id::kFailedKeys, "failed-keys", 0, "FILE",
     "write each failed key to FILE, one a line: the keys file for a rerun"},
    {Id::kRetries, "retries", 0, "N",
     "try transient failures up to N more times, 0 to 10 (default 0)"},
    {Id::kDryRun, "dry-run", 'n', "",
     "download and rewrite in memory only; print the keys that would change"},
    {Id::kVerbose, "verbose", 'v', "",
     "print each key's outcome; with -n, the lines that would change"},
    {Id::kSummary, "summary", 0, "", "print the counts and the rate as a last line"},
    {Id::kReport, "report", 0, "FILE", "write one JSON object per handled key to FILE"},
    {Id::kProgress, "progress", 0, "", "show progress on standard error"},
    {Id::kMaxTime, "max-time", 0, "SECONDS",
     "overall time limit of one exchange, 1 to 86400 (default 600)"},
    {Id::kJobs, "jobs", 'j', "N", "handle up to N keys at once, 1 to 1024 (default 1)"},
    {Id::kRate, "rate", 0, "N",
     "start at most N requests a second, every job and retry together, 1 to 100000"},
    {Id::kOverlap, "overlap", 0, "",
     "send a key's backup copy and download (and stats) at once; the upload waits for all"},
    {Id::kCheckpoint, "checkpoint", 0, "FILE",
     "record how far the run got; go on from there when FILE exists"},
    {Id::kShard, "shard", 0, "K/N",
     "handle only the keys whose line number (from 0) modulo N is K"},
    {Id::kFromLine, "from-line", 0, "N",
     "start at line N of the keys file (not with --checkpoint)"},
    {Id::kSchemes, "schemes", 0, "LIST",
     "rewrite lines of these schemes: http, https or http,https (default http)"},
    {Id::kHost, "host", 0, "PATTERN",
     "rewrite only hosts that match PATTERN (*.example.com, cdn1:8080); may be repeated"},
    {Id::kReplaceWith, "replace-with", 0, "PREFIX",
     "put PREFIX (https://new.example.net/v) where scheme and host were"},
    {Id::kTags, "tags", 0, "",
     "also rewrite URI=\"...\" in #EXT tag lines (EXT-X-MAP, EXT-X-KEY...)"},
    {Id::kRelative, "relative", 0, "",
     "make each rewritten address relative to the playlist's own (../b/1.ts)"},
    {Id::kSkipLive, "skip-live", 0, "",
     "leave live playlists (segments, no #EXT-X-ENDLIST, not VOD) as they are"},
    {Id::kDash, "dash", 0, "",
     "rewrite (or survey) a DASH manifest (first element MPD) by its addresses, not its lines; "
     "--list-keys keeps .mpd keys too"},
    {Id::kPrivate, "private", 0, "", "sign every download address, for a private bucket"},
    {Id::kVerify, "verify", 0, "",
     "check what the domain served, and the backup, against the bucket; after, what was stored"},
    {Id::kRestore, "restore", 0, "", "put every key back as its backup in bucket_bak holds it"},
    {Id::kSurvey, "survey", 0, "",
     "count each key's absolute addresses by origin, and the live playlists; change nothing"},
    {Id::kListKeys, "list-keys", 0, "FILE",
     "write the bucket's keys to FILE as a keys file (- for standard output)"},
    {Id::kPrefix, "prefix", 0, "P", "with --list-keys: only keys that begin with P"},
    {Id::kSuffix, "suffix", 0, "S",
     "with --list-keys: only keys that end with S (default .m3u8, and .mpd with --dash; '' for "
     "all); may be repeated"},
    {Id::kCheck, "check", 0, "",
     "try every endpoint of the configuration, changing nothing, before a big run, then exit"},
    {Id::kHelp, "help", 'h', "", "print this help and exit"},
    {Id::kVersion, "version", 0, "",
     "print the version, the built-in endpoints and the libraries, and exit"},
};

const OptionInfo* FindLong(std::string_view name) {
  for (const OptionInfo& option : kOptions) {
    if (option.long_name == name) return &option;
  }
  return nullptr;
}

const OptionInfo* FindShort(char name) {
  for (const OptionInfo& option : kOptions) {
    if (option.short_name != 0 && option.short_name == name) return &option;
  }
  return nullptr;
}

// A whole number written with digits only; nullopt for anything else (signs,
// blanks, empty). Values too large for the type come back as max.
std::optional<int64_t> Digits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) return INT64_MAX;
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string_view ModeOption(Mode mode) {
  switch (mode) {
    case Mode::kRewrite:
      return "";
    case Mode::kRestore:
      return "--restore";
    case Mode::kSurvey:
      return "--survey";
    case Mode::kListKeys:
      return "--list-keys";
    case Mode::kCheck:
      return "--check";
  }
  return "";
}

// Options that cannot go together, found once the whole command is read.
std::optional<std::string> Conflict(const Options& o) {
  if (o.from_line > 1 && !o.checkpoint.empty()) {
    return "option \"--from-line\" cannot be used with \"--checkpoint\", which knows where "
           "the run goes on";
  }
  const std::string mode(ModeOption(o.mode));
  if (!o.rewrite.IsDefault() && o.mode != Mode::kRewrite) {
    return "the rewrite options (--schemes, --host, --replace-with, --tags, --relative) cannot be "
           "used with \"" +
           mode + "\"";
  }
  if (o.rewrite.relative && !o.rewrite.replacement.empty()) {
    return "option \"--relative\" cannot be used with \"--replace-with\", which puts a host back "
           "in front of every address";
  }
  if (o.skip_live && o.mode != Mode::kRewrite) {
    return "option \"--skip-live\" leaves keys out of a rewrite; it cannot be used with \"" + mode +
           "\"";
  }
  if (o.overlap && o.skip_live) {
    return "option \"--overlap\" sends a key's copy with its download, and \"--skip-live\" must "
           "see the download before it copies";
  }
  // Only the rewrite and the restore have exchanges of one key to send together.
  if (o.overlap && o.mode != Mode::kRewrite && o.mode != Mode::kRestore) {
    return "option \"--overlap\" sends a key's exchanges at once in a rewrite or a restore; it "
           "cannot be used with \"" +
           mode + "\"";
  }
  if (o.dash && o.mode != Mode::kRewrite && o.mode != Mode::kSurvey && o.mode != Mode::kListKeys) {
    return "option \"--dash\" chooses how a rewrite or a survey reads a body; it cannot be used "
           "with \"" +
           mode + "\"";
  }
  if (o.verify && o.mode != Mode::kRewrite) {
    return "option \"--verify\" checks a rewrite; it cannot be used with \"" + mode + "\"";
  }
  if (o.dry_run && o.mode == Mode::kSurvey) {
    return "option \"--dry-run\" cannot be used with \"--survey\", which changes nothing anyway";
  }
  if ((o.prefix_given || o.suffix_given) && o.mode != Mode::kListKeys) {
    return std::string("option \"") + (o.prefix_given ? "--prefix" : "--suffix") +
           "\" goes with \"--list-keys\"";
  }
  if ((o.mode == Mode::kListKeys || o.mode == Mode::kCheck) && !o.checkpoint.empty()) {
    return "option \"--checkpoint\" is for runs over a keys file; it cannot be used with \"" +
           mode + "\"";
  }
  return std::nullopt;
}

class Parser {
 public:
  explicit Parser(std::span<const std::string> args) : args_(args) {}

  // Options may stand anywhere before "--", as GNU getopt_long permutes them:
  // the first argument that is not an option is the configuration path, later
  // ones are ignored, and everything after "--" is an argument.
  CommandLine Run() {
    CommandLine line;
    if (args_.size() < 2) return line;
    std::string_view last = "";
    std::optional<std::string> path;
    bool options_ended = false;
    for (size_t i = 1; i < args_.size(); ++i) {
      const std::string& arg = args_[i];
      if (options_ended || arg.size() < 2 || arg[0] != '-') {  // an argument ("-" included)
        if (!path) path = arg;
        continue;
      }
      last = arg;
      if (arg == "--") {
        options_ended = true;
        continue;
      }
      const bool ok = arg[1] == '-' ? Long(line, i) : Short(line, i);
      if (!ok) return line;
      if (line.action == CommandAction::kHelp || line.action == CommandAction::kVersion) {
        return line;
      }
    }
    if (!path)
      return Error(line, "missing the configuration file path after " + platform::QuoteKey(last));
    if (auto problem = Conflict(line.options)) return Error(line, *problem);
    // A listing for a DASH run keeps its manifests too, unless told otherwise.
    if (line.options.dash && !line.options.suffix_given) line.options.suffixes.push_back(".mpd");
    line.action = CommandAction::kRun;
    line.config_path = *path;
    return line;
  }

 private:
  static CommandLine& Error(CommandLine& line, const std::string& problem) {
    line.action = CommandAction::kUsageError;
    line.usage_error = "unhost: " + problem + "\n" + std::string(kUsageLine);
    return line;
  }

  // "--name", "--name=VALUE" or "--name VALUE" at args_[i]; moves i past a
  // value taken from the next argument.
  bool Long(CommandLine& line, size_t& i) {
    const std::string_view arg = args_[i];
    const size_t eq = arg.find('=');
    const std::string_view name = arg.substr(2, eq == std::string_view::npos ? arg.npos : eq - 2);
    const OptionInfo* option = FindLong(name);
    const std::string shown = "--" + std::string(name);
    if (option == nullptr) {
      Error(line, "unknown option " + platform::QuoteKey(shown));
      return false;
    }
    if (option->value.empty()) {
      if (eq != std::string_view::npos) {
        Error(line, "option " + platform::QuoteKey(shown) + " takes no value, but was given " +
                        platform::QuoteKey(arg.substr(eq + 1)));
        return false;
      }
      return Apply(line, *option, shown, "");
    }
    if (eq != std::string_view::npos) return Apply(line, *option, shown, arg.substr(eq + 1));
    if (i + 1 >= args_.size()) {
      Error(line, "option " + platform::QuoteKey(shown) + " needs a value (" +
                      std::string(option->value) + ")");
      return false;
    }
    return Apply(line, *option, shown, args_[++i]);
  }

  // A group of short options at args_[i]: flags, the last of which may take a
  // value, attached ("-j8") or in the next argument ("-j 8").
  bool Short(CommandLine& line, size_t& i) {
    const std::string_view arg = args_[i];
    for (size_t at = 1; at < arg.size(); ++at) {
      const std::string shown = std::string("-") + arg[at];
      const OptionInfo* option = FindShort(arg[at]);
      if (option == nullptr) {
        Error(line, "unknown option " + platform::QuoteKey(shown));
        return false;
      }
      if (option->value.empty()) {
        if (!Apply(line, *option, shown, "")) return false;
        if (line.action != CommandAction::kNoArguments) return true;  // help
        continue;
      }
      if (at + 1 < arg.size()) return Apply(line, *option, shown, arg.substr(at + 1));
      if (i + 1 >= args_.size()) {
        Error(line, "option " + platform::QuoteKey(shown) + " needs a value (" +
                        std::string(option->value) + ")");
        return false;
      }
      return Apply(line, *option, shown, args_[++i]);
    }
    return true;
  }

  template <class Int>
  bool Number(CommandLine& line, const std::string& shown, std::string_view value, int64_t low,
              int64_t high, Int& target) {
    const std::optional<int64_t> n = Digits(value);
    if (!n) {
      Error(line, "option " + platform::QuoteKey(shown) + " needs a whole number, not " +
                      platform::QuoteKey(value));
      return false;
    }
    if (*n < low || *n > high) {
      Error(line, "option " + platform::QuoteKey(shown) + " must be from " + std::to_string(low) +
                      " to " + std::to_string(high) + ", not " + platform::QuoteKey(value));
      return false;
    }
    target = static_cast<Int>(*n);
    return true;
  }

  bool Path(CommandLine& line, const std::string& shown, std::string_view value,
            std::string& target) {
    if (value.empty()) {
      Error(line, "option " + platform::QuoteKey(shown) + " needs a file path, not " +
                      platform::QuoteKey(value));
      return false;
    }
    target = value;
    return true;
  }

  // A value the rewrite's own parser read, or its problem.
  template <class T>
  bool Parsed(CommandLine& line, platform::Result<T> parsed, T& target) {
    if (!parsed) {
      Error(line, parsed.error().text);
      return false;
    }
    target = std::move(*parsed);
    return true;
  }

  // Each mode is a run of its own kind: two of them cannot be asked for at once.
  bool SetMode(CommandLine& line, const std::string& shown, Mode mode) {
    if (line.options.mode != Mode::kRewrite && line.options.mode != mode) {
      Error(line, "option " + platform::QuoteKey(shown) + " cannot be used with " +
                      platform::QuoteKey(std::string(ModeOption(line.options.mode))) +
                      ": each asks for a run of its own kind");
      return false;
    }
    line.options.mode = mode;
    return true;
  }

  bool ShardValue(CommandLine& line, const std::string& shown, std::string_view value) {
    const size_t slash = value.find('/');
    const std::optional<int64_t> k =
        slash == std::string_view::npos ? std::nullopt : Digits(value.substr(0, slash));
    const std::optional<int64_t> n =
        slash == std::string_view::npos ? std::nullopt : Digits(value.substr(slash + 1));
    if (!k || !n) {
      Error(line, "option " + platform::QuoteKey(shown) + " needs K/N (as in 0/4), not " +
                      platform::QuoteKey(value));
      return false;
    }
    if (*n < 1 || *n > UINT32_MAX || *k >= *n) {
      Error(line, "option " + platform::QuoteKey(shown) + " needs N >= 1 and K < N, not " +
                      platform::QuoteKey(value));
      return false;
    }
    line.options.shard = {static_cast<uint32_t>(*k), static_cast<uint32_t>(*n)};
    return true;
  }

  bool Apply(CommandLine& line, const OptionInfo& option, const std::string& shown,
             std::string_view value) {
    Options& o = line.options;
    switch (option.id) {
      case Id::kKeepGoing:
        o.keep_going = true;
        return true;
      case Id::kFailedKeys:
        return Path(line, shown, value, o.failed_keys);
      case Id::kRetries:
        return Number(line, shown, value, 0, 10, o.retries);
      case Id::kDryRun:
        o.dry_run = true;
        return true;
      case Id::kVerbose:
        o.verbose = true;
        return true;
      case Id::kSummary:
        o.summary = true;
        return true;
      case Id::kReport:
        return Path(line, shown, value, o.report);
      case Id::kProgress:
        o.progress = true;
        return true;
      case Id::kMaxTime:
        return Number(line, shown, value, 1, 86400, o.max_time_seconds);
      case Id::kJobs:
        return Number(line, shown, value, 1, 1024, o.jobs);
      case Id::kRate:
        return Number(line, shown, value, 1, 100000, o.rate);
      case Id::kOverlap:
        o.overlap = true;
        return true;
      case Id::kCheckpoint:
        return Path(line, shown, value, o.checkpoint);
      case Id::kShard:
        return ShardValue(line, shown, value);
      case Id::kFromLine:
        return Number(line, shown, value, 1, INT64_MAX, o.from_line);
      case Id::kSchemes:
        return Parsed(line, playlist::ParseSchemes(value), o.rewrite.schemes);
      case Id::kHost: {
        playlist::HostPattern pattern;
        if (!Parsed(line, playlist::ParseHostPattern(value), pattern)) return false;
        o.rewrite.hosts.push_back(std::move(pattern));
        return true;
      }
      case Id::kReplaceWith:
        return Parsed(line, playlist::ParseReplacement(value), o.rewrite.replacement);
      case Id::kTags:
        o.rewrite.tags = true;
        return true;
      case Id::kRelative:
        o.rewrite.relative = true;
        return true;
      case Id::kSkipLive:
        o.skip_live = true;
        return true;
      case Id::kDash:
        o.dash = true;
        return true;
      case Id::kPrivate:
        o.private_download = true;
        return true;
      case Id::kVerify:
        o.verify = true;
        return true;
      case Id::kRestore:
        return SetMode(line, shown, Mode::kRestore);
      case Id::kSurvey:
        return SetMode(line, shown, Mode::kSurvey);
      case Id::kListKeys:
        if (!SetMode(line, shown, Mode::kListKeys)) return false;
        return Path(line, shown, value, o.list_keys);
      case Id::kPrefix:
        o.prefix = value;
        o.prefix_given = true;
        return true;
      case Id::kSuffix:
        // The first one given takes the place of the default.
        if (!o.suffix_given) o.suffixes.clear();
        o.suffixes.emplace_back(value);
        o.suffix_given = true;
        return true;
      case Id::kCheck:
        return SetMode(line, shown, Mode::kCheck);
      case Id::kHelp:
        line.action = CommandAction::kHelp;
        return true;
      case Id::kVersion:
        line.action = CommandAction::kVersion;
        return true;
    }
    return true;
  }

  std::span<const std::string> args_;
};

}  // namespace

CommandLine ParseCommandLine(std::span<const std::string> args) { return Parser(args).Run(); }

std::string HelpText() {
  std::string text = "usage: unhost [options] <config_file_path>\n\noptions:\n";
  for (const OptionInfo& option : kOptions) {
    std::string names = "  ";
    if (option.short_name != 0) {
      names += '-';
      names += option.short_name;
      names += ", ";
    } else {
      names += "    ";
    }
    names += "--";
    names += option.long_name;
    if (!option.value.empty()) {
      names += ' ';
      names += option.value;
    }
    constexpr size_t kColumn = 26;
    names.resize(std::max(kColumn, names.size() + 2), ' ');
    text += names;
    text += option.help;
    text += '\n';
  }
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

std::vector<OptionRow> OptionRows() {
  std::vector<OptionRow> rows;
  for (const OptionInfo& option : kOptions) {
    rows.push_back({option.long_name, option.short_name, option.value, option.help});
  }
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
  for (const platform::LibraryVersion& library : libraries) {
    text += library.name;
    text += ": ";
    text += library.version;
    text += '\n';
  }
  return text;
}

}  // namespace command
