// The command line as the program reads it: the parser over the program's
// own kinds of run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command/options.h"
#include "run/kinds.h"

namespace command {
namespace {

// Takes the arguments by value so that putting the program's name in front changes a copy. The
// cases can then list just what a user types: {"-j", "8", "c"} reaches the parser as unhost, -j,
// 8, c. The kinds of run come from run::KindsOfRun(), so a change to that table can change what
// these tests expect.
CommandLine Parse(std::vector<std::string> args) {
  args.insert(args.begin(), "unhost");
  return ParseCommandLine(args, run::KindsOfRun());
}

// The text for SCOPED_TRACE. The brackets keep an empty argument and one with spaces visible:
// {"--jobs= 8", "", "c"} becomes [--jobs= 8][][c].
std::string Joined(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) text += "[" + arg + "]";
  return text;
}

// A bare call has an action of its own, apart from kUsageError, which the problems table below
// expects for options without a path, such as {"-v"}.
TEST(ParseCommandLineTest, NoArgumentsKeepsTheOldUsage) {
  // Calls the parser directly, because Parse would add the program's name itself and could not
  // produce the empty list of the second check.
  EXPECT_EQ(ParseCommandLine(std::vector<std::string>{"unhost"}, run::KindsOfRun()).action,
            CommandAction::kNoArguments);
  // With no program name either, the parser must not count on a first element being there.
  EXPECT_EQ(ParseCommandLine(std::vector<std::string>{}, run::KindsOfRun()).action,
            CommandAction::kNoArguments);
}

// Options are still read after the path, until "--" ends them. In {"-n", "--", "--", "-v"} the
// first "--" ends the options, the second is then the path, and "-v" is one more argument after
// it. A lone "-" is a path and not an option.
TEST(ParseCommandLineTest, FindsThePathWhereverTheOptionsEnd) {
  const struct {
    std::vector<std::string> args;
    std::string path;
  } cases[] = {
      {{"cfg.json"}, "cfg.json"},
      {{"cfg.json", "-v", "extra"}, "cfg.json"},  // later arguments: ignored
      {{"cfg.json", "-j", "8"}, "cfg.json"},      // options after the path count
      {{"-n", "--", "--", "-v"}, "--"},
      {{"-v", "cfg.json"}, "cfg.json"},
      {{"--", "-x"}, "-x"},
      {{"-v", "--", "--help"}, "--help"},
      {{"--", "--"}, "--"},
      {{"-"}, "-"},
      {{"-k", "-", "-v"}, "-"},
      {{""}, ""},  // as today: the open error names the empty path
      {{"--report", "cfg.json", "real.json"}, "real.json"},  // a value is never the path
      {{"-j", "8", "cfg.json"}, "cfg.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Joined(c.args));
    const CommandLine line = Parse(c.args);
    // ASSERT leaves the whole test at the first case that fails, so the cases after it do not run.
    // The streamed usage_error then tells why the parser refused the line.
    ASSERT_EQ(line.action, CommandAction::kRun) << line.usage_error;
    EXPECT_EQ(line.config_path, c.path);
  }
}

TEST(ParseCommandLineTest, ReadsEveryOptionInEveryForm) {
  // Mixes "--name=value" with "--name value" and puts flags between them, so an option that takes
  // one argument too many or too few shifts what follows and shows up in the checks below.
  const CommandLine all = Parse({"-k",
                                 "--failed-keys",
                                 "failed.txt",
                                 "--retries=3",
                                 "-n",
                                 "-v",
                                 "--summary",
                                 "--report=r.jsonl",
                                 "--progress",
                                 "--max-time",
                                 "30",
                                 "-j",
                                 "16",
                                 "--rate",
                                 "300",
                                 "--overlap",
                                 "--checkpoint=ck",
                                 "--shard",
                                 "2/5",
                                 "cfg.json"});
  ASSERT_EQ(all.action, CommandAction::kRun) << all.usage_error;
  const Options& o = all.options;
  EXPECT_TRUE(o.keep_going);
  EXPECT_EQ(o.failed_keys, "failed.txt");
  EXPECT_EQ(o.retries, 3);
  EXPECT_TRUE(o.dry_run);
  EXPECT_TRUE(o.verbose);
  EXPECT_TRUE(o.summary);
  EXPECT_EQ(o.report, "r.jsonl");
  EXPECT_TRUE(o.progress);
  EXPECT_EQ(o.max_time_seconds, 30);
  EXPECT_EQ(o.jobs, 16);
  EXPECT_EQ(o.rate, 300);
  EXPECT_TRUE(o.overlap);
  EXPECT_EQ(o.checkpoint, "ck");
  // The index counts from 0: "2/5" is the third of five shards, and the problems table expects
  // "4/4" to be refused.
  EXPECT_EQ(o.shard.index, 2u);
  EXPECT_EQ(o.shard.count, 5u);

  // A path alone shows the defaults. Whoever changes a default has to change it here as well.
  const Options none = Parse({"cfg.json"}).options;
  // One check over all the flags: a failure says that some flag is on by default, not which one.
  EXPECT_FALSE(none.keep_going || none.dry_run || none.verbose || none.summary || none.progress ||
               none.overlap);
  EXPECT_EQ(none.failed_keys, "");
  EXPECT_EQ(none.report, "");
  EXPECT_EQ(none.checkpoint, "");
  EXPECT_EQ(none.retries, 0);
  EXPECT_EQ(none.max_time_seconds, 600);
  EXPECT_EQ(none.jobs, 1);
  // 0 lies outside the 1 to 100000 that --rate accepts, so it can only come from a run without the
  // option. For retries that does not hold, since --retries=0 is a valid value equal to the
  // default.
  EXPECT_EQ(none.rate, 0);
  // The default is the same as --shard=0/1, the first shard of one, so index < count holds without
  // the option too.
  EXPECT_EQ(none.shard.index, 0u);
  EXPECT_EQ(none.shard.count, 1u);
  EXPECT_FALSE(none.rewrite.relative || none.skip_live);

  const CommandLine relative = Parse({"--relative", "--skip-live", "cfg.json"});
  ASSERT_EQ(relative.action, CommandAction::kRun) << relative.usage_error;
  EXPECT_TRUE(relative.options.rewrite.relative);
  // Fails if IsDefault compares the other rewrite options but passes over relative.
  EXPECT_FALSE(relative.options.rewrite.IsDefault());
  EXPECT_TRUE(relative.options.skip_live);

  // Short flags may share one dash, and a letter that takes a value ends the group. In "-kvnj4"
  // the letters k, v and n are flags and j takes the rest, "4"; in "-kvj" nothing is left after j,
  // so the next argument is its value.
  const struct {
    std::vector<std::string> args;
    // The value is read as decimal whatever zeros it starts with: "0256" gives 256, where an octal
    // reading would give 174.
    int jobs;
    bool keep_going;
    bool verbose;
    bool dry_run;
  } shorts[] = {
      {{"-j8", "c"}, 8, false, false, false},
      {{"-j", "8", "c"}, 8, false, false, false},
      {{"--jobs=8", "c"}, 8, false, false, false},
      {{"--jobs", "8", "c"}, 8, false, false, false},
      {{"-kv", "c"}, 1, true, true, false},
      {{"-kvnj4", "c"}, 4, true, true, true},
      {{"-kvj", "4", "c"}, 4, true, true, false},
      {{"-j2", "-j", "3", "c"}, 3, false, false, false},  // the last one wins
      {{"--jobs=0256", "c"}, 256, false, false, false},
  };
  for (const auto& c : shorts) {
    SCOPED_TRACE(Joined(c.args));
    const CommandLine line = Parse(c.args);
    ASSERT_EQ(line.action, CommandAction::kRun) << line.usage_error;
    EXPECT_EQ(line.options.jobs, c.jobs);
    EXPECT_EQ(line.options.keep_going, c.keep_going);
    EXPECT_EQ(line.options.verbose, c.verbose);
    EXPECT_EQ(line.options.dry_run, c.dry_run);
    // Also shows that a separate value was used up by its option: for {"-j", "8", "c"} a parser
    // that left "8" alone would make it the path.
    EXPECT_EQ(line.config_path, "c");
  }
  // --dash is off unless given; --suffix replaces the default, then adds.
  EXPECT_FALSE(none.dash);
  EXPECT_EQ(none.suffixes, std::vector<std::string>{".m3u8"});
  // The first --suffix drops the default and the second appends. Were the default kept, ".m3u8"
  // would stand in the list twice.
  const Options listing =
      Parse({"--list-keys", "-", "--suffix", ".m3u8", "--suffix=.mpd", "c"}).options;
  EXPECT_EQ(listing.suffixes, (std::vector<std::string>{".m3u8", ".mpd"}));
  // An empty suffix is a value like others: the list holds one empty string and is not itself
  // empty. Options that name a file refuse "" instead.
  EXPECT_EQ(Parse({"--list-keys", "-", "--suffix", "", "c"}).options.suffixes,
            std::vector<std::string>{""});
  EXPECT_TRUE(Parse({"--dash", "c"}).options.dash);
  // A listing for a DASH run keeps its manifests too, unless --suffix says
  // which keys to keep, wherever --dash stands.
  const struct {
    // The order of the options must not matter. In the second case --list-keys comes last, after
    // --dash and the path, so the parser cannot know at --dash that this is a listing. In the last
    // two an explicit --suffix, after --dash or before it, keeps ".mpd" from being added.
    std::vector<std::string> args;
    std::vector<std::string> suffixes;
  } listings[] = {
      {{"--list-keys", "-", "--dash", "c"}, {".m3u8", ".mpd"}},
      {{"--dash", "c", "--list-keys=-"}, {".m3u8", ".mpd"}},
      {{"--list-keys", "-", "--dash", "--suffix", ".mpd", "c"}, {".mpd"}},
      {{"--suffix=", "--dash", "--list-keys", "-", "c"}, {""}},
  };
  for (const auto& c : listings) {
    SCOPED_TRACE(Joined(c.args));
    const CommandLine line = Parse(c.args);
    ASSERT_EQ(line.action, CommandAction::kRun) << line.usage_error;
    // Compares whole vectors, so the order counts: the default ".m3u8" comes first and the
    // manifests' suffix after it.
    EXPECT_EQ(line.options.suffixes, c.suffixes);
  }

  // A value may itself look like an option or hold "=".
  const CommandLine odd = Parse({"--report", "-v", "--failed-keys=a=b", "c"});
  ASSERT_EQ(odd.action, CommandAction::kRun) << odd.usage_error;
  EXPECT_EQ(odd.options.report, "-v");
  // "-v" was used up as the value of --report, so it must not also switch verbose on.
  EXPECT_FALSE(odd.options.verbose);
  // The name ends at the first "="; a later one belongs to the value, so "--failed-keys=a=b" gives
  // "a=b".
  EXPECT_EQ(odd.options.failed_keys, "a=b");
}

// Checks just that both ends are accepted, not the number stored. The problems table below holds
// values just outside, such as 0 and 1025 for --jobs, so a range that changes needs both tables
// changed.
TEST(ParseCommandLineTest, AcceptsTheEndsOfEachRange) {
  const struct {
    std::string option;
    // The highest shard count, 4294967295, is the largest 32-bit unsigned number, and the highest
    // index is one less because the index must stay below the count.
    std::string low, high;
  } cases[] = {
      {"--retries", "0", "10"},
      {"--max-time", "1", "86400"},
      {"--jobs", "1", "1024"},
      {"--rate", "1", "100000"},
      {"--shard", "0/1", "4294967294/4294967295"},
  };
  for (const auto& c : cases) {
    for (const std::string& value : {c.low, c.high}) {
      SCOPED_TRACE(c.option + "=" + value);
      const CommandLine line = Parse({c.option + "=" + value, "c"});
      EXPECT_EQ(line.action, CommandAction::kRun) << line.usage_error;
    }
  }
}

// A value with a sign, a space or no digits "needs a whole number", while digits out of range get
// the range message. That holds for numbers too long for 64 bits, so an overflow has to be noticed
// and not wrapped or reported as bad digits.
TEST(ParseCommandLineTest, NamesEachProblemAndThenTheUsage) {
  const struct {
    // Problems of a single option name it as typed: "-j" or "--jobs", and "-x" for "-kx".
    // Conflicts use the long name, so "-n" becomes "--dry-run". When two options each ask for a
    // kind of run, the later one is named first: --restore then --check complains about "--check".
    // For --relative and --replace-with both orders give the same text.
    std::vector<std::string> args;
    // The expected line without the usage that follows it; empty means that the arguments must
    // parse as a run. The raw strings matter in the last cases: the argument holds a real newline,
    // the message a backslash and an n.
    std::string problem;
  } cases[] = {
      {{"--jbos", "c"}, R"(unhost: unknown option "--jbos")"},
      {{"--jbos=3", "c"}, R"(unhost: unknown option "--jbos")"},
      {{"-x", "c"}, R"(unhost: unknown option "-x")"},
      {{"-kx", "c"}, R"(unhost: unknown option "-x")"},
      {{"--", "c"}, ""},  // not a problem: checked below as a run
      {{"--verbose=yes", "c"}, R"(unhost: option "--verbose" takes no value, but was given "yes")"},
      {{"--jobs"}, R"(unhost: option "--jobs" needs a value (N))"},
      {{"-j"}, R"(unhost: option "-j" needs a value (N))"},
      {{"-kj"}, R"(unhost: option "-j" needs a value (N))"},
      {{"--report"}, R"(unhost: option "--report" needs a value (FILE))"},
      {{"--report=", "c"}, R"(unhost: option "--report" needs a file path, not "")"},
      {{"--failed-keys", "", "c"}, R"(unhost: option "--failed-keys" needs a file path, not "")"},
      {{"--checkpoint=", "c"}, R"(unhost: option "--checkpoint" needs a file path, not "")"},
      {{"--jobs=abc", "c"}, R"(unhost: option "--jobs" needs a whole number, not "abc")"},
      {{"-j", "-8", "c"}, R"(unhost: option "-j" needs a whole number, not "-8")"},
      {{"-j+8", "c"}, R"(unhost: option "-j" needs a whole number, not "+8")"},
      {{"--jobs= 8", "c"}, R"(unhost: option "--jobs" needs a whole number, not " 8")"},
      {{"--jobs=", "c"}, R"(unhost: option "--jobs" needs a whole number, not "")"},
      {{"--jobs=0", "c"}, R"(unhost: option "--jobs" must be from 1 to 1024, not "0")"},
      {{"--jobs=1025", "c"}, R"(unhost: option "--jobs" must be from 1 to 1024, not "1025")"},
      {{"--jobs=99999999999999999999999", "c"},
       R"(unhost: option "--jobs" must be from 1 to 1024, not "99999999999999999999999")"},
      {{"--rate=0", "c"}, R"(unhost: option "--rate" must be from 1 to 100000, not "0")"},
      {{"--rate=100001", "c"}, R"(unhost: option "--rate" must be from 1 to 100000, not "100001")"},
      {{"--rate", "fast", "c"}, R"(unhost: option "--rate" needs a whole number, not "fast")"},
      {{"--retries=11", "c"}, R"(unhost: option "--retries" must be from 0 to 10, not "11")"},
      {{"--max-time=0", "c"}, R"(unhost: option "--max-time" must be from 1 to 86400, not "0")"},
      {{"--max-time=86401", "c"},
       R"(unhost: option "--max-time" must be from 1 to 86400, not "86401")"},
      {{"--max-time=1.5", "c"}, R"(unhost: option "--max-time" needs a whole number, not "1.5")"},
      {{"--shard=3", "c"}, R"(unhost: option "--shard" needs K/N (as in 0/4), not "3")"},
      {{"--shard=/4", "c"}, R"(unhost: option "--shard" needs K/N (as in 0/4), not "/4")"},
      {{"--shard=1/2/3", "c"}, R"(unhost: option "--shard" needs K/N (as in 0/4), not "1/2/3")"},
      {{"--shard=4/4", "c"}, R"(unhost: option "--shard" needs N >= 1 and K < N, not "4/4")"},
      {{"--shard=0/0", "c"}, R"(unhost: option "--shard" needs N >= 1 and K < N, not "0/0")"},
      {{"--shard=0/4294967296", "c"},
       R"(unhost: option "--shard" needs N >= 1 and K < N, not "0/4294967296")"},
      {{"--from-line=0", "c"},
       R"(unhost: option "--from-line" must be from 1 to 9223372036854775807, not "0")"},
      {{"--restore", "--check", "c"},
       R"(unhost: option "--check" cannot be used with "--restore": each asks for a run of its own kind)"},
      {{"--list-keys=k", "--restore", "c"},
       R"(unhost: option "--restore" cannot be used with "--list-keys": each asks for a run of its own kind)"},
      {{"--verify", "--restore", "c"},
       R"(unhost: option "--verify" checks a rewrite; it cannot be used with "--restore")"},
      {{"--relative", "--replace-with", "https://new.example.net", "c"},
       R"(unhost: option "--relative" cannot be used with "--replace-with", which puts a host back in front of every address)"},
      {{"--replace-with=//n", "c", "--relative"},
       R"(unhost: option "--relative" cannot be used with "--replace-with", which puts a host back in front of every address)"},
      {{"--relative", "--restore", "c"},
       R"(unhost: the rewrite options (--schemes, --host, --replace-with, --tags, --relative) cannot be used with "--restore")"},
      {{"--overlap", "--skip-live", "c"}, ""},
      {{"--overlap", "--restore", "c"}, ""},
      {{"--survey", "--overlap", "c"},
       R"(unhost: option "--overlap" sends a key's exchanges at once in a rewrite or a restore; it cannot be used with "--survey")"},
      {{"--overlap", "--list-keys=k", "c"},
       R"(unhost: option "--overlap" sends a key's exchanges at once in a rewrite or a restore; it cannot be used with "--list-keys")"},
      {{"--check", "--overlap", "c"},
       R"(unhost: option "--overlap" sends a key's exchanges at once in a rewrite or a restore; it cannot be used with "--check")"},
      {{"--skip-live", "--restore", "c"},
       R"(unhost: option "--skip-live" leaves keys out of a rewrite; it cannot be used with "--restore")"},
      {{"--relative", "--skip-live", "--schemes=http,https", "--host=cdn1", "--tags", "c"}, ""},
      {{"--survey", "-k", "--private", "--checkpoint=ck", "--shard=0/2", "--retries=2", "c"}, ""},
      {{"--survey", "--dash", "c"}, ""},
      {{"--survey", "--restore", "c"},
       R"(unhost: option "--restore" cannot be used with "--survey": each asks for a run of its own kind)"},
      {{"-n", "--survey", "c"},
       R"(unhost: option "--dry-run" cannot be used with "--survey", which changes nothing anyway)"},
      {{"--survey", "--tags", "c"},
       R"(unhost: the rewrite options (--schemes, --host, --replace-with, --tags, --relative) cannot be used with "--survey")"},
      {{"--survey", "--verify", "c"},
       R"(unhost: option "--verify" checks a rewrite; it cannot be used with "--survey")"},
      {{"--prefix", "live/", "c"}, R"(unhost: option "--prefix" goes with "--list-keys")"},
      {{"--dash", "--restore", "c"},
       R"(unhost: option "--dash" chooses how a rewrite or a survey reads a body; it cannot be used with "--restore")"},
      {{"--check", "--checkpoint=ck", "c"},
       R"(unhost: option "--checkpoint" is for runs over a keys file; it cannot be used with "--check")"},
      {{"--list-keys=", "c"}, R"(unhost: option "--list-keys" needs a file path, not "")"},
      {{"-v"}, R"(unhost: missing the configuration file path after "-v")"},
      {{"-k", "--"}, R"(unhost: missing the configuration file path after "--")"},
      {{"--retries", "3"}, R"(unhost: missing the configuration file path after "--retries")"},
      // Outside bytes in a problem line are escaped, so it stays one line.
      {{"--jo\nbs\x1b", "c"}, R"(unhost: unknown option "--jo\nbs\x1b")"},
      {{"--jobs=8\r\n", "c"}, R"(unhost: option "--jobs" needs a whole number, not "8\r\n")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Joined(c.args));
    const CommandLine line = Parse(c.args);
    // An accepted line has no message to compare, so the case ends here.
    if (c.problem.empty()) {
      EXPECT_EQ(line.action, CommandAction::kRun);
      continue;
    }
    EXPECT_EQ(line.action, CommandAction::kUsageError);
    // Compares the whole text, so a second problem or a newline after the usage line would fail
    // too.
    EXPECT_EQ(line.usage_error, c.problem + "\n" + std::string(kUsageLine));
  }
  // The loop above compares with the constant itself and would follow a change in its wording;
  // this check pins the words.
  EXPECT_EQ(kUsageLine,
            "usage: unhost [options] <config_file_path> (unhost --help lists the options)");
}

// Arguments are handled from left to right and the first help, version or error decides. "-hx"
// gives help before x is looked at, and {"--jbos", "--help"} stops at the unknown name. A path
// does not end this, so help after "cfg.json" still counts, but after "--" the word "--help" is
// just a path.
TEST(ParseCommandLineTest, HelpAndVersionTakeEffectWhereTheyStand) {
  const struct {
    std::vector<std::string> args;
    CommandAction action;
  } cases[] = {
      {{"--help"}, CommandAction::kHelp},
      {{"-h"}, CommandAction::kHelp},
      {{"-vh"}, CommandAction::kHelp},
      {{"-hx"}, CommandAction::kHelp},
      {{"--help", "--jbos"}, CommandAction::kHelp},
      {{"-k", "--help", "cfg.json"}, CommandAction::kHelp},
      {{"--version"}, CommandAction::kVersion},
      {{"--version", "cfg.json"}, CommandAction::kVersion},
      {{"--jbos", "--help"}, CommandAction::kUsageError},
      {{"cfg.json", "--help"}, CommandAction::kHelp},
      {{"cfg.json", "--jbos"}, CommandAction::kUsageError},
      {{"--from-line", "3", "--checkpoint", "ck", "cfg.json"}, CommandAction::kUsageError},
      {{"--", "--help"}, CommandAction::kRun},
      {{"--help=1"}, CommandAction::kUsageError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Joined(c.args));
    EXPECT_EQ(Parse(c.args).action, c.action);
  }
}

TEST(HelpTextTest, ListsEveryOptionOnALineOfItsOwn) {
  const std::string help = HelpText(run::KindsOfRun());
  EXPECT_TRUE(help.starts_with("usage: unhost [options] <config_file_path>\n"));
  // The last newline also guarantees that the search for a line's end below finds one, even for
  // the last option.
  EXPECT_TRUE(help.ends_with("\n"));
  // The elements become std::string because the loop joins them to other text and asks for their
  // size. The space at the end of each makes the name or its value's placeholder end there, so
  // that a longer word does not match.
  for (const std::string option :
       {"-k, --keep-going ", "--failed-keys FILE ", "--retries N ", "-n, --dry-run ",
        "-v, --verbose ", "--summary ", "--report FILE ", "--progress ", "--max-time SECONDS ",
        "-j, --jobs N ", "--rate N ", "--overlap ", "--checkpoint FILE ", "--shard K/N ",
        "-h, --help ", "--version "}) {
    SCOPED_TRACE(option);
    // The two spaces in front look for the option's own entry, not for a mention of it after a
    // single space in another explanation.
    const size_t at = help.find("  " + option);
    // Stops here when the option is missing, since the length computed below would mean nothing
    // with npos as its start.
    ASSERT_NE(at, std::string::npos);
    // The explanation follows on the same line.
    const size_t end = help.find('\n', at);
    // The length counts from the two leading spaces. For "--rate N ", 9 characters, the line must
    // be longer than 29, which leaves at least 19 for padding and explanation; an entry with its
    // text on the next line would fail.
    EXPECT_GT(end - at, option.size() + 20);
  }
}

// The three hosts are plain strings in a fixed order: management, upload, listing. Each has a
// different value here, so two swapped in the call or the output would show.
TEST(VersionTextTest, NamesTheVersionAndTheEndpoints) {
  EXPECT_EQ(VersionText("1.2.3", "http://rs.example", "http://up.example", "http://rsf.example"),
            "unhost 1.2.3\nmanagement host: http://rs.example\nupload host: http://up.example\n"
            "listing host: http://rsf.example\n");
}

// The libraries are an optional last argument; without it, as in the test above, the text ends
// after the listing host.
TEST(VersionTextTest, NamesTheLibrariesAfterTheEndpoints) {
  // Each name is printed as the label, spaces included, with its version unchanged after the
  // colon, in the order of the array.
  const platform::LibraryVersion libraries[] = {{"libcurl", "8.5.0"},
                                                {"TLS library", "OpenSSL/3.0.15"}};
  EXPECT_EQ(VersionText("1.2.3", "http://rs.example", "http://up.example", "http://rsf.example",
                        libraries),
            "unhost 1.2.3\nmanagement host: http://rs.example\nupload host: http://up.example\n"
            "listing host: http://rsf.example\nlibcurl: 8.5.0\nTLS library: OpenSSL/3.0.15\n");
}

}  // namespace
}  // namespace command
