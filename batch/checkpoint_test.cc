/*
 * Tests the text form of a run's progress, its saving and loading, the check that a later run is
 * over the same things, and the reading on of a keys file from the recorded prefix. The path
 * through most tests is the same: a KeysReader yields keys, a CompletionTracker takes each with
 * its line end and learns which are done, and a checkpoint is made from the unbroken run of done
 * keys at the front. Resume then turns that checkpoint and a source of bytes into a reader and a
 * tracker that go on together. Tests that touch the disk share a fixture with its own temporary
 * folder; the others parse strings or read from memory or a pipe. Time in the writer's tests comes
 * from a variable, so nothing sleeps.
 */
#include "batch/checkpoint.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "platform/sha256.h"
#include "testing/string_source.h"
#include "testing/temp_dir.h"

namespace batch {
namespace {

using namespace std::chrono_literals;

// The work member is left at its default, "rewrite". CheckpointAfter stamps this identity on what
// it makes, and the identity tests use it as one side of each comparison.
const RunIdentity kRun{
    .bucket = "media", .backup_bucket = "media-bak", .domain = "cdn.example.com", .shard = ""};

using testing_support::StringSource;

// The checkpoint of a run over `file` whose first `done` keys finished.
Checkpoint CheckpointAfter(const std::string& file, size_t done) {
  KeysReader reader("keys", StringSource(file, 4096));
  CompletionTracker tracker;
  while (auto key = reader.Next()) {
    // The line end goes in with the key because offset and hash count the bytes as they stand in
    // the file: "b/2.m3u8\r\n" takes 10 bytes, and a last line without LF takes none for its end.
    const uint64_t index = tracker.Add(*key, reader.line_end());
    // Keys from index done on stay pending, so the prefix stops there although the whole file was
    // read. With "a\nb\n" and done = 1 the checkpoint has keys_done 1 and offset 2.
    if (index < done) tracker.Done(index);
  }
  return MakeCheckpoint(kRun, tracker, false);
}

// Every key left, and the reader's line count after each.
struct Rest {
  std::vector<std::string> keys;
  // Counted from the top of the whole file, so after a prefix of 2 keys the first entry is 3.
  std::vector<uint64_t> lines;
};
// Drains the reader until Next gives nullopt. The count is taken right after each key, so that
// both vectors have the same length and lines[i] belongs to keys[i].
Rest ReadRest(KeysReader& reader) {
  Rest rest;
  while (auto key = reader.Next()) {
    rest.keys.push_back(*key);
    rest.lines.push_back(reader.lines_done());
  }
  return rest;
}

// Gives each test a fresh folder, so that a listing of it shows exactly what the saves left
// behind.
class CheckpointFileTest : public ::testing::Test {
 protected:
  // A test may leave the folder unwritable; it must still be removed.
  void TearDown() override {
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all);
  }
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = dir_ + "/" + name;
    // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
    // before the path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The names directly in the folder, not those in folders below it. They are sorted because a
  // directory iterator gives no fixed order, and the tests compare whole lists to catch a leftover
  // temporary file.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // Must stay declared before dir_, which is initialised from its path.
  testing_support::TempDir temp_{"unhost-checkpoint"};
  const std::string dir_ = temp_.path();
};

// A job's counts under the names a kind of work gave them, in its order.
Tally JobCounts() {
  // The order of the Set calls is the order of the job_ lines in the expected text. The numbers
  // fit together: 650000 rewritten, 49990 unchanged and 10 failed make 700000 handled, and 649000
  // backups made with 1000 that existed make the 650000 rewritten.
  Tally job;
  job.SetHandled(700000);
  job.Set("rewritten", 650000);
  job.Set("unchanged", 49990);
  job.Set("failed", 10);
  job.Set("would_rewrite", 0);
  job.Set("backups_made", 649000);
  job.Set("backups_existed", 1000);
  return job;
}

TEST(CheckpointFormatTest, ReadableTextThatReadsBack) {
  const Checkpoint checkpoint{
      .run = {.bucket = "media", .backup_bucket = "", .domain = "cdn.example.com", .shard = "3/8"},
      .keys_done = 700000,
      .offset = 34567890123,  // past 4 GiB
      .sha256 = platform::Sha256Hex("x"),
      .finished = false,
      .job = JobCounts(),
      .outputs = {.report = 98765432109, .failed_keys = 120}};
  // Compares the complete text, so member order, the two-space indent, the last member without a
  // comma and the final LF are all fixed here. A changed format has to change this string too.
  EXPECT_EQ(FormatCheckpoint(checkpoint),
            "{\n"
            "  \"version\": 1,\n"
            "  \"bucket\": \"media\",\n"
            "  \"backup_bucket\": \"\",\n"
            "  \"domain\": \"cdn.example.com\",\n"
            "  \"shard\": \"3/8\",\n"
            "  \"work\": \"rewrite\",\n"
            "  \"keys_done\": 700000,\n"
            "  \"offset\": 34567890123,\n"
            "  \"sha256\": \"" +
                platform::Sha256Hex("x") +
                "\",\n"
                "  \"finished\": false,\n"
                "  \"report_bytes\": 98765432109,\n"
                "  \"failed_keys_bytes\": 120,\n"
                "  \"job_handled\": 700000,\n"
                "  \"job_rewritten\": 650000,\n"
                "  \"job_unchanged\": 49990,\n"
                "  \"job_failed\": 10,\n"
                "  \"job_would_rewrite\": 0,\n"
                "  \"job_backups_made\": 649000,\n"
                "  \"job_backups_existed\": 1000\n"
                "}\n");
  // Names that need escaping come back as they were; so do a restore's own
  // counts, and a run that writes only one output file, or none.
  Checkpoint odd = checkpoint;
  // Covers a quote, a backslash, a control character, characters special in HTML, a two-byte UTF-8
  // letter and U+2028, which some JSON writers escape although JSON does not ask for it.
  odd.run.bucket = "quote\" back\\slash tab\t <&> \xc3\xa9 \xe2\x80\xa8";
  odd.finished = true;
  Checkpoint restore = checkpoint;
  restore.run.work = "restore";
  restore.job = Tally{};
  restore.job.SetHandled(2721);
  restore.job.Set("restored", 2222);
  restore.job.Set("would_restore", 98);
  restore.job.Set("failed", 1);
  // A size of 0 is not the same as no size: the first says the file is written and still empty,
  // the second that the run does not write it. Both must survive the round trip.
  restore.outputs = {.report = std::nullopt, .failed_keys = 0};
  Checkpoint none = checkpoint;
  none.outputs = {};
  // Searching for "_bytes" is enough because no other member name in this checkpoint contains it.
  EXPECT_EQ(FormatCheckpoint(none).find("_bytes"), std::string::npos)
      << "no size for a file the run does not write";
  for (const Checkpoint& c : {checkpoint, odd, restore, none}) {
    auto parsed = ParseCheckpoint(FormatCheckpoint(c), "cp");
    ASSERT_TRUE(parsed) << parsed.error().text;
    EXPECT_EQ(*parsed, c);
  }
}

TEST(CheckpointFormatTest, MalformedFilesNameThePath) {
  const std::string hash = platform::Sha256Hex("a\n");
  // Starts from a valid object, one key in the two bytes "a\n", and appends members to it. A
  // member given again replaces the earlier value, so with(",\"keys_done\":3") is read as 3 keys
  // in 2 bytes.
  auto with = [&](const std::string& members) {
    return "{\"version\":1,\"keys_done\":1,\"offset\":2,\"sha256\":\"" + hash + "\"" + members +
           "}";
  };
  // The first two cases must parse: the run's names, finished and the job counts may be absent,
  // and an unknown member is passed over. A wrong version is reported ahead of missing members, as
  // {"version":2} shows. The last three cases tie the two numbers together: a key takes at least
  // one byte, and zero keys take zero bytes.
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {with(""), "ok"},
      {with(",\"finished\":true,\"unknown\":[1]"), "ok"},
      {"", "checkpoint cp is malformed: it is empty"},
      {"{\"version\":1,", "checkpoint cp is malformed: unexpected EOF"},
      {"null", "checkpoint cp is malformed: it is null, not an object"},
      {"[]",
       "checkpoint cp is malformed: json: cannot unmarshal array into value of type "
       "Checkpoint"},
      {"{\"keys_done\":1,\"offset\":2}", "checkpoint cp is malformed: it has no version"},
      {"{\"version\":2}", "checkpoint cp has version 2, and this program reads only version 1"},
      {"{\"version\":1,\"offset\":2}", "checkpoint cp is malformed: it has no keys_done"},
      {"{\"version\":1,\"keys_done\":1}", "checkpoint cp is malformed: it has no offset"},
      {with(",\"offset\":\"2\""),
       "checkpoint cp is malformed: json: cannot unmarshal string into Checkpoint field offset "
       "of type uint64"},
      {with(",\"finished\":\"no\""),
       "checkpoint cp is malformed: json: cannot unmarshal string into Checkpoint field "
       "finished of type bool"},
      // A count's name comes from the file: quoted, so that no byte of it
      // breaks the one-line error or reaches a terminal.
      {with(",\"job_\\t\":true"),
       "checkpoint cp is malformed: json: cannot unmarshal bool into Checkpoint field "
       "\"job_\\t\" of type uint64"},
      {with(",\"job_rewritten\":\"1\""),
       "checkpoint cp is malformed: json: cannot unmarshal string into Checkpoint field "
       "\"job_rewritten\" of type uint64"},
      {with(",\"job_\\u001b[2J\\n\\\"\":-1"),
       "checkpoint cp is malformed: json: cannot unmarshal number -1 into Checkpoint field "
       "\"job_\\x1b[2J\\n\\\"\" of type uint64"},
      {with(",\"sha256\":\"abc\""),
       "checkpoint cp is malformed: sha256 is not 64 lower-case hexadecimal digits"},
      {with(",\"sha256\":\"" + std::string(64, 'A') + "\""),
       "checkpoint cp is malformed: sha256 is not 64 lower-case hexadecimal digits"},
      {with(",\"keys_done\":3"), "checkpoint cp is malformed: 3 keys cannot take 2 bytes"},
      {with(",\"keys_done\":0"), "checkpoint cp is malformed: 0 keys cannot take 2 bytes"},
      {with(",\"offset\":0"), "checkpoint cp is malformed: 1 keys cannot take 0 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = ParseCheckpoint(c.text, "cp");
    // error() may be called only on a failed result, so the conditional picks "ok" first. That
    // lets one table hold both accepted and refused texts.
    EXPECT_EQ(parsed ? "ok" : parsed.error().text, c.error);
  }
}

TEST_F(CheckpointFileTest, SaveAndLoadLeaveOnlyTheFile) {
  const std::string path = dir_ + "/run.checkpoint";
  auto missing = LoadCheckpoint(path);
  ASSERT_TRUE(missing) << missing.error().text;
  // A missing file is a success holding an empty optional, not an error, so a caller has two
  // things to test: the result, then the optional inside it.
  EXPECT_EQ(*missing, std::nullopt);  // a fresh run

  Checkpoint checkpoint = CheckpointAfter("a\nb\n", 1);
  for (bool finished : {false, true}) {  // the second save replaces the first
    checkpoint.finished = finished;
    ASSERT_TRUE(SaveCheckpoint(path, checkpoint));
    auto loaded = LoadCheckpoint(path);
    ASSERT_TRUE(loaded) << loaded.error().text;
    ASSERT_TRUE(loaded->has_value());
    EXPECT_EQ(**loaded, checkpoint);
    // Checked after both saves, since replacing an existing file is a different case from creating
    // one, and neither may leave a second name.
    EXPECT_EQ(Names(), std::vector<std::string>{"run.checkpoint"});
  }
}

TEST_F(CheckpointFileTest, LoadErrorsNameThePath) {
  const std::string garbage = Write("keys.txt", "a/1.m3u8\n");  // the wrong file named
  // One byte past the limit: 16 << 20 is 16777216. The content is blanks, so the error must come
  // from the size and not from the parser.
  const std::string huge = Write("huge", std::string((16 << 20) + 1, ' '));
  // The directory case shows that a read error keeps its own wording and is not reported as a
  // malformed checkpoint.
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {garbage, "checkpoint " + garbage +
                    " is malformed: invalid character 'a' looking for "
                    "beginning of value"},
      {huge, "checkpoint " + huge + " is malformed: it is larger than 16777216 bytes"},
      {dir_, "read " + dir_ + ": is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto loaded = LoadCheckpoint(c.path);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().text, c.error);
  }
}

TEST_F(CheckpointFileTest, AFailedSaveLeavesTheOldFileAndNoTemporary) {
  const std::string path = dir_ + "/run.checkpoint";
  const Checkpoint old = CheckpointAfter("a\n", 1);
  ASSERT_TRUE(SaveCheckpoint(path, old));
  const std::string old_text = Read(path);
  Checkpoint next = CheckpointAfter("a\nb\n", 2);
  // The length also takes the text past the 1024-byte limit set below, so that the write cannot
  // fit.
  next.run.domain = std::string(3000, 'd');  // longer than the old file

  {
    SCOPED_TRACE("the write fails half-way");
    // A file size limit cuts the write after its first bytes, even for root.
    struct sigaction ignore {
    }, previous{};
    // Going over the file size limit raises SIGXFSZ, which ends the process by default. With the
    // signal ignored, the write fails with EFBIG instead, the "file too large" expected below.
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previous), 0);
    rlimit limit{}, saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    limit = saved;
    // Lowers the soft limit alone; the hard limit stays, so an unprivileged process can raise the
    // soft one again.
    limit.rlim_cur = 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    auto saved_next = SaveCheckpoint(path, next);
    // Limit and signal handling are put back before the first assertion on the result, because a
    // failed ASSERT returns from the test and would leave the limit on for later tests in this
    // process.
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &previous, nullptr);
    ASSERT_FALSE(saved_next);
    EXPECT_EQ(saved_next.error().text, "write checkpoint " + path + ": file too large");
    EXPECT_EQ(Read(path), old_text);
    EXPECT_EQ(Names(), std::vector<std::string>{"run.checkpoint"});
  }
  if (geteuid() != 0) {  // root writes into any folder
    SCOPED_TRACE("the folder is not writable");
    // Read and execute let the folder be listed and entered, while without write permission no new
    // file can be created in it.
    std::filesystem::permissions(
        dir_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    auto saved_next = SaveCheckpoint(path, next);
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all);
    ASSERT_FALSE(saved_next);
    EXPECT_EQ(saved_next.error().text, "write checkpoint " + path + ": permission denied");
    EXPECT_EQ(Read(path), old_text);
    EXPECT_EQ(Names(), std::vector<std::string>{"run.checkpoint"});
  }
  {
    SCOPED_TRACE("the rename fails");
    const std::string folder = dir_ + "/a folder";
    // The target is a folder with something in it, which a file cannot replace by a rename. The
    // new text has been written by then, so this case checks that the temporary file is removed
    // after a late failure.
    std::filesystem::create_directories(folder + "/inside");
    auto saved_next = SaveCheckpoint(folder, next);
    ASSERT_FALSE(saved_next);
    EXPECT_EQ(saved_next.error().text, "write checkpoint " + folder + ": is a directory");
    EXPECT_EQ(Names(), (std::vector<std::string>{"a folder", "run.checkpoint"}));
  }
  {
    SCOPED_TRACE("no such folder");
    // The folder itself is missing, so there is nowhere to put the temporary file.
    const std::string nowhere = dir_ + "/none/run.checkpoint";
    auto saved_next = SaveCheckpoint(nowhere, next);
    ASSERT_FALSE(saved_next);
    EXPECT_EQ(saved_next.error().text,
              "write checkpoint " + nowhere + ": no such file or directory");
  }
}

TEST(CheckpointRunTest, SaysWhatDiffers) {
  // Here the checkpoint is kRun's and the present run varies. The last case differs in four
  // members at once: the opening words come once, and the differences follow in the order bucket,
  // backup bucket, domain, shard.
  const struct {
    RunIdentity now;
    std::string error;
  } cases[] = {
      {kRun, "ok"},
      {{"other", "media-bak", "cdn.example.com", ""},
       "checkpoint cp was made for bucket \"media\", this run is over \"other\""},
      {{"media", "", "cdn.example.com", ""},
       "checkpoint cp was made with backup bucket \"media-bak\", this run has none"},
      {{"media", "bak2", "cdn.example.com", ""},
       "checkpoint cp was made with backup bucket \"media-bak\", this run has \"bak2\""},
      {{"media", "media-bak", "cdn2.example.com", ""},
       "checkpoint cp was made with domain \"cdn.example.com\", this run has "
       "\"cdn2.example.com\""},
      {{"media", "media-bak", "cdn.example.com", "1/4"},
       "checkpoint cp was made for the whole keys file, this run is over shard \"1/4\""},
      {{"x", "", "y", "0/2"},
       "checkpoint cp was made for bucket \"media\", this run is over \"x\"; with backup bucket "
       "\"media-bak\", this run has none; with domain \"cdn.example.com\", this run has \"y\"; "
       "for the whole keys file, this run is over shard \"0/2\""},
  };
  Checkpoint checkpoint;
  checkpoint.run = kRun;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto same = CheckSameRun(checkpoint, c.now, "cp");
    EXPECT_EQ(same ? "ok" : same.error().text, c.error);
  }
  // The other direction, with a varied checkpoint and kRun as the present run. It is needed
  // because an empty backup bucket or shard has its own wording, which depends on the side that is
  // empty.
  const struct {
    RunIdentity was;
    std::string error;
  } reverse[] = {
      {{"media", "", "cdn.example.com", ""},
       "checkpoint cp was made without a backup bucket, this run has \"media-bak\""},
      {{"media", "media-bak", "cdn.example.com", "0/4"},
       "checkpoint cp was made for shard \"0/4\", this run is over the whole keys file"},
  };
  for (const auto& c : reverse) {
    SCOPED_TRACE(c.error);
    checkpoint.run = c.was;
    auto same = CheckSameRun(checkpoint, kRun, "cp");
    EXPECT_EQ(same ? "ok" : same.error().text, c.error);
  }
}

// One resume: the checkpoint is made over one content of the keys file and resumed over another,
// which may be the same.
struct ResumeCase {
  const char* name;
  std::string then;  // the keys file when the checkpoint was made
  size_t done;       // its leading keys finished then
  std::string now;   // the keys file at the resume
  // The keys still to be read after the prefix; left empty where a refusal is expected, as it is
  // not looked at then.
  std::vector<std::string> rest;
  std::string error;  // "ok", or the refusal
};

TEST(CheckpointResumeTest, GoesOnAfterAnUnchangedPrefix) {
  // The lines take 9, 10, 1 and 9 bytes, so prefixes of 1, 2 and 4 keys end at offsets 9, 19 and
  // 29, the numbers in the messages below. The CR LF and the empty line check that line ends are
  // counted as they are and that an empty line is a key.
  const std::string keys = "a/1.m3u8\nb/2.m3u8\r\n\nc/3.m3u8\n";
  const std::string changed = "keys file keys changed since checkpoint cp was written: ";
  // In "a done key changed" the file still has 28 bytes, more than the 19 covered, so just the
  // hash can tell. In the last two cases the first 3 bytes hash the same, yet going on would be
  // wrong: after "a\nb", the rest of "a\nbc\n" would be read as a key "c" that the file does not
  // have.
  const ResumeCase cases[] = {
      {"nothing done", keys, 0, keys, {"a/1.m3u8", "b/2.m3u8", "", "c/3.m3u8"}, "ok"},
      {"half done", keys, 2, keys, {"", "c/3.m3u8"}, "ok"},
      {"all done", keys, 4, keys, {}, "ok"},
      {"keys appended", keys, 2, keys + "d\ne", {"", "c/3.m3u8", "d", "e"}, "ok"},
      {"a later key changed",
       keys,
       2,
       "a/1.m3u8\nb/2.m3u8\r\n\nX/3.m3u8\n",
       {"", "X/3.m3u8"},
       "ok"},
      {"a done key changed",
       keys,
       2,
       "a/1.m3u8\nb/2.m3u8\n\nc/3.m3u8\n",
       {},
       changed + "its first 19 bytes are not those the checkpoint covers"},
      {"the file was cut",
       keys,
       4,
       "a/1.m3u8\n",
       {},
       changed + "it holds 9 bytes, fewer than the 29 the checkpoint covers"},
      {"an empty file",
       keys,
       1,
       "",
       {},
       changed + "it holds 0 bytes, fewer than the 9 the checkpoint covers"},
      {"a last line without LF, unchanged", "a\nb", 2, "a\nb", {}, "ok"},
      {"a last line without LF went on",
       "a\nb",
       2,
       "a\nbc\n",
       {},
       changed + "its line 2, the last the checkpoint covers, had no line end and now goes on"},
      {"a last line without LF got its LF",
       "a\nb",
       2,
       "a\nb\nc",
       {},
       changed + "its line 2, the last the checkpoint covers, had no line end and now goes on"},
  };
  // The outcome must not depend on how the bytes arrive. Single bytes split the CR from its LF,
  // and pieces of 7 do not line up with a prefix of 19 bytes.
  for (size_t step : {size_t{1}, size_t{7}, KeysReader::kChunk}) {
    for (const ResumeCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", reads of " + std::to_string(step));
      const Checkpoint checkpoint = CheckpointAfter(c.then, c.done);
      auto resumed = Resume(checkpoint, "cp", "keys", StringSource(c.now, step));
      if (c.error != "ok") {
        ASSERT_FALSE(resumed);
        // Every refusal in the table is about the file's content, so the flag must be set; a read
        // error leaves it unset.
        EXPECT_TRUE(resumed.error().keys_file_changed);
        EXPECT_EQ(resumed.error().error.text, c.error);
        continue;
      }
      ASSERT_TRUE(resumed) << resumed.error().error.text;
      EXPECT_EQ(resumed->tracker.keys_done(), c.done);
      EXPECT_EQ(resumed->tracker.offset(), checkpoint.offset);
      // Line numbers go on from the prefix, and the tracker hashes on from it.
      Rest rest;
      while (auto key = resumed->keys.Next()) {
        rest.keys.push_back(*key);
        rest.lines.push_back(resumed->keys.lines_done());
        // Feeds the tracker just as a run would, so that the checks after the loop see the prefix
        // and the rest as one.
        resumed->tracker.Done(resumed->tracker.Add(*key, resumed->keys.line_end()));
      }
      EXPECT_EQ(rest.keys, c.rest);
      for (size_t i = 0; i < rest.lines.size(); ++i) EXPECT_EQ(rest.lines[i], c.done + i + 1);
      EXPECT_EQ(resumed->tracker.offset(), c.now.size());
      // Equal to the hash of the whole file only if the tracker took over the hash state of the
      // prefix instead of starting anew.
      EXPECT_EQ(resumed->tracker.sha256(), platform::Sha256Hex(c.now));
    }
  }
}

TEST(CheckpointResumeTest, AReadErrorIsTheSourcesOwn) {
  const Checkpoint checkpoint = CheckpointAfter("a\nb\n", 2);
  // The source gives 2 of the 4 bytes the prefix needs and then fails. This must not be taken for
  // a file that was cut to 2 bytes, which would blame the keys file for a failed read.
  auto resumed = Resume(checkpoint, "cp", "keys",
                        StringSource("a\n", 1, platform::Error{"read keys: input/output error"}));
  ASSERT_FALSE(resumed);
  EXPECT_FALSE(resumed.error().keys_file_changed);
  EXPECT_EQ(resumed.error().error.text, "read keys: input/output error");
}

TEST(CheckpointResumeTest, TooLongLineAfterThePrefixHasItsWholeFileNumber) {
  const std::string file = "a\nb\n" + std::string(70000, 'x') + "\n";
  auto resumed = Resume(CheckpointAfter("a\nb\n", 2), "cp", "keys", StringSource(file, 4096));
  ASSERT_TRUE(resumed) << resumed.error().error.text;
  // Next gives nullopt for an error as it does at the end of the file, so error() has to be asked
  // to tell the two apart.
  EXPECT_EQ(resumed->keys.Next(), std::nullopt);
  ASSERT_TRUE(resumed->keys.error());
  // The long line is the first this reader hands on, yet the message says 3, because two lines lie
  // in the prefix.
  EXPECT_EQ(resumed->keys.error()->text, "keys:3: line too long (more than 65535 bytes)");
}

TEST(CheckpointResumeTest, APipeIsReadThroughThePrefix) {
  std::string file;
  for (int i = 0; i < 20000; ++i) file += "live/" + std::to_string(i) + ".m3u8\n";
  std::string then;
  for (int i = 0; i < 15000; ++i) then += "live/" + std::to_string(i) + ".m3u8\n";
  // The file had 15000 lines when the checkpoint was made and has 20000 now, and 12345 were done.
  // So the rest holds both keys that were pending then and keys appended since.
  const Checkpoint checkpoint = CheckpointAfter(then, 12345);

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Small writes, so that the reads see the pipe's pieces, not one block.
  std::thread writer([&file, fd = fds[1]] {
    for (size_t at = 0; at < file.size(); at += 1000) {
      const size_t n = std::min<size_t>(1000, file.size() - at);
      // A failed or short write ends the loop early; the descriptor is still closed, so the
      // reading side gets its end of file.
      if (write(fd, file.data() + at, n) != static_cast<ssize_t>(n)) break;
    }
    // A pipe reports its end only once the write end is closed; without this the last read would
    // wait for ever.
    close(fd);
  });
  auto resumed = Resume(checkpoint, "cp", "/dev/stdin",
                        [fd = fds[0]](std::span<char> buffer) -> platform::Result<size_t> {
                          const ssize_t n = read(fd, buffer.data(), buffer.size());
                          if (n < 0) return platform::Fail("read /dev/stdin failed");
                          // A read of 0 bytes is the end of the pipe and is passed on as a count
                          // of 0.
                          return static_cast<size_t>(n);
                        });
  ASSERT_TRUE(resumed) << resumed.error().error.text;
  // The rest is drained before the join: the file is about 300 KB, more than a pipe usually holds,
  // so the writer could block for ever if it were joined first.
  Rest rest = ReadRest(resumed->keys);
  writer.join();
  close(fds[0]);
  ASSERT_EQ(rest.keys.size(), 20000u - 12345u);
  EXPECT_EQ(rest.keys.front(), "live/12345.m3u8");
  EXPECT_EQ(rest.lines.front(), 12346u);
  EXPECT_EQ(rest.keys.back(), "live/19999.m3u8");
  EXPECT_EQ(rest.lines.back(), 20000u);
}

TEST_F(CheckpointFileTest, ARunStoppedByAFailingKeyResumesWithIt) {
  const std::string keys = Write("keys.txt", "k0\nk1\nk2\nk3\nk4\n");
  const std::string path = dir_ + "/run.checkpoint";
  {
    auto file = platform::InputFile::Open(keys);
    ASSERT_TRUE(file);
    KeysReader reader(std::move(*file));
    CompletionTracker tracker;
    CheckpointWriter writer(path, kRun);
    // k2 fails and stops the run; k3, already in flight, finished anyway.
    while (auto key = reader.Next()) {
      const uint64_t index = tracker.Add(*key, reader.line_end());
      // Leaves k2 added but never done, which holds the prefix at the two keys before it whatever
      // finishes later.
      if (*key == "k2") continue;
      tracker.Done(index);
      if (*key == "k3") break;
    }
    ASSERT_TRUE(writer.Finish(tracker, false));
  }
  auto loaded = LoadCheckpoint(path);
  ASSERT_TRUE(loaded && loaded->has_value());
  const Checkpoint& checkpoint = **loaded;
  EXPECT_EQ(checkpoint.keys_done, 2u);
  // k0 and k1 with their LFs, 3 bytes each.
  EXPECT_EQ(checkpoint.offset, 6u);
  EXPECT_FALSE(checkpoint.finished);
  ASSERT_TRUE(CheckSameRun(checkpoint, kRun, path));
  auto file = platform::InputFile::Open(keys);
  ASSERT_TRUE(file);
  auto resumed = Resume(checkpoint, path, std::move(*file));
  ASSERT_TRUE(resumed) << resumed.error().error.text;
  // k3 is handed out again although it had finished: a checkpoint records a prefix and cannot say
  // that a key behind a gap is done. Work on a key must therefore bear being repeated.
  EXPECT_EQ(ReadRest(resumed->keys).keys, (std::vector<std::string>{"k2", "k3", "k4"}));
}

TEST_F(CheckpointFileTest, WriterSavesAtMostOnceASecondAndAtTheEnd) {
  const std::string path = dir_ + "/run.checkpoint";
  auto now = std::chrono::steady_clock::time_point{} + 100s;
  // The clock holds a reference to now, so assigning to now moves the writer's time.
  CheckpointWriter writer(path, kRun, [&now] { return now; });
  CompletionTracker tracker;
  // The six keys are added up front and stay pending until the table marks them, so the steps
  // alone decide how far the prefix reaches.
  for (int i = 0; i < 6; ++i) tracker.Add("k" + std::to_string(i), "\n");
  // Reads the file back rather than asking the writer. No file and a file that does not load both
  // give -1, which no real count can be, hence the signed type.
  auto keys_on_disk = [&]() -> int64_t {
    auto loaded = LoadCheckpoint(path);
    if (!loaded || !loaded->has_value()) return -1;
    return static_cast<int64_t>((*loaded)->keys_done);
  };

  // The steps build on each other and must keep their order. At 1500 ms key 2 makes the prefix 3,
  // but the last save was 500 ms ago; at 2000 ms it is saved without a new key. At 5000 ms key 4
  // is done behind pending key 3 and moves nothing; at 9000 ms key 3 closes the gap and the prefix
  // jumps from 3 to 5.
  const struct {
    const char* name;
    std::chrono::milliseconds at;  // since the writer was made
    int mark;                      // key marked done first, or -1
    bool saves;
    int64_t on_disk;  // keys_done in the file afterwards, -1 for none
  } steps[] = {
      {"within the first second", 500ms, 0, false, -1},
      {"a second after the start", 1000ms, 1, true, 2},
      {"progress within the second", 1500ms, 2, false, 2},
      {"a second after the last save", 2000ms, -1, true, 3},
      {"a second later without progress", 3500ms, -1, false, 3},
      {"a marked key behind a pending one", 5000ms, 4, false, 3},
      {"progress long after", 9000ms, 3, true, 5},
  };
  const auto start = now;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    now = start + step.at;
    if (step.mark >= 0) {
      ASSERT_TRUE(tracker.Done(static_cast<uint64_t>(step.mark)));
    }
    auto saved = writer.MaybeSave(tracker);
    ASSERT_TRUE(saved) << saved.error().text;
    EXPECT_EQ(*saved, step.saves);
    EXPECT_EQ(keys_on_disk(), step.on_disk);
  }
  // The end saves at once; finished holds only with nothing pending.
  ASSERT_TRUE(writer.Finish(tracker, true));
  auto loaded = LoadCheckpoint(path);
  ASSERT_TRUE(loaded && loaded->has_value());
  // Key 5 was never marked in the table, so the writer records false although it was told the run
  // had finished.
  EXPECT_FALSE((*loaded)->finished);
  ASSERT_TRUE(tracker.Done(5));
  ASSERT_TRUE(writer.Finish(tracker, true));
  loaded = LoadCheckpoint(path);
  ASSERT_TRUE(loaded && loaded->has_value());
  EXPECT_TRUE((*loaded)->finished);
  EXPECT_EQ((*loaded)->keys_done, 6u);
  EXPECT_EQ((*loaded)->sha256, platform::Sha256Hex("k0\nk1\nk2\nk3\nk4\nk5\n"));
  EXPECT_EQ(Names(), std::vector<std::string>{"run.checkpoint"});
}

TEST_F(CheckpointFileTest, WriterReportsAFailedSave) {
  const std::string path = dir_ + "/none/run.checkpoint";
  auto now = std::chrono::steady_clock::time_point{};
  CheckpointWriter writer(path, kRun, [&now] { return now; });
  CompletionTracker tracker;
  tracker.Done(tracker.Add("k", "\n"));
  // The interval counts from the writer's making, so a full second must pass before MaybeSave
  // tries to save and can fail.
  now += 1s;
  auto saved = writer.MaybeSave(tracker);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().text, "write checkpoint " + path + ": no such file or directory");
  // The failed save does not stop later attempts: Finish tries again without waiting and returns
  // the same text.
  auto finished = writer.Finish(tracker, true);
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error().text, saved.error().text);
}

}  // namespace
}  // namespace batch
