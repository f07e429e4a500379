// Runs the built `unhost` program against servers that misbehave on purpose
// (a body cut short, a reset, a redirected upload, refusals that are no JSON
// or hold terminal escapes, a kept-alive connection closed under the client)
// and checks, for each, the exit status, the one line printed and what the
// bucket holds afterwards.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "testing/faulty_bucket.h"
#include "testing/loopback_server.h"
#include "testing/program_test.h"

namespace {

using testing_support::FaultyBucket;
using testing_support::LoopbackServer;
using testing_support::MakeReply;
using testing_support::RecordedRequest;
using testing_support::Reply;

// Fixture for these tests. Its Run takes a keys file's text and any options, writes the keys file
// and a configuration that names the given server, and starts the program once. A test that needs
// a backup bucket has to build its own command line, as this Run has no argument for one.
class NetworkFaults : public testing_support::ProgramTest {
 protected:
  NetworkFaults() : ProgramTest("unhost-faults") {}

  // `options` is taken by value because the configuration's path is appended to it, so a case's
  // own list stays as it was. The path goes last: `{"--max-time", "1"}` becomes `--max-time 1
  // <config>`.
  testing_support::ProgramRun Run(const LoopbackServer& server, const std::string& keys,
                                  std::vector<std::string> options = {}) {
    WriteKeys(keys);
    options.push_back(WriteConfig(server));
    return ProgramTest::Run(options);
  }
};

const std::string kPlaylist = "#EXTM3U\nhttp://cdn1/seg/1.ts\nhttp://cdn1/seg/2.ts\n";
const std::string kRewritten = "#EXTM3U\n/seg/1.ts\n/seg/2.ts\n";

// Sends `bytes` as they stand, status line and headers included, then ends the connection. With
// `reset` the client sees a connection reset instead of an orderly close.
Reply Raw(std::string bytes, bool reset = false) {
  Reply reply{std::move(bytes), true};
  reply.reset = reset;
  return reply;
}

// The type says JSON whatever `body` holds, which lets a case pass text that does not parse. The
// reason phrase is the same for each status; no expected line contains it.
Reply JsonTyped(int status, std::string body) {
  return MakeReply(status, "Bad Gateway", {{"Content-Type", "application/json"}}, body);
}

TEST_F(NetworkFaults, EachFaultEndsWithOneLineAndAnUntouchedBucket) {
  struct Case {
    std::string name;
    // Returns the reply to send in place of the bucket's own, or nullopt to let the bucket answer
    // as usual.
    FaultyBucket::Serve serve;
    std::string out;  // "{origin}" stands for the server's address
    std::vector<std::string> options = {};
  } cases[] = {
      {"body ended by closing the connection, whole",
       [](const RecordedRequest& r) -> std::optional<Reply> {
         if (r.method == "GET") return Raw("HTTP/1.1 200 OK\r\n\r\n" + kPlaylist);
         return std::nullopt;
       },
       "Get {origin}/a.m3u8: response has no length, so a cut body cannot be told from a whole "
       "one; not stored"},
      {"body ended by closing the connection, cut",
       [](const RecordedRequest& r) -> std::optional<Reply> {
         if (r.method == "GET") return Raw("HTTP/1.0 200 OK\r\n\r\n" + kPlaylist.substr(0, 20));
         return std::nullopt;
       },
       "Get {origin}/a.m3u8: response has no length, so a cut body cannot be told from a whole "
       "one; not stored"},
      {"connection closed before the announced length",
       [](const RecordedRequest& r) -> std::optional<Reply> {
         if (r.method == "GET")
           return Raw("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + kPlaylist);
         return std::nullopt;
       },
       "unexpected EOF"},
      {"connection reset in the middle of the body",
       [](const RecordedRequest& r) -> std::optional<Reply> {
         if (r.method == "GET") {
           // Same bytes as the case before, 50 of the 1000 announced; just the way the connection
           // ends differs, and with it the expected message.
           return Raw("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + kPlaylist, true);
         }
         return std::nullopt;
       },
       "Get {origin}/a.m3u8: Recv failure: Connection reset by peer"},
      {"announced length over the limit",
       [](const RecordedRequest& r) -> std::optional<Reply> {
         if (r.method == "GET") {
           // Only 50 bytes follow, so the refusal must come from the announced length: 300000000
           // is over 268435456. A client that read on would report an early end instead.
           return Raw("HTTP/1.1 200 OK\r\nContent-Length: 300000000\r\n\r\n" + kPlaylist);
         }
         return std::nullopt;
       },
       "http: response body too large (more than 268435456 bytes)"},
      {"upload answered with a redirect",
       [](const RecordedRequest& r) -> std::optional<Reply> {
         if (r.method == "POST") return MakeReply(302, "Found", {{"Location", "/moved"}});
         // Gives a client that did follow the redirect a success to find, so following it could
         // not pass for the expected failure.
         if (r.target == "/moved") return MakeReply(200, "OK");
         return std::nullopt;
       },
       "status 302"},
      {"upload refused with a body that is no JSON",
       [](const RecordedRequest& r) -> std::optional<Reply> {
         if (r.method == "POST") {
           return MakeReply(502, "Bad Gateway", {{"Content-Type", "text/html"}}, "<h1>502</h1>");
         }
         return std::nullopt;
       },
       "status 502"},
      {"refusal over several lines with a terminal escape",
       [](const RecordedRequest& r) -> std::optional<Reply> {
         if (r.method == "POST") {
           // Typed as JSON, so the body itself is printed, unlike the HTML refusal above, which
           // gives just its status. Newlines and the escape byte must come out as visible `\n` and
           // `\x1b`, which keeps the message on one line.
           return JsonTyped(502, "<html>\n<h1>502 Bad Gateway</h1>\n\x1b[2J</html>");
         }
         return std::nullopt;
       },
       "<html>\\n<h1>502 Bad Gateway</h1>\\n\\x1b[2J</html>"},
      {"a trickle of bytes that outlasts --max-time",
       [](const RecordedRequest& r) -> std::optional<Reply> {
         if (r.method != "GET") return std::nullopt;
         Reply reply("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n");
         // One hundred pieces of one byte make up the announced length, so the body would be whole
         // in the end. At 100 ms a piece that takes about 10 seconds, and the limit of 1 second
         // has to end it first.
         reply.trickle.assign(100, "x");
         reply.pause = std::chrono::milliseconds(100);
         return reply;
       },
       "Get {origin}/a.m3u8: timed out: the exchange took longer than its limit of 1 second",
       {"--max-time", "1"}},
      {"refusal longer than 1024 bytes",
       [](const RecordedRequest& r) -> std::optional<Reply> {
         if (r.method == "POST") return JsonTyped(500, std::string(1500, 'e'));
         // The body is 1500 bytes: 1024 are shown and 1500 - 1024 = 476 are counted.
         return std::nullopt;
       },
       std::string(1024, 'e') + "... (476 more bytes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new bucket for each case, so that neither stored objects nor recorded requests carry over.
    FaultyBucket bucket({{"a.m3u8", kPlaylist}}, c.serve);
    auto run = Run(bucket.server(), "a.m3u8\n", c.options);
    std::string out = c.out + "\n";
    if (const size_t at = out.find("{origin}"); at != std::string::npos) {
      // 8 is the length of `{origin}`. The address is known only once the bucket runs, so the
      // table cannot hold it.
      out.replace(at, 8, bucket.server().origin());
    }
    // Compares the whole output, so a second line would fail the case as well.
    EXPECT_EQ(run.out, out);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(bucket.objects().at("a.m3u8"), kPlaylist) << "the playlist must be left as it was";
    for (const auto& request : bucket.server().requests()) {
      EXPECT_NE(request.target, "/moved") << "a service call never follows a redirect";
    }
  }
}

// A copy answered 200 whose body breaks off may not have been made: the key
// fails (nothing is uploaded without its backup), and --retries tries the
// copy again.
TEST_F(NetworkFaults, BackupCopyWhoseAnswerBreaksOffIsNotMade) {
  for (const int retries : {0, 1}) {
    SCOPED_TRACE(retries);
    std::mutex mutex;
    int copies = 0;
    FaultyBucket bucket(
        {{"a.m3u8", kPlaylist}}, [&](const RecordedRequest& r) -> std::optional<Reply> {
          std::lock_guard lock(mutex);
          // The count goes up for copy requests alone, and just the first one is broken. With one
          // retry, the second copy reaches the bucket's own answer.
          if (r.target.starts_with("/copy/") && ++copies == 1) {
            // Announces 2 bytes and sends none: the status alone reads as success, and only the
            // missing body shows that something went wrong.
            return Raw(
                "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n");
          }
          return std::nullopt;
        });
    WriteKeys("a.m3u8\n");
    // Calls the base class's Run, because the configuration here names a backup bucket.
    auto run = ProgramTest::Run(
        {"--retries", std::to_string(retries), WriteConfig(bucket.server(), "backup")});
    int uploads = 0;
    // Uploads are the requests for `/`; copies go to `/copy/...` and downloads to the key's path.
    // Each match adds 1.
    for (const auto& request : bucket.server().requests()) uploads += request.target == "/";
    if (retries == 0) {
      EXPECT_EQ(run.out,
                "backup copy of key \"a.m3u8\" into bucket \"backup\" failed: unexpected EOF\n");
      EXPECT_EQ(run.exit_code, 2);
      EXPECT_EQ(uploads, 0);
      EXPECT_EQ(bucket.objects().at("a.m3u8"), kPlaylist);
    } else {
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.exit_code, 0);
      EXPECT_EQ(copies, 2);
      EXPECT_EQ(bucket.objects().at("a.m3u8"), kRewritten);
    }
  }
}

// A hard limit of open files below what the jobs need is said before any key
// is tried, instead of nearly every key failing to connect.
TEST_F(NetworkFaults, HardOpenFileLimitTooLowForTheJobsIsNamedAtStart) {
  // In the shell commands below, the argument after the script becomes `$0` and the rest `$@`.
  // `exec` puts the program in the shell's place, so it inherits the limit and its exit status is
  // the one checked. `ulimit -n` without -S or -H sets the hard limit too, so the program cannot
  // raise its own again.
  FaultyBucket bucket({{"a.m3u8", kPlaylist}});
  WriteKeys("a.m3u8\n");
  const std::string config = WriteConfig(bucket.server(), "backup");
  // The limit is set by a shell around the program, as an operator's would be.
  auto run = testing_support::RunProgram("/bin/sh", {"-c", "ulimit -n 64 && exec \"$0\" \"$@\"",
                                                     UNHOST_BINARY, "--jobs", "256", config});
  EXPECT_EQ(run.exit_code, 255);
  // Only the start and the end of the line are compared; the estimated number between them is left
  // open.
  EXPECT_TRUE(run.out.starts_with("--jobs 256 needs about ")) << run.out;
  EXPECT_TRUE(run.out.ends_with(" open files; the hard limit is 64 (ulimit -Hn)\n")) << run.out;
  EXPECT_TRUE(bucket.server().requests().empty());
  EXPECT_EQ(bucket.objects().at("a.m3u8"), kPlaylist);
  // The jobs that fit run as ever.
  run = testing_support::RunProgram("/bin/sh", {"-c", "ulimit -n 64 && exec \"$0\" \"$@\"",
                                                UNHOST_BINARY, "--jobs", "4", config});
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_EQ(bucket.objects().at("a.m3u8"), kRewritten);
}

TEST_F(NetworkFaults, UploadIsSentAgainWhenTheReusedConnectionWasClosed) {
  // The second upload arrives on the kept-alive connection of the first key,
  // which the server then drops without an answer, as a server does with an
  // idle connection it has just timed out.
  std::mutex mutex;
  int posts_on_first = 0;
  FaultyBucket bucket({{"a.m3u8", kPlaylist}, {"b.m3u8", kPlaylist}},
                      [&](const RecordedRequest& r) -> std::optional<Reply> {
                        std::lock_guard lock(mutex);
                        // The count moves only for uploads on connection 1: the first is answered,
                        // the second dropped. The repeat arrives on another connection, so it is
                        // not counted and the bucket stores it.
                        if (r.method == "POST" && r.connection == 1 && ++posts_on_first == 2) {
                          // No bytes at all, then the close: the client gets not even a status
                          // line.
                          return Reply{"", true};
                        }
                        return std::nullopt;
                      });
  auto run = Run(bucket.server(), "a.m3u8\nb.m3u8\n");
  EXPECT_EQ(run.out, "");
  // No --retries was given, so the repeat does not depend on that option.
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(bucket.objects().at("a.m3u8"), kRewritten);
  EXPECT_EQ(bucket.objects().at("b.m3u8"), kRewritten);
  // The first connection and its replacement. This also shows that both keys shared a connection
  // until the drop; with a new connection for each request, the fault would never have been met.
  EXPECT_EQ(bucket.server().connections(), 2);
}

}  // namespace
