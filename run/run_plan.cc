#include "run/run_plan.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <tuple>

#include "batch/progress_display.h"
#include "batch/run_report.h"
#include "command/output_paths.h"
#include "platform/file.h"
#include "platform/quoted_key.h"
#include "platform/runtime_libraries.h"
#include "run/kinds.h"
#include "storage/zone_table.h"

namespace run {

namespace {

std::unexpected<RunEnding> End(ExitStatus status, std::vector<ShownLine> lines) {
  return std::unexpected(RunEnding{status, std::move(lines)});
}

std::unexpected<RunEnding> Failed(ExitStatus status, const platform::Error& error) {
  return End(status, {ErrorLine(error)});
}

// A text of ours, which ends in a line end, shown as it stands.
ShownLine OwnText(std::string text) {
  if (text.ends_with('\n')) text.pop_back();
  return {std::move(text), true};
}

// What the checkpoint holds the work to: its kind's words for it.
std::string WorkText(const Options& options) {
  const command::KindOfRun& kind = KindOf(options).about;
  return kind.checkpoint_text != nullptr ? kind.checkpoint_text(options) : "";
}

// The line that refuses a --report or --failed-keys file holding fewer bytes
// than the checkpoint covers: someone else changed it.
std::string ShorterThanRecorded(std::string_view name, const std::string& path, uint64_t holds,
                                uint64_t recorded, const std::string& checkpoint) {
  return std::string(name) + " " + path + " changed since checkpoint " + checkpoint +
         " was written: it holds " + std::to_string(holds) + " bytes, fewer than the " +
         std::to_string(recorded) + " the checkpoint covers";
}

// For a job that has nothing left to do, which opens no file: the same
// refusal as a run that goes on would give, found without touching the files
// (a missing one would be made empty).
std::optional<std::string> CutShort(const Options& options, const batch::OutputSizes& recorded) {
  for (const auto& [path, size, name] :
       {std::tuple{&options.failed_keys, recorded.failed_keys, "failed-keys file"},
        std::tuple{&options.report, recorded.report, "report"}}) {
    if (path->empty() || !size) continue;
    struct stat found;
    if (::stat(path->c_str(), &found) != 0) {
      if (errno == ENOENT && *size > 0) {
        return ShorterThanRecorded(name, *path, 0, *size, options.checkpoint);
      }
      continue;
    }
    const auto holds = static_cast<uint64_t>(found.st_size);
    if (S_ISREG(found.st_mode) && holds < *size) {
      return ShorterThanRecorded(name, *path, holds, *size, options.checkpoint);
    }
  }
  return std::nullopt;
}

std::string ShardText(const Shard& shard) {
  if (shard.count <= 1) return {};
  return std::to_string(shard.index) + "/" + std::to_string(shard.count);
}

// What looks like a mistake in the configuration, for --verbose.
std::vector<std::string> ConfigurationNotes(const Config& config, const command::KindOfRun& kind) {
  std::vector<std::string> notes = command::UnknownMemberNotes(config);
  if (config.SecretKey.empty()) notes.push_back(command::NoSecretKeyNote(config));
  if (config.BucketBak.empty() && !kind.no_backup_note.empty()) {
    notes.emplace_back(kind.no_backup_note);
  }
  return notes;
}

// The keys of this shard among the keys file's lines from `first` (counted
// from 0) on, when the file's length is known.
std::optional<uint64_t> KeysToCome(const RunSettings& settings, uint64_t first) {
  std::optional<uint64_t> lines = CountLines(settings.config.KeysFileLoc);
  if (!lines) return std::nullopt;
  const uint64_t end = std::max(*lines, first);
  const Shard& shard = settings.options.shard;
  const auto below = [&](uint64_t n) {
    return n / shard.count + (n % shard.count > shard.index ? 1 : 0);
  };
  return below(end) - below(first);
}

}  // namespace

Stage<CommandLine> ReadCommand(std::span<const std::string> args) {
  CommandLine command = command::ParseCommandLine(args, KindsOfRun());
  switch (command.action) {
    case command::CommandAction::kNoArguments:
      return End(ExitStatus::kOk, {"./unhost <config_file_path>"});
    case command::CommandAction::kHelp:
      return End(ExitStatus::kOk, {OwnText(command::HelpText(KindsOfRun()))});
    case command::CommandAction::kVersion:
      return End(
          ExitStatus::kOk,
          {OwnText(command::VersionText(UNHOST_VERSION, storage::ManagementHost(),
                                        storage::ZoneTable(0)->FormUploaderUploadHosts().front(),
                                        storage::ListingHost(), platform::RuntimeLibraries()))});
    case command::CommandAction::kUsageError: {
      const size_t split = command.usage_error.find('\n');
      std::vector<ShownLine> lines = {command.usage_error.substr(0, split)};
      if (split != std::string::npos) lines.push_back(command.usage_error.substr(split + 1));
      return End(ExitStatus::kConfig, std::move(lines));
    }
    case command::CommandAction::kRun:
      break;
  }
  return command;
}

Stage<RunSettings> LoadSettings(CommandLine command, std::string_view secret_from_environment,
                                const command::AwsEnvironment& aws) {
  auto config = command::loadCfg(command.config_path, secret_from_environment);
  if (!config) return Failed(ExitStatus::kConfig, config.error());
  if (!config->Service.empty() && config->Service != command::kS3Service) {
    return End(ExitStatus::kConfig,
               {"invalid configuration: service " + platform::QuoteKey(config->Service) +
                " is none the tool speaks: set \"s3\" for an S3-compatible service, or leave "
                "it out for the storage service"});
  }
  command::TakeAwsEnvironment(*config, aws);
  // A backup into the bucket itself would be the object itself: the copy is
  // refused as existing and the original then overwritten, leaving no backup.
  if (!config->BucketBak.empty() && config->BucketBak == config->Bucket) {
    return End(ExitStatus::kConfig,
               {"invalid configuration: bucket_bak is the same bucket as bucket (\"" +
                config->Bucket + "\"), so no backup could be kept"});
  }
  const command::KindOfRun& kind = KindOf(command.options).about;
  if (!kind.needs_backup_bucket.empty() && config->BucketBak.empty()) {
    return End(ExitStatus::kConfig,
               {"invalid configuration: --" + std::string(kind.option.long_name) + " " +
                std::string(kind.needs_backup_bucket) + ", and no bucket_bak is set"});
  }
  if (auto spared = CheckOutputPaths(command.options, command.config_path, config->KeysFileLoc);
      !spared) {
    return Failed(ExitStatus::kConfig, spared.error());
  }
  // A configuration may ask for signed downloads as --private does.
  if (config->Private) command.options.private_download = true;
  RunSettings settings{.options = std::move(command.options),
                       .config_path = std::move(command.config_path),
                       .config = std::move(*config),
                       .identity = {},
                       .notes = {}};
  settings.identity =
      RunIdentity{settings.config.Bucket, settings.config.BucketBak, settings.config.Domain,
                  ShardText(settings.options.shard), WorkText(settings.options)};
  if (settings.options.verbose) settings.notes = ConfigurationNotes(settings.config, kind);
  return settings;
}

Stage<KeySource> OpenKeys(const RunSettings& settings, const batch::KindOfWork& work) {
  const Options& options = settings.options;
  std::optional<Checkpoint> checkpoint;
  if (!options.checkpoint.empty()) {
    auto loaded = LoadCheckpoint(options.checkpoint);
    if (!loaded) return Failed(ExitStatus::kConfig, loaded.error());
    checkpoint = std::move(*loaded);
    if (checkpoint) {
      if (auto same = CheckSameRun(*checkpoint, settings.identity, options.checkpoint); !same) {
        return Failed(ExitStatus::kConfig, same.error());
      }
    }
  }
  auto file = platform::InputFile::Open(settings.config.KeysFileLoc);
  if (!file) return Failed(ExitStatus::kKeysFile, file.error());
  if (!checkpoint) {
    KeySource source{KeysReader(std::move(*file)), std::nullopt, false, {}, {}};
    if (!options.checkpoint.empty()) source.tracker.emplace();
    // Lines before --from-line are read past, so that line numbers stay the file's.
    while (source.keys.lines_done() + 1 < options.from_line && source.keys.Next()) {
    }
    return source;
  }
  // A finished job is checked like any other: its keys file must still begin
  // with what it covered, and keys appended since are handled.
  auto resumed = Resume(*checkpoint, options.checkpoint, std::move(*file));
  if (!resumed) {
    return Failed(resumed.error().keys_file_changed ? ExitStatus::kConfig : ExitStatus::kKeysFile,
                  resumed.error().error);
  }
  const Tally& job = checkpoint->job;
  if (checkpoint->finished && resumed->at_end) {
    if (auto cut = CutShort(options, checkpoint->outputs)) return End(ExitStatus::kConfig, {*cut});
    std::vector<ShownLine> lines = {
        "checkpoint " + options.checkpoint + " says this run already finished (" +
        std::to_string(checkpoint->keys_done) + " keys); nothing to do. Remove it to run again."};
    for (std::string& line : work.EndLines(job)) lines.emplace_back(std::move(line));
    if (options.summary) lines.push_back(batch::JobSummaryLine(job, {}, work.counts(), 0));
    return End(job[batch::kFailed] > 0 ? ExitStatus::kKeyFailed : ExitStatus::kOk,
               std::move(lines));
  }
  return KeySource{std::move(resumed->keys), std::move(resumed->tracker), true, job,
                   checkpoint->outputs};
}

Stage<RunOutputs> OpenOutputs(const RunSettings& settings, const KeySource& source) {
  const Options& options = settings.options;
  RunOutputs outputs;
  // A run that goes on from a checkpoint adds to what the earlier runs wrote,
  // from where the checkpoint's prefix ended: lines of keys after it (written
  // before a hard stop, or for the key that stopped the run) are cut, since
  // those keys are done again.
  const struct {
    const std::string& path;
    std::optional<OutputFile>& file;
    std::optional<uint64_t> recorded;
    std::string_view name;
  } files[] = {
      {options.failed_keys, outputs.failed_keys, source.outputs.failed_keys, "failed-keys file"},
      {options.report, outputs.report, source.outputs.report, "report"},
  };
  // Both files are looked at before either is cut, so that a refusal leaves
  // what they hold as it was.
  for (const auto& out : files) {
    if (out.path.empty()) continue;
    auto opened = OutputFile::Open(out.path, source.resumed);
    if (!opened) return Failed(ExitStatus::kConfig, opened.error());
    if (source.resumed && out.recorded && opened->size() && *opened->size() < *out.recorded) {
      return End(ExitStatus::kConfig, {ShorterThanRecorded(out.name, out.path, *opened->size(),
                                                           *out.recorded, options.checkpoint)});
    }
    out.file.emplace(std::move(*opened));
  }
  for (const auto& out : files) {
    if (!out.file || !source.resumed || !out.recorded || !out.file->size()) continue;
    if (auto cut = out.file->CutTo(*out.recorded); !cut) {
      return Failed(ExitStatus::kConfig, cut.error());
    }
  }
  if (!options.checkpoint.empty()) {
    // The sizes recorded now must hold after a crash of the machine too.
    for (const auto& out : files) {
      if (out.file) out.file->Sync();
    }
    outputs.checkpoint.emplace(options.checkpoint, settings.identity);
    if (auto saved = outputs.checkpoint->Begin(*source.tracker, source.job, outputs.sizes());
        !saved) {
      return Failed(ExitStatus::kConfig, saved.error());
    }
  }
  if (options.progress) outputs.total = KeysToCome(settings, source.keys.lines_done());
  return outputs;
}

}  // namespace run
