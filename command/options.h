#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/runtime_libraries.h"
#include "playlist/rewrite_options.h"

namespace command {

// Which part of the keys file one of several instances handles: the keys whose
// line number, counted from 0, leaves `index` when divided by `count`.
struct Shard {
  uint32_t index = 0;
  uint32_t count = 1;  // 1: every key
};

struct KindOfRun;  // kind_of_run.h

// The options of one run. The defaults are the behaviour without any option.
struct Options {
  bool keep_going = false;     // -k, --keep-going
  std::string failed_keys;     // --failed-keys FILE; empty: none
  int retries = 0;             // --retries N, 0..10
  bool dry_run = false;        // -n, --dry-run
  bool verbose = false;        // -v, --verbose
  bool summary = false;        // --summary
  std::string report;          // --report FILE; empty: none
  bool progress = false;       // --progress
  int max_time_seconds = 600;  // --max-time SECONDS, 1..86400: one exchange's overall limit
  int jobs = 1;                // -j, --jobs N, 1..1024
  int rate = 0;                // --rate N, 1..100000: requests a second at most; 0: no pace
  // --overlap: a key's exchanges that do not depend on one another go out at once.
  bool overlap = false;
  std::string checkpoint;  // --checkpoint FILE; empty: none
  Shard shard;             // --shard K/N
  uint64_t from_line = 1;  // --from-line N: the first line of the keys file to handle
  // The kind of run asked for, one of those given to ParseCommandLine; null
  // only before a parse.
  const KindOfRun* kind = nullptr;
  bool verify = false;    // --verify
  std::string list_keys;  // --list-keys FILE; "-": standard output
  std::string prefix;     // --prefix P
  // --suffix S, which may be repeated: a key that ends with any of them is kept.
  std::vector<std::string> suffixes = {".m3u8"};
  bool suffix_given = false;
  // --schemes, --host, --replace-with, --tags, --relative: what the rewrite changes.
  playlist::RewriteOptions rewrite;
  bool skip_live = false;         // --skip-live: live playlists are downloaded only
  bool private_download = false;  // --private: sign every download address
  bool dash = false;              // --dash: rewrite DASH manifests by their addresses
};

// What the command line asks for.
enum class CommandAction {
  kRun,          // options and config_path are set
  kNoArguments,  // nothing at all after the program name: print the old usage line, status 0
  kHelp,         // -h, --help: print HelpText(), status 0
  kVersion,      // --version: print VersionText(...), status 0
  kUsageError,   // print usage_error, status -1; nothing is read or contacted
};

struct CommandLine {
  CommandAction action = CommandAction::kNoArguments;
  Options options;
  std::string config_path;
  // For kUsageError: two lines joined by one LF, without a final line end:
  // the problem ("unhost: unknown option \"--jbos\"") and kUsageLine.
  std::string usage_error;
};

// The second line of every usage error.
inline constexpr std::string_view kUsageLine =
    "usage: unhost [options] <config_file_path> (unhost --help lists the options)";

// Takes an option's value (empty for a flag) into `line`, or says why it
// cannot; `shown` is the option as written ("-j", "--jobs").
using SetOption = platform::Status (*)(CommandLine& line, std::string_view shown,
                                       std::string_view value);

// One option: its row in --help and what it does.
struct Option {
  std::string_view long_name = {};  // without "--"
  char short_name = 0;              // 0: none
  std::string_view value = {};      // the value's name ("FILE", "N"); empty: a flag
  std::string_view help = {};       // the explanation, as --help shows it
  SetOption set = nullptr;          // null: nothing beyond being given
};

// For an option whose value is a path: takes it into `target`, refusing an
// empty one.
platform::Status TakeFilePath(std::string_view shown, std::string_view value, std::string& target);

// The kinds of run the program has, each the option that asks for it and
// what it takes (kind_of_run.h); exactly one has no option, the default.
using KindList = std::span<const KindOfRun* const>;

// Parses `args` (the program name first) the way GNU utilities do: options
// anywhere before "--", long ones as --name, --name VALUE or --name=VALUE,
// short ones grouped (-kv) with a value attached or following (-j8, -j 8);
// after "--" everything is an argument, and a lone "-" is one. The first
// argument is the configuration path; later ones are ignored. The first
// problem met ends the parse; -h/--help and --version take effect where they
// stand. The options of `kinds` are read as the others.
CommandLine ParseCommandLine(std::span<const std::string> args, KindList kinds);

// The usage line and one line for each option, each line ending in LF.
std::string HelpText(KindList kinds);

// One row of the table that ParseCommandLine reads and HelpText prints, for
// what documents the options outside the program (the manual page, the shell
// completion), so that they cannot drift from --help.
struct OptionRow {
  std::string_view long_name;  // without "--"
  char short_name;             // 0: none
  std::string_view value;      // the value's name ("FILE", "N"); empty: a flag
  std::string_view help;       // the explanation, as --help shows it
};

// Every option, in the order --help lists them.
std::vector<OptionRow> OptionRows(KindList kinds);

// "unhost <version>", then the management, upload and listing hosts the build
// talks to unless a configuration says otherwise, then "<name>: <version>" for
// each of `libraries`; one a line, each line ending in LF.
std::string VersionText(std::string_view version, std::string_view management_host,
                        std::string_view upload_host, std::string_view listing_host,
                        std::span<const platform::LibraryVersion> libraries = {});

}  // namespace command
