// The unhost-emulator program as a user runs it: the configuration it prints,
// a run of the tool on that configuration, and its stop on SIGTERM.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/json_reader.h"
#include "platform/json_writer.h"
#include "testing/child_process.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

#if defined(UNHOST_EMULATOR_BINARY) && defined(UNHOST_SOURCE_DIR) && defined(UNHOST_BINARY)

namespace {

// The program started with `args`, its standard output read as it comes.
class RunningEmulator {
 public:
  // If the pipe or the start fails, both members keep -1, so a later ReadUntil fails instead of
  // blocking. The parent closes its copy of the write end in either case: while it held one,
  // reading would never meet the end of the output after the program exits. O_CLOEXEC keeps both
  // ends out of other programs that the test runs meanwhile.
  explicit RunningEmulator(const std::vector<std::string>& args) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    auto started =
        testing_support::StartChild({UNHOST_EMULATOR_BINARY, args, {}, "", {0, fds[1], 2}});
    ::close(fds[1]);
    if (!started) {
      ::close(fds[0]);
      // A fatal assertion returns from its function with a value, which a constructor cannot do,
      // so the failure is recorded and the caller's ReadUntil then stops the test.
      ADD_FAILURE() << started.error().text;
      return;
    }
    pid_ = *started;
    out_ = fds[0];
  }
  // However the test ends, the program does not outlive it.
  ~RunningEmulator() {
    // The guard matters because kill() treats 0 and -1 as a process group and as every process it
    // may signal. After a successful Stop the id is 0 and there is nothing left to reap.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  // A copy would kill the same process and close the same descriptor a second time.
  RunningEmulator(const RunningEmulator&) = delete;
  RunningEmulator& operator=(const RunningEmulator&) = delete;

  // Reads until what was read ends with `end` (false when the output ends
  // first); returns what was read since the last call.
  bool ReadUntil(std::string_view end, std::string& text) {
    text.clear();
    char chunk[4096];
    // The end is looked for in all the text so far, so it may arrive split over two reads. It must
    // be the last thing the program writes before it pauses: if more came in the same read, the
    // text would no longer end with it and the loop would read on.
    while (!text.ends_with(end)) {
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      // Zero is the end of the output and a negative count a failed read. What arrived before
      // stays in `text`, so the assertion can print it.
      if (n <= 0) return false;
      text.append(chunk, static_cast<size_t>(n));
    }
    return true;
  }

  // SIGTERM, then its exit status; -1 when it did not exit by itself.
  int Stop() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    // This waits without a time limit and without reading, so what the program prints on its way
    // out has to fit in the pipe. It can still be read with ReadUntil afterwards, as the pipe
    // stays open until destruction.
    if (::waitpid(pid_, &status, 0) != pid_) return -1;
    // The process is reaped and its id may be reused, so the destructor must not signal it.
    pid_ = 0;
    // Death by a signal has no exit status and counts as -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

// A member missing from the configuration looks the same here as an empty string or false, which
// is why ReadPrinted also returns the names it saw.
struct Printed {
  std::string domain, management_host, listing_host, upload_host, access_key, secret_key,
      secret_key_file, bucket, bucket_bak, keys_file_loc;
  bool is_private = false;
};

// The configuration before "ready": exactly one JSON object, read with the
// project's reader (which the tool itself uses), strictly by member name.
std::optional<Printed> ReadPrinted(std::string_view text, std::vector<std::string>& names) {
  // The value must be followed by exactly one newline, so a second object or a stray line of
  // output is refused.
  auto length = platform::json::ScanFirstValue(text);
  if (!length || text.substr(*length) != "\n") return std::nullopt;
  Printed p;
  // Each entry ties a member name to the address of a field of `p`, which decoding fills in.
  const std::array<platform::json::Field, 11> fields = {{
      {"domain", &p.domain},
      {"management_host", &p.management_host},
      {"listing_host", &p.listing_host},
      {"upload_host", &p.upload_host},
      {"access_key", &p.access_key},
      {"secret_key", &p.secret_key},
      {"secret_key_file", &p.secret_key_file},
      {"bucket", &p.bucket},
      {"bucket_bak", &p.bucket_bak},
      {"keys_file_loc", &p.keys_file_loc},
      {"private", &p.is_private},
  }};
  if (!platform::json::DecodeFirstValue(text, "config", fields)) return std::nullopt;
  // The members present, in order: one a line, as "  \"name\": value".
  names.clear();
  // The pattern is 4 characters long, so the name starts at `at + 4`. In "{\n  \"domain\"" the
  // match is at 1, the name starts at 5 and its closing quote is at 11, giving a length of 11 - 1
  // - 4 = 6. Members indented deeper do not match.
  for (size_t at = text.find("\n  \""); at != std::string_view::npos;
       at = text.find("\n  \"", at + 1)) {
    names.emplace_back(text.substr(at + 4, text.find('"', at + 4) - at - 4));
  }
  return p;
}

// Follows one seeded bucket through the whole chain: the printed configuration, a run of the tool,
// the domain's answer, the backup on disk and the final counts. The steps depend on each other in
// this order.
TEST(EmulatorProgramTest, PrintsACompleteConfigurationThatTheToolRunsOn) {
  const testing_support::TempDir dir("emulator-program");
  const std::string root = dir.Path("root");
  const std::string seed = std::string(UNHOST_SOURCE_DIR) + "/sample/bucket";
  // The quote in the secret checks that the printed JSON is escaped.
  RunningEmulator emulator({"--root", root, "--bucket", "videos", "--bucket", "videos-backup",
                            "--access-key", "AK", "--secret-key", "S\"K", "--keep-alive", "1",
                            "--seed", seed});
  std::string out;
  ASSERT_TRUE(emulator.ReadUntil("\nready\n", out)) << out;
  // Cuts the 6 characters of "ready\n" and leaves the newline before them, which ReadPrinted
  // requires after the object.
  const std::string config = out.substr(0, out.size() - 6);
  std::vector<std::string> names;
  auto printed = ReadPrinted(config, names);
  ASSERT_TRUE(printed) << config;
  EXPECT_EQ(names, (std::vector<std::string>{"domain", "management_host", "listing_host",
                                             "upload_host", "access_key", "secret_key", "bucket",
                                             "bucket_bak", "keys_file_loc"}));
  EXPECT_TRUE(printed->domain.starts_with("127.0.0.1:")) << printed->domain;
  EXPECT_TRUE(printed->management_host.starts_with("http://127.0.0.1:"));
  EXPECT_EQ(printed->listing_host, printed->management_host);
  EXPECT_TRUE(printed->upload_host.starts_with("http://127.0.0.1:"));
  EXPECT_NE(printed->upload_host, printed->management_host);
  EXPECT_EQ(printed->access_key, "AK");
  EXPECT_EQ(printed->secret_key, "S\"K");
  EXPECT_EQ(printed->bucket, "videos");
  EXPECT_EQ(printed->bucket_bak, "videos-backup");
  EXPECT_EQ(printed->keys_file_loc, "");
  EXPECT_FALSE(printed->is_private);

  // Filled in with the keys file and nothing else, it is the tool's whole
  // configuration: every seeded playlist is rewritten and backed up.
  std::string filled = config;
  const std::string blank = "\"keys_file_loc\": \"\"";
  // Replaces the empty member in place; were it not printed in exactly this form, replace() would
  // throw on the failed find.
  filled.replace(filled.find(blank), blank.size(),
                 "\"keys_file_loc\": " +
                     platform::json::Quoted(std::string(UNHOST_SOURCE_DIR) + "/sample/keys.txt"));
  auto run = testing_support::RunProgram(UNHOST_BINARY, {dir.Write("config.json", filled)});
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.exit_code, 0);
  {
    httplib::Client client("127.0.0.1", std::stoi(printed->domain.substr(10)));
    client.set_read_timeout(60);  // not cpp-httplib's 5 seconds, on a loaded machine
    auto result = client.Get("/live/ch1/index.m3u8");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_TRUE(result->body.starts_with("#EXTM3U\n")) << result->body;
    // The served playlist has lost its absolute addresses, while the backup checked below must
    // still have them.
    EXPECT_EQ(result->body.find("http://"), std::string::npos) << result->body;
  }
  auto backup = testing_support::RunProgram(
      UNHOST_EMULATOR_BINARY, {"--root", root, "--cat", "videos-backup", "live/ch1/index.m3u8"});
  EXPECT_EQ(backup.exit_code, 0);
  EXPECT_NE(backup.out.find("\nhttp://"), std::string::npos) << backup.out;

  // On SIGTERM it prints its counts and ends with 0.
  const int status = emulator.Stop();
  // The counts are read after the process has ended, from what it left in the pipe.
  ASSERT_TRUE(emulator.ReadUntil("\n", out));
  // The 5 requests include the GET made above, so another download in this test changes the
  // number. The connection count is left open.
  EXPECT_TRUE(out.starts_with(R"({"download":{"requests":5,"connections":)")) << out;
  EXPECT_TRUE(out.ends_with(",\"listing\":{\"requests\":0}}\n")) << out;
  EXPECT_EQ(status, 0);
}

TEST(EmulatorProgramTest, NamesASecretFileInsteadOfCopyingItAndSaysWhenItIsPrivate) {
  const testing_support::TempDir dir("emulator-program");
  const std::string secret = dir.Write("secret", "file-secret\n");
  // A path relative to the working directory is passed so that the absolute path in the output
  // must be the program's own work.
  const std::string relative =
      std::filesystem::path(secret).lexically_relative(std::filesystem::current_path()).string();
  RunningEmulator emulator({"--root", dir.Path("root"), "--bucket", "videos", "--access-key", "AK",
                            "--secret-key-file", relative, "--private", "--keep-alive", "1"});
  std::string out;
  ASSERT_TRUE(emulator.ReadUntil("\nready\n", out)) << out;
  EXPECT_EQ(out.find("file-secret"), std::string::npos) << out;
  std::vector<std::string> names;
  auto printed = ReadPrinted(out.substr(0, out.size() - 6), names);
  ASSERT_TRUE(printed) << out;
  EXPECT_EQ(names, (std::vector<std::string>{"domain", "management_host", "listing_host",
                                             "upload_host", "access_key", "secret_key_file",
                                             "bucket", "bucket_bak", "private", "keys_file_loc"}));
  // canonical() also resolves symbolic links, so the comparison holds only if the program prints
  // the resolved path.
  EXPECT_EQ(printed->secret_key_file, std::filesystem::canonical(secret).string())
      << "made absolute";
  EXPECT_EQ(printed->bucket_bak, "") << "one bucket: no backups";
  EXPECT_TRUE(printed->is_private);
  EXPECT_EQ(emulator.Stop(), 0);
}

// A domain that serves, from the start, a copy already rewritten while the
// bucket holds the original: the tool's --verify sees through it.
TEST(EmulatorProgramTest, ServesTheStaleCopiesOfAFolderFromTheStart) {
  const testing_support::TempDir dir("emulator-program");
  // The two texts differ in length as well as content: the cached one is 8 + 10 = 18 bytes, the
  // number the --verify message is expected to name.
  const std::string original = "#EXTM3U\nhttp://cdn1/seg/1.ts\n";
  const std::string cached = "#EXTM3U\n/seg/1.ts\n";
  std::filesystem::create_directories(dir.Path("seed/live"));
  std::filesystem::create_directories(dir.Path("cached/live"));
  dir.Write("seed/live/a.m3u8", original);
  dir.Write("cached/live/a.m3u8", cached);
  RunningEmulator emulator({"--root", dir.Path("root"), "--bucket", "videos", "--access-key", "AK",
                            "--secret-key", "SK", "--keep-alive", "1", "--seed", dir.Path("seed"),
                            "--stale-seed", dir.Path("cached")});
  std::string out;
  ASSERT_TRUE(emulator.ReadUntil("\nready\n", out)) << out;
  std::string config = out.substr(0, out.size() - 6);
  const std::string blank = "\"keys_file_loc\": \"\"";
  config.replace(
      config.find(blank), blank.size(),
      "\"keys_file_loc\": " + platform::json::Quoted(dir.Write("keys.txt", "live/a.m3u8\n")));
  const std::string config_file = dir.Write("config.json", config);

  // The plain run comes first and decides that nothing needs changing, so the --verify run meets
  // the same mismatch between domain and bucket.
  auto plain = testing_support::RunProgram(UNHOST_BINARY, {"-v", config_file});
  EXPECT_EQ(plain.out,
            "no backup bucket: playlists are rewritten without backups\n"
            "\"live/a.m3u8\": unchanged, backup off\n")
      << "the cached copy fools a plain run";
  EXPECT_EQ(plain.exit_code, 0);
  auto verified = testing_support::RunProgram(UNHOST_BINARY, {"--verify", config_file});
  EXPECT_TRUE(verified.out.starts_with("\"live/a.m3u8\": the domain served " +
                                       std::to_string(cached.size()) + " bytes"))
      << verified.out;
  EXPECT_TRUE(verified.out.ends_with("so the domain may serve a cached copy; nothing decided\n"))
      << verified.out;
  EXPECT_EQ(verified.exit_code, 2);
  EXPECT_EQ(emulator.Stop(), 0);
}

TEST(EmulatorProgramTest, RefusesWhatItCannotServe) {
  const testing_support::TempDir dir("emulator-program");
  // RunProgram suits this case because the program ends by itself before serving. Just the start
  // of the output is compared, so the usage text may change freely.
  auto run = testing_support::RunProgram(
      UNHOST_EMULATOR_BINARY, {"--root", dir.Path("root"), "--bucket", "a", "--bucket", "a",
                               "--access-key", "AK", "--secret-key", "SK"});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_TRUE(run.out.starts_with("unhost-emulator: --bucket a given twice\nusage: ")) << run.out;
}

}  // namespace

#endif
