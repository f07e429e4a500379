/*
 * Builds the table of run kinds and answers lookups in it. A kind is chosen by pointer: KindsOfRun
 * gives the command line the address of each entry's about, the chosen address comes back in
 * options.kind, and KindOf matches it to its entry. That entry then holds either make_work, which
 * turns the run's settings into work on keys, or run_alone, which does the whole run itself. The
 * text functions spell out the options that set one checkpointed job apart from another, and the
 * Take functions store the values of the listing options.
 */
#include "run/kinds.h"

#include <array>
#include <utility>

#include "playlist/rewrite_options.h"
#include "run/config_check.h"
#include "run/key_listing.h"
#include "work/restore_work.h"
#include "work/rewrite_work.h"
#include "work/survey_work.h"

namespace run {

namespace {

using command::CommandLine;

// A dry run is a work of its own: the keys it went through are not done for
// a run that changes them.
std::string DryRunText(const Options& options) { return options.dry_run ? " --dry-run" : ""; }

// The options that change how a rewrite or a survey reads a key's body.
std::string ReadingText(const Options& options) {
  // The order is fixed here, not by the command line: --private --dash also gives " --dash
  // --private". Each piece brings its own leading space, so an option not chosen leaves no gap.
  std::string text;
  if (options.dash) text += " --dash";
  if (options.private_download) text += " --private";
  return text;
}

// Retries, --verify and --overlap are left out, so changing them keeps the text the same: -n
// --overlap --verify gives "rewrite --dry-run".
std::string RewriteText(const Options& options) {
  std::string text = "rewrite";
  // Empty when no rewrite option is chosen; the test keeps a stray space out of the text.
  if (const std::string chosen = playlist::RewriteOptionsText(options.rewrite); !chosen.empty()) {
    text += " " + chosen;
  }
  if (options.skip_live) text += " --skip-live";
  return text + ReadingText(options) + DryRunText(options);
}

std::unique_ptr<batch::KindOfWork> MakeRewrite(const RunSettings& settings) {
  const Options& options = settings.options;
  // What is left may be counted without being told: with a checkpoint set and none of these three
  // options, count_left is true and tell_left false.
  const bool tell_left = options.verbose || options.summary || options.dry_run;
  return std::make_unique<work::RewriteWork>(
      work::RewriteSettings{
          .bucket_bak = settings.config.BucketBak,
          .dry_run = options.dry_run,
          .dry_run_changes = options.dry_run && options.verbose,
          .retries = options.retries,
          .verify = options.verify,
          .rewrite = options.rewrite,
          .private_download = options.private_download,
          .skip_live = options.skip_live,
          .dash = options.dash,
          .overlap = options.overlap,
          // Said where the run reports, and kept for the job's later legs.
          .count_left = tell_left || !options.checkpoint.empty(),
          .tell_left = tell_left,
      },
      settings.config);
}

// Leaves out ReadingText, so --restore -n --private still gives "restore --dry-run".
std::string RestoreText(const Options& options) { return "restore" + DryRunText(options); }

std::unique_ptr<batch::KindOfWork> MakeRestore(const RunSettings& settings) {
  const Options& options = settings.options;
  return std::make_unique<work::RestoreWork>(
      work::RestoreSettings{
          .bucket_bak = settings.config.BucketBak,
          .dry_run = options.dry_run,
          .retries = options.retries,
          .overlap = options.overlap,
      },
      settings.config);
}

// Has no dry-run part, since the survey entry in kKinds does not take dry_run.
std::string SurveyText(const Options& options) { return "survey" + ReadingText(options); }

std::unique_ptr<batch::KindOfWork> MakeSurvey(const RunSettings& settings) {
  const Options& options = settings.options;
  return std::make_unique<work::SurveyWork>(
      work::SurveySettings{
          .retries = options.retries,
          .private_download = options.private_download,
          .dash = options.dash,
      },
      settings.config);
}

platform::Status TakeListingFile(CommandLine& line, std::string_view shown,
                                 std::string_view value) {
  return command::TakeFilePath(shown, value, line.options.list_keys);
}

// Assigns, so a later value replaces an earlier one, where TakeSuffix gathers them.
platform::Status TakePrefix(CommandLine& line, std::string_view, std::string_view value) {
  line.options.prefix = value;
  return {};
}

platform::Status TakeSuffix(CommandLine& line, std::string_view, std::string_view value) {
  command::Options& o = line.options;
  // The first one given takes the place of the default.
  if (!o.suffix_given) o.suffixes.clear();
  o.suffixes.emplace_back(value);
  // Without this the next --suffix would clear the list again: --suffix=.ts --suffix=.mp4 drops
  // the default once, at .ts, and ends with both.
  o.suffix_given = true;
  return {};
}

// A listing for a DASH run keeps its manifests too, unless told otherwise.
void CompleteListing(Options& options) {
  // Needs the whole command line read first, as --dash or --suffix may come late in it. --dash
  // alone appends .mpd to the default; with --suffix=.ts as well, the list stays .ts alone.
  if (options.dash && !options.suffix_given) options.suffixes.push_back(".mpd");
}

// The 0 after each name means that the option has no short letter.
constexpr command::Option kListingOptions[] = {
    {"prefix", 0, "P", "with --list-keys: only keys that begin with P", TakePrefix},
    {"suffix", 0, "S",
     "with --list-keys: only keys that end with S (default .m3u8, and .mpd with --dash; '' for "
     "all); may be repeated",
     TakeSuffix},
};

// The output and the start time go unnamed because the check uses neither; they are there so that
// the signature fits Kind::run_alone.
RunEnding Check(const RunSettings& settings, std::FILE*, const RunEnvironment& env,
                std::chrono::steady_clock::time_point) {
  return CheckConfiguration(settings, env);
}

// Every kind of run: a new one is a kind of work in work/ (or a run of its
// own) and one entry here.
constexpr Kind kKinds[] = {
    {.about = {.name = "rewrite",
               .option = {},
               .own_options = {},
               .takes = {.dry_run = true,
                         .verify = true,
                         .rewrite = true,
                         .skip_live = true,
                         .dash = true,
                         .overlap = true,
                         .checkpoint = true},
               .checkpoint_text = RewriteText,
               .needs_backup_bucket = {},
               .no_backup_note = "no backup bucket: playlists are rewritten without backups"},
     .make_work = MakeRewrite},
    {.about = {.name = "restore",
               .option = {"restore", 0, "",
                          "put every key back as its backup in bucket_bak holds it"},
               .own_options = {},
               .takes = {.dry_run = true, .overlap = true, .checkpoint = true},
               .checkpoint_text = RestoreText,
               .needs_backup_bucket = "puts keys back from the backup bucket"},
     .make_work = MakeRestore},
    {.about = {.name = "survey",
               .option = {"survey", 0, "",
                          "count each key's absolute addresses by origin, and the live playlists; "
                          "change nothing"},
               .own_options = {},
               .takes = {.dash = true, .checkpoint = true},
               .checkpoint_text = SurveyText},
     .make_work = MakeSurvey},
    {.about = {.name = "list-keys",
               .option = {"list-keys", 0, "FILE",
                          "write the bucket's keys to FILE as a keys file (- for standard output)",
                          TakeListingFile},
               .own_options = kListingOptions,
               .takes = {.dry_run = true, .dash = true},
               .complete = CompleteListing},
     .run_alone = ListKeys},
    {.about = {.name = "check",
               .option = {"check", 0, "",
                          "try every endpoint of the configuration, changing nothing, before a big "
                          "run, then exit"},
               .own_options = {},
               .takes = {.dry_run = true}},
     .run_alone = Check},
};

// Expands to one address per entry: with five kinds, kIndex runs from 0 to 4 and gives
// &kKinds[0].about up to &kKinds[4].about. A new entry in the table thus appears here at the same
// index with nothing else to edit.
template <size_t... kIndex>
constexpr std::array<const command::KindOfRun*, sizeof...(kIndex)> Abouts(
    std::index_sequence<kIndex...>) {
  return {&kKinds[kIndex].about...};
}

// What the command line knows of kKinds, in its order.
constexpr auto kAbouts = Abouts(std::make_index_sequence<std::size(kKinds)>());

}  // namespace

// The table is static, so the span and references into it hold for the whole program.
std::span<const Kind> Kinds() { return kKinds; }

command::KindList KindsOfRun() { return kAbouts; }

// Compares addresses, not names, so options.kind has to come from KindsOfRun(); a pointer to a
// copy would match nothing and end at the fallback.
const Kind& KindOf(const Options& options) {
  for (const Kind& kind : kKinds) {
    if (&kind.about == options.kind) return kind;
  }
  // Depends on the order of kKinds: the kind without an option has to stay first.
  return kKinds[0];  // a command not parsed: the default
}

}  // namespace run
