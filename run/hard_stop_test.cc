// A job's output files and counts agree with its checkpoint across the ways a
// run can end: killed (kill -9), quit by a second Ctrl-C, or stopped by a
// failing key, and then resumed. End to end through the built program against
// the emulator: the report and the failed-keys file hold one line per key of
// the job, a restore's counts and a dry run's add up over every leg, and a
// file shorter than the checkpoint says is refused before anything is
// contacted.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>

#include "batch/checkpoint.h"
#include "emulator/emulator.h"
#include "platform/json_reader.h"
#include "platform/json_writer.h"
#include "testing/config_json.h"
#include "testing/emulator_run.h"
#include "testing/file_wait.h"
#include "testing/program_test.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"
#include "testing/terminal_child.h"
#include "testing/text_lines.h"

namespace {

using testing_support::Lines;
using testing_support::ReadFile;
using testing_support::WaitForFiles;

constexpr char kBucket[] = "videos";
constexpr char kBackup[] = "videos-backup";
const std::string kPlaylist = "#EXTM3U\nhttp://cdn1/seg/1.ts\n";

// A report line's members that the tests look at; "-" for one it lacks.
struct ReportEntry {
  uint64_t line = 0;
  std::string key = "-", outcome = "-", backup = "-";
  uint64_t bytes_before = 0, bytes_after = 0;
};

std::vector<ReportEntry> ReadReport(const std::string& path) {
  std::vector<ReportEntry> entries;
  for (const std::string& text : Lines(ReadFile(path))) {
    ReportEntry e;
    const platform::json::Field fields[] = {
        {"line", &e.line},
        {"key", &e.key},
        {"outcome", &e.outcome},
        {"backup", &e.backup},
        {"bytes_before", &e.bytes_before},
        {"bytes_after", &e.bytes_after},
    };
    EXPECT_TRUE(platform::json::DecodeFirstValue(text, "Report", fields)) << text;
    entries.push_back(e);
  }
  return entries;
}

class HardStops : public testing_support::ProgramTest {
 protected:
  HardStops() : ProgramTest("unhost-hard-stop") {}
  void Start(int latency_ms = 0) {
    emulator::Options options =
        testing_support::EmulatorOptions(dir_ + "/store", kBucket, {kBackup});
    options.latency_ms = latency_ms;
    testing_support::StartEmulator(options, emulator_);
  }
  void Put(const std::string& bucket, const std::string& key, const std::string& bytes) {
    ASSERT_TRUE(emulator_->Put(bucket, key, bytes));
  }
  // A configuration over a keys file of `keys`.
  std::string Config(const std::string& keys, const std::string& bucket_bak = kBackup) {
    return temp_.Write(
        "config.json",
        testing_support::ConfigJson(testing_support::EmulatorConfigMembers(
            *emulator_, temp_.Write("keys.txt", keys), bucket_bak, "ak", "sk", kBucket)));
  }
  batch::Checkpoint Saved(const std::string& path) {
    auto loaded = batch::LoadCheckpoint(path);
    EXPECT_TRUE(loaded && *loaded) << (loaded ? "no checkpoint" : loaded.error().text);
    return loaded && *loaded ? **loaded : batch::Checkpoint{};
  }
  uint64_t Requests() const {
    const emulator::Stats stats = emulator_->stats();
    return stats.download.requests + stats.management.requests + stats.upload.requests;
  }

  const std::string checkpoint_ = dir_ + "/run.checkpoint";
  const std::string report_ = dir_ + "/report.jsonl";
  const std::string failed_ = dir_ + "/failed.txt";
  std::unique_ptr<emulator::Emulator> emulator_;
};

// A run killed, or quit by a second Ctrl-C, after it reported keys past its
// last checkpoint goes on from the checkpoint: the report ends with one line
// for each key of the job, in keys-file order, and the failed-keys file with
// each failed key once.
TEST_F(HardStops, EveryKeyHasOneLineAfterAHardStopAndAResume) {
  constexpr int kKeys = 60;
  // Slow answers and several jobs: a key in flight takes a good part of a
  // second, longer than the test takes to send a second signal.
  Start(200);
  std::string keys;
  std::vector<std::string> failing;
  for (int i = 0; i < kKeys; ++i) {
    const std::string key = "k" + std::to_string(i);
    keys += key + "\n";
    if (i % 7 == 3) {
      failing.push_back(key);  // no such object: its download fails
    } else {
      Put(kBucket, key, kPlaylist);
    }
  }
  const std::string config = Config(keys, "");
  const std::vector<std::string> args = {
      "-k",    "--jobs",       "8",         "--summary", "--report", report_, "--failed-keys",
      failed_, "--checkpoint", checkpoint_, config};
  for (const bool ctrl_c_twice : {false, true}) {
    SCOPED_TRACE(ctrl_c_twice ? "Ctrl-C twice" : "kill -9");
    std::filesystem::remove(checkpoint_);
    for (int i = 0; i < kKeys; ++i) {
      if (i % 7 != 3) Put(kBucket, "k" + std::to_string(i), kPlaylist);
    }

    testing_support::TerminalChild first(UNHOST_BINARY, args, dir_ + "/first.out");
    ASSERT_GT(first.pid, 0);
    // Stopped once the report holds lines of keys after the checkpoint's prefix.
    ASSERT_TRUE(WaitForFiles(dir_, [&] {
      auto loaded = batch::LoadCheckpoint(checkpoint_);
      if (!loaded || !*loaded || (*loaded)->keys_done == 0) return false;
      return Lines(ReadFile(report_)).size() > (*loaded)->keys_done + 2;
    }));
    if (ctrl_c_twice) {
      ASSERT_EQ(kill(first.pid, SIGINT), 0);
      ASSERT_TRUE(first.ReadUntil("(Ctrl-C again to quit now)")) << first.shown;
      ASSERT_EQ(kill(first.pid, SIGINT), 0);
      EXPECT_EQ(first.Wait(), 130);
      EXPECT_TRUE(first.ReadUntil("quit with keys in flight")) << first.shown;
    } else {
      ASSERT_EQ(kill(first.pid, SIGKILL), 0);
      EXPECT_EQ(first.Wait(), -1);
    }
    const batch::Checkpoint stopped = Saved(checkpoint_);
    ASSERT_FALSE(stopped.finished);
    ASSERT_LT(stopped.keys_done, static_cast<uint64_t>(kKeys));
    const std::vector<std::string> lines = Lines(ReadFile(report_));
    uint64_t prefix_bytes = 0;
    for (uint64_t i = 0; i < stopped.keys_done && i < lines.size(); ++i) {
      prefix_bytes += lines[i].size() + 1;
    }
    EXPECT_EQ(stopped.outputs.report, prefix_bytes) << "where the prefix's lines end";
    EXPECT_GT(lines.size(), stopped.keys_done) << "the stop left lines of keys after the prefix";

    auto resumed = Run(args);
    EXPECT_EQ(resumed.exit_code, 2) << resumed.out;
    // Keys done again after the hard stop are found clean: unchanged.
    const batch::Checkpoint done = Saved(checkpoint_);
    EXPECT_TRUE(done.finished);
    EXPECT_EQ(done.job.handled(), static_cast<uint64_t>(kKeys));
    EXPECT_EQ(done.job["failed"], failing.size());
    EXPECT_EQ(done.job["rewritten"] + done.job["unchanged"], kKeys - failing.size());
    EXPECT_NE(resumed.out.find("summary: " + std::to_string(kKeys) + " keys handled, " +
                               std::to_string(done.job["rewritten"]) + " rewritten, " +
                               std::to_string(done.job["unchanged"]) + " unchanged, " +
                               std::to_string(failing.size()) + " failed, 0 backups made, 0 " +
                               "backups already there over the whole job; this run: "),
              std::string::npos)
        << resumed.out;

    const std::vector<ReportEntry> report = ReadReport(report_);
    ASSERT_EQ(report.size(), static_cast<size_t>(kKeys));
    std::map<std::string, uint64_t> outcomes;
    for (int i = 0; i < kKeys; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(report[i].line, static_cast<uint64_t>(i + 1));
      EXPECT_EQ(report[i].key, "k" + std::to_string(i));
      EXPECT_EQ(report[i].outcome == "failed", i % 7 == 3) << report[i].outcome;
      ++outcomes[report[i].outcome];
    }
    EXPECT_EQ(outcomes["rewritten"], done.job["rewritten"]) << "the report agrees with the counts";
    EXPECT_EQ(outcomes["unchanged"], done.job["unchanged"]);
    EXPECT_EQ(Lines(ReadFile(failed_)), failing);
    EXPECT_EQ(done.outputs.report, std::filesystem::file_size(report_));
    EXPECT_EQ(done.outputs.failed_keys, std::filesystem::file_size(failed_));
  }
}

// A restore's counts, and a dry run's, add up over the legs of its job as a
// rewrite's do; the key that stopped the first leg has one report line, that
// of the leg that did it, and leaves no line in the failed-keys file once it
// is done. The report gives the restore's own facts and no backup state.
TEST_F(HardStops, ARestoreCountsTheWholeJobAcrossLegs) {
  Start();
  const struct {
    std::string name;
    std::vector<std::string> options;
    std::string whole_job, outcome;
  } cases[] = {
      {"restore", {}, "6 keys handled, 4 restored, 2 unchanged, 0 failed", "restored"},
      {"dry run",
       {"--dry-run"},
       "6 keys handled, 0 restored, 4 would be restored, 2 unchanged, 0 failed",
       "would_restore"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(checkpoint_);
    // Each case over keys of its own: a changed object, one gone, equal ones,
    // and one whose backup is missing until the second leg.
    const std::string p = c.name == "restore" ? "r/" : "d/";
    const std::string backup = "#EXTM3U\nhttp://cdn1/original.ts\n";
    Put(kBackup, p + "changed", backup);
    Put(kBucket, p + "changed", "#EXTM3U\n/original.ts\n");
    Put(kBackup, p + "gone", backup);
    Put(kBackup, p + "same", kPlaylist);
    Put(kBucket, p + "same", kPlaylist);
    Put(kBucket, p + "late", "#EXTM3U\n");
    Put(kBackup, p + "same2", kPlaylist);
    Put(kBucket, p + "same2", kPlaylist);
    Put(kBackup, p + "gone2", backup);
    const std::vector<std::string> keys = {p + "changed", p + "gone",  p + "same",
                                           p + "late",    p + "gone2", p + "same2"};
    std::string text;
    for (const auto& key : keys) text += key + "\n";
    const std::string config = Config(text);
    std::vector<std::string> args = {"--restore",     "--summary", "--report",     report_,
                                     "--failed-keys", failed_,     "--checkpoint", checkpoint_};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(config);

    auto first = Run(args);
    EXPECT_EQ(first.exit_code, 2);
    EXPECT_NE(first.out.find("\"" + p + "late\": no backup in bucket \"videos-backup\"\n"),
              std::string::npos)
        << first.out;
    EXPECT_EQ(Saved(checkpoint_).keys_done, 3u);
    EXPECT_EQ(ReadReport(report_).size(), 4u) << "the failing key has its line";
    EXPECT_EQ(ReadFile(failed_), p + "late\n");

    Put(kBackup, p + "late", backup);
    auto second = Run(args);
    EXPECT_EQ(second.exit_code, 0) << second.out;
    EXPECT_NE(second.out.find("summary: " + c.whole_job), std::string::npos) << second.out;
    EXPECT_NE(second.out.find("over the whole job; this run: 3 keys handled, "), std::string::npos)
        << second.out;
    // A restore rewrites nothing and makes no backups, and its summary says none.
    EXPECT_EQ(second.out.find("rewritten"), std::string::npos) << second.out;
    EXPECT_EQ(second.out.find("backup"), std::string::npos) << second.out;

    const std::vector<ReportEntry> report = ReadReport(report_);
    ASSERT_EQ(report.size(), keys.size());
    const struct {
      std::string outcome;
      uint64_t before, after;
    } facts[] = {
        {c.outcome, 21, backup.size()},
        {c.outcome, 0, backup.size()},
        {"unchanged", kPlaylist.size(), kPlaylist.size()},
        {c.outcome, 8, backup.size()},
        {c.outcome, 0, backup.size()},
        {"unchanged", kPlaylist.size(), kPlaylist.size()},
    };
    for (size_t i = 0; i < keys.size(); ++i) {
      SCOPED_TRACE(keys[i]);
      EXPECT_EQ(report[i].line, i + 1);
      EXPECT_EQ(report[i].key, keys[i]);
      EXPECT_EQ(report[i].outcome, facts[i].outcome);
      EXPECT_EQ(report[i].bytes_before, facts[i].before);
      EXPECT_EQ(report[i].bytes_after, facts[i].after);
      EXPECT_EQ(report[i].backup, "-") << "a restore makes no backups";
    }
    EXPECT_EQ(ReadFile(failed_), "");
    const batch::Checkpoint done = Saved(checkpoint_);
    EXPECT_TRUE(done.finished);
    EXPECT_EQ(done.job.handled(), keys.size());
    EXPECT_EQ(c.name == "restore" ? done.job["restored"] : done.job["would_restore"], 4u);
  }
}

// Lines of keys past the checkpoint are cut only from a file that still holds
// what the checkpoint covers: one that is shorter was changed by someone, and
// the run stops before anything is contacted, leaving both files as they are.
// A checkpoint of the first version, which records no sizes, resumes as it
// always did, appending to both files.
TEST_F(HardStops, AShortenedFileIsRefusedAndAnOldCheckpointAppends) {
  Start();
  Put(kBucket, "a", kPlaylist);
  Put(kBucket, "b", kPlaylist);
  Put(kBucket, "c", kPlaylist);
  const std::string config = Config("a\nb\nx\nc\n", "");
  const std::vector<std::string> args = {"--summary", "--report",     report_,     "--failed-keys",
                                         failed_,     "--checkpoint", checkpoint_, config};
  auto first = Run(args);
  ASSERT_EQ(first.exit_code, 2) << first.out;
  const batch::Checkpoint stopped = Saved(checkpoint_);
  ASSERT_EQ(stopped.keys_done, 2u);
  const std::string report = ReadFile(report_);
  const std::vector<std::string> lines = Lines(report);
  ASSERT_EQ(lines.size(), 3u);
  ASSERT_EQ(stopped.outputs.report, lines[0].size() + lines[1].size() + 2);
  ASSERT_EQ(stopped.outputs.failed_keys, 0u);
  ASSERT_EQ(ReadFile(failed_), "x\n");

  const uint64_t recorded = *stopped.outputs.report;
  std::filesystem::resize_file(report_, recorded - 1);
  const uint64_t requests = Requests();
  auto refused = Run(args);
  EXPECT_EQ(refused.out, "report " + report_ + " changed since checkpoint " + checkpoint_ +
                             " was written: it holds " + std::to_string(recorded - 1) +
                             " bytes, fewer than the " + std::to_string(recorded) +
                             " the checkpoint covers\n");
  EXPECT_EQ(refused.exit_code, 255);
  EXPECT_EQ(Requests(), requests) << "nothing may be contacted";
  EXPECT_EQ(ReadFile(failed_), "x\n") << "the failed-keys file is not cut either";
  EXPECT_EQ(Saved(checkpoint_), stopped);

  // The same state as the first version wrote it.
  temp_.Write("report.jsonl", report);
  const batch::Checkpoint& s = stopped;
  using platform::json::Quoted;
  temp_.Write("run.checkpoint",
              "{\n  \"version\": 1,\n  \"bucket\": " + Quoted(s.run.bucket) +
                  ",\n  \"backup_bucket\": \"\",\n  \"domain\": " + Quoted(s.run.domain) +
                  ",\n  \"shard\": \"\",\n  \"work\": \"rewrite\",\n  \"keys_done\": 2,\n"
                  "  \"offset\": 4,\n  \"sha256\": " +
                  Quoted(s.sha256) +
                  ",\n  \"finished\": false,\n  \"job_handled\": 2,\n  \"job_rewritten\": 2,\n"
                  "  \"job_unchanged\": 0,\n  \"job_failed\": 0,\n  \"job_would_rewrite\": 0,\n"
                  "  \"job_backups_made\": 0,\n  \"job_backups_existed\": 0\n}\n");
  Put(kBucket, "x", kPlaylist);
  auto resumed = Run(args);
  EXPECT_EQ(resumed.exit_code, 0) << resumed.out;
  EXPECT_TRUE(
      resumed.out.starts_with("summary: 4 keys handled, 4 rewritten, 0 unchanged, 0 "
                              "failed, 0 backups made, 0 backups already there over "
                              "the whole job; this run: 2 keys handled, "))
      << resumed.out;
  const std::vector<ReportEntry> appended = ReadReport(report_);
  ASSERT_EQ(appended.size(), 5u) << "appended to as before: x's failed line stays";
  EXPECT_EQ(appended[2].outcome, "failed");
  EXPECT_EQ(appended[3].key, "x");
  EXPECT_EQ(appended[3].outcome, "rewritten");
  EXPECT_EQ(ReadFile(failed_), "x\n");
  EXPECT_EQ(Saved(checkpoint_).outputs.report, std::filesystem::file_size(report_))
      << "from now on the checkpoint records the sizes";

  // A finished job has nothing left to do, but a file cut short is still
  // refused as it is for a job that goes on, and left as it is; whole, the
  // job says it is finished.
  const batch::Checkpoint finished = Saved(checkpoint_);
  ASSERT_TRUE(finished.finished);
  const std::string whole = ReadFile(report_);
  const uint64_t covered = *finished.outputs.report;
  std::filesystem::resize_file(report_, covered - 3);
  const uint64_t before = Requests();
  for (const bool missing : {false, true}) {
    if (missing) std::filesystem::remove(report_);
    auto cut = Run(args);
    EXPECT_EQ(cut.out, "report " + report_ + " changed since checkpoint " + checkpoint_ +
                           " was written: it holds " + std::to_string(missing ? 0 : covered - 3) +
                           " bytes, fewer than the " + std::to_string(covered) +
                           " the checkpoint covers\n");
    EXPECT_EQ(cut.exit_code, 255);
    EXPECT_EQ(std::filesystem::exists(report_), !missing) << "no file is made or changed";
  }
  EXPECT_EQ(Requests(), before);
  temp_.Write("report.jsonl", whole);
  auto done = Run(args);
  EXPECT_TRUE(done.out.starts_with("checkpoint " + checkpoint_ + " says this run already finished"))
      << done.out;
  EXPECT_EQ(done.exit_code, 0);
  EXPECT_EQ(ReadFile(report_), whole);
}

// A leg killed after storing a key but before its checkpoint said so leaves
// that key to the next leg, which finds it needing no change beside a backup
// of other bytes: with --verify it counts as already rewritten, so that the
// job's counts add up to what was done; without, it is unchanged and a last
// line says what the counts cannot tell.
TEST_F(HardStops, AResumedRunTellsAKeyRewrittenByTheKilledLeg) {
  Start();
  Put(kBucket, "a", kPlaylist);
  Put(kBucket, "b", kPlaylist);
  Put(kBucket, "c", "#EXTM3U\n/seg/1.ts\n");
  const std::string saved = dir_ + "/saved.checkpoint";
  ASSERT_EQ(Run({"--checkpoint", checkpoint_, Config("a\n")}).exit_code, 0);
  std::filesystem::copy_file(checkpoint_, saved);
  ASSERT_EQ(Run({"--checkpoint", checkpoint_, Config("a\nb\nc\n")}).exit_code, 0);
  for (const bool verify : {true, false}) {
    SCOPED_TRACE(verify ? "--verify" : "without --verify");
    // As a kill -9 would have left it: b and c done, the checkpoint before them.
    std::filesystem::copy_file(saved, checkpoint_,
                               std::filesystem::copy_options::overwrite_existing);
    std::vector<std::string> args = {"-v", "--summary", "--checkpoint", checkpoint_};
    if (verify) args.push_back("--verify");
    args.push_back(Config("a\nb\nc\n"));
    auto resumed = Run(args);
    EXPECT_EQ(resumed.exit_code, 0) << resumed.out;
    const std::string lines = resumed.out.substr(0, resumed.out.find("summary: "));
    EXPECT_EQ(lines,
              verify ? "\"b\": already rewritten (its backup holds other bytes), verified, backup "
                       "already there\n"
                       "\"c\": unchanged, verified, backup already there\n"
                     : "\"b\": unchanged, backup already there\n"
                       "\"c\": unchanged, backup already there\n"
                       "2 unchanged keys found their backups already there: an earlier run may "
                       "have rewritten them, which the counts cannot tell; --verify compares each "
                       "with its backup\n");
    EXPECT_EQ(resumed.out.find(verify ? "summary: 3 keys handled, 1 rewritten, 1 already "
                                        "rewritten, 1 unchanged, 0 failed, "
                                      : "summary: 3 keys handled, 1 rewritten, 2 unchanged, 0 "
                                        "failed, "),
              lines.size())
        << resumed.out;
    EXPECT_EQ(Saved(checkpoint_).job[verify ? "already_rewritten" : "unchanged"], verify ? 1u : 2u);
  }
}

// The progress line of a restore counts the keys it restored.
TEST_F(HardStops, ARestoreShowsItsRestoredKeysInTheProgressLine) {
  Start(100);  // each key waits for three slow answers: the line is drawn between them
  std::string keys;
  for (int i = 0; i < 3; ++i) {
    const std::string key = "p" + std::to_string(i);
    Put(kBackup, key, kPlaylist);
    keys += key + "\n";
  }
  testing_support::TerminalChild run(UNHOST_BINARY, {"--restore", "--progress", Config(keys)},
                                     dir_ + "/progress.out");
  ASSERT_GT(run.pid, 0);
  EXPECT_TRUE(run.ReadUntil("/3 keys (33.3%), 1 restored, 0 unchanged, 0 failed, ")) << run.shown;
  EXPECT_EQ(run.Wait(), 0);
  EXPECT_EQ(run.shown.find("rewritten"), std::string::npos) << run.shown;
  EXPECT_EQ(ReadFile(dir_ + "/progress.out"), "");
}

}  // namespace
