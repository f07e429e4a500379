/*
 * Checks the exact bytes the display sends, through a pseudo-terminal for the redrawn line and a
 * pipe for the plain ones, with a clock moved by hand so that intervals and rates come out exact.
 * The status text is also checked by itself, with the elapsed time passed in and no descriptor
 * behind it. The line count is run on small files written to a temporary directory, then on paths
 * that are not regular files.
 */
#include "batch/progress_display.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "testing/temp_dir.h"

namespace batch {
namespace {

using namespace std::chrono_literals;
using std::chrono::steady_clock;

// What has been written to the other end so far.
std::string ReadAvailable(int fd) {
  // Non-blocking, so that a read with nothing waiting fails and ends the loop instead of hanging.
  // An empty result therefore means that the display wrote nothing.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  return out;
}

// The function clock() returns keeps a pointer to this object, so the object must outlive the
// display and stay in place. Moving `now` moves the display's time.
struct FakeClock {
  steady_clock::time_point now{};
  ProgressDisplay::Clock clock() {
    return [this] { return now; };
  }
};

// A kind of work's counts, as a rewrite declares them; one said only in the
// summary, and one said only once it is not zero.
using Said = CountName::Said;
// The expected texts name the counts in this order.
constexpr CountName kNames[] = {
    {"rewritten", "rewritten", "rewritten", Said::kAlways, Said::kAlways},
    {"would_rewrite", "would be rewritten", "would be rewritten", Said::kWhenCounted,
     Said::kWhenCounted},
    {"unchanged", "unchanged", "unchanged", Said::kAlways, Said::kAlways},
    {kFailed, "failed", "failed", Said::kAlways, Said::kAlways},
    {"backups_made", "backup made", "backups made", Said::kAlways, Said::kNever},
};

// The backups are set equal to the rewritten keys but left out of the handled sum, since they are
// further counts of the same keys. They must not appear in any progress text.
Tally Counts(uint64_t rewritten, uint64_t unchanged, uint64_t failed) {
  Tally c(kNames);
  c.Set("rewritten", rewritten);
  c.Set("unchanged", unchanged);
  c.Set(kFailed, failed);
  c.Set("backups_made", rewritten);
  c.SetHandled(rewritten + unchanged + failed);
  return c;
}

TEST(ProgressDisplayTest, RedrawsOneLineOnATerminalAndClearsIt) {
  // What the display writes to the slave side is read back from the master. O_NOCTTY keeps the
  // pair from becoming the test's controlling terminal.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  termios raw{};
  ASSERT_EQ(tcgetattr(slave, &raw), 0);
  // Raw mode turns off output processing, so the bytes arrive as they were written.
  cfmakeraw(&raw);
  ASSERT_EQ(tcsetattr(slave, TCSANOW, &raw), 0);
  winsize size{};
  // Wide enough that the full lines are not cut.
  size.ws_col = 200;
  ASSERT_EQ(ioctl(master, TIOCSWINSZ, &size), 0);

  FakeClock fake;
  ProgressDisplay display(slave, 100, kNames, fake.clock());
  ASSERT_EQ(display.mode(), ProgressDisplay::Mode::kTerminal);
  // 10 keys in 1 second leave 90 at 10.0 a second, so 9 seconds.
  fake.now += 1s;
  display.Update(Counts(5, 4, 1));
  EXPECT_EQ(ReadAvailable(master),
            "\r10/100 keys (10.0%), 5 rewritten, 4 unchanged, 1 failed, 10.0 keys/s, 0:09 left"
            "\x1b[K");
  fake.now += 50ms;  // too soon: at most ten redraws a second
  display.Update(Counts(6, 4, 1));
  EXPECT_EQ(ReadAvailable(master), "");
  // Exactly 100 ms after the last redraw, which is enough; the skipped update did not restart the
  // interval. 12 keys in 1.1 seconds make 10.9 a second.
  fake.now += 50ms;
  display.Update(Counts(7, 4, 1));
  EXPECT_EQ(ReadAvailable(master),
            "\r12/100 keys (12.0%), 7 rewritten, 4 unchanged, 1 failed, 10.9 keys/s, 0:08 left"
            "\x1b[K");

  // A narrow terminal gets a cut line rather than one that wraps.
  size.ws_col = 20;
  ASSERT_EQ(ioctl(master, TIOCSWINSZ, &size), 0);
  // In 20 columns 19 characters remain, which is just "13/100 keys (13.0%)".
  fake.now += 1s;
  display.Update(Counts(8, 4, 1));
  EXPECT_EQ(ReadAvailable(master), "\r13/100 keys (13.0%)\x1b[K");

  display.Finish();
  EXPECT_EQ(ReadAvailable(master), "\r\x1b[K");
  close(slave);
  close(master);
}

TEST(ProgressDisplayTest, WritesAPlainLineEveryTenSecondsElsewhere) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  FakeClock fake;
  ProgressDisplay display(fds[1], std::nullopt, kNames, fake.clock());
  ASSERT_EQ(display.mode(), ProgressDisplay::Mode::kPlain);
  // The steps add up: lines are due at 10, 20 and 40 seconds, and 15 is too soon after the first.
  // At 40 seconds the rate is exactly 0.25, which printf rounds to the even digit, 0.2.
  const struct {
    std::chrono::milliseconds step;
    std::string want;
  } steps[] = {
      {0ms, ""},
      {9900ms, ""},
      {100ms, "progress: 10 keys, 5 rewritten, 4 unchanged, 1 failed, 1.0 keys/s\n"},
      {5s, ""},
      {5s, "progress: 10 keys, 5 rewritten, 4 unchanged, 1 failed, 0.5 keys/s\n"},
      {20s, "progress: 10 keys, 5 rewritten, 4 unchanged, 1 failed, 0.2 keys/s\n"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.want);
    fake.now += s.step;
    display.Update(Counts(5, 4, 1));
    EXPECT_EQ(ReadAvailable(fds[0]), s.want);
  }
  // Plain lines stay, so ending the display adds nothing.
  display.Finish();
  EXPECT_EQ(ReadAvailable(fds[0]), "");
  close(fds[0]);
  close(fds[1]);
}

TEST(ProgressDisplayTest, TextShowsTotalRateAndTimeLeftWhenKnown) {
  FakeClock fake;
  Tally dry;
  dry.SetHandled(3);
  // This count is said only when it is not zero, so it shows in this tally's text and in no other
  // case's.
  dry.Set("would_rewrite", 2);
  dry.Set("unchanged", 1);
  // Covers each part that can drop out: no total, a total of 0 without a percentage, no elapsed
  // time without a time left. The long times are 99000 keys at 100 a second, 990 seconds or 16:30,
  // and 999900 at 10 a second, 99990 seconds or 27:46:30.
  const struct {
    std::optional<uint64_t> total;
    Tally counts;
    std::chrono::milliseconds elapsed;
    std::string want;
  } cases[] = {
      {std::nullopt, Counts(0, 1, 0), 0ms, "1 key, 0 rewritten, 1 unchanged, 0 failed, 0.0 keys/s"},
      {0, Tally{}, 1s, "0/0 keys, 0 rewritten, 0 unchanged, 0 failed, 0.0 keys/s"},
      {100, Tally{}, 0ms, "0/100 keys (0.0%), 0 rewritten, 0 unchanged, 0 failed, 0.0 keys/s"},
      {100000, Counts(1000, 0, 0), 10s,
       "1000/100000 keys (1.0%), 1000 rewritten, 0 unchanged, 0 failed, 100.0 keys/s, 16:30 left"},
      {1000000, Counts(100, 0, 0), 10s,
       "100/1000000 keys (0.0%), 100 rewritten, 0 unchanged, 0 failed, 10.0 keys/s, 27:46:30 "
       "left"},
      // More keys than counted (the file grew): never a negative time.
      {5, Counts(6, 0, 0), 1s,
       "6/5 keys (100.0%), 6 rewritten, 0 unchanged, 0 failed, 6.0 keys/s, 0:00 left"},
      {std::nullopt, dry, 1s,
       "3 keys, 0 rewritten, 2 would be rewritten, 1 unchanged, 0 failed, 3.0 keys/s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    // Text writes nothing, so no real descriptor is needed; giving the mode avoids asking isatty
    // about -1.
    ProgressDisplay display(-1, ProgressDisplay::Mode::kPlain, c.total, kNames, fake.clock());
    EXPECT_EQ(display.Text(c.counts, c.elapsed), c.want);
  }
}

TEST(ProgressDisplayTest, NoteEndsTheLineOnlyWhileItSaysSomething) {
  FakeClock fake;
  ProgressDisplay display(-1, ProgressDisplay::Mode::kPlain, 100, kNames, fake.clock());
  std::string note;
  // Captured by reference: the note is asked for anew at each text, so the assignment below shows
  // in the next one.
  display.SetNote([&] { return note; });
  EXPECT_EQ(display.Text(Counts(10, 0, 0), 1s),
            "10/100 keys (10.0%), 10 rewritten, 0 unchanged, 0 failed, 10.0 keys/s, 0:09 left");
  note = "paced at 30 requests/s";
  EXPECT_EQ(display.Text(Counts(10, 0, 0), 1s),
            "10/100 keys (10.0%), 10 rewritten, 0 unchanged, 0 failed, 10.0 keys/s, 0:09 left, "
            "paced at 30 requests/s");
}

class CountLinesTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& contents) {
    const std::string path = (dir_ / "keys.txt").string();
    // The stream is a temporary, closed at the end of this statement, so the contents are in the
    // file before the path is returned. Each call replaces the previous contents.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
    return path;
  }
  testing_support::TempDir temp_{"unhost-count"};
  // Initialized from temp_, which must stay declared before it.
  const std::filesystem::path dir_ = temp_.path();
};

TEST_F(CountLinesTest, CountsKeysAsTheKeysReaderSplitsThem) {
  // A lone LF is one empty key, and a CR by itself splits nothing. The two long cases exceed the
  // 65536-byte read buffer, so the count and the last byte must carry over from one read to the
  // next.
  const struct {
    std::string contents;
    uint64_t keys;
  } cases[] = {
      {"", 0},
      {"a", 1},
      {"a\n", 1},
      {"\n", 1},
      {"a\n\n", 2},
      {"a\nb", 2},
      {"a\r\nb\r\n", 2},
      {"a\rb\r", 1},
      {std::string(200000, '\n'), 200000},
      {std::string(100000, 'x') + "\n" + std::string(100000, 'y'), 2},
  };
  for (const auto& c : cases) {
    // Shortened so that a failure does not print 200000 bytes.
    SCOPED_TRACE(c.contents.substr(0, 10));
    EXPECT_EQ(CountLines(Write(c.contents)), c.keys);
  }
}

TEST_F(CountLinesTest, IsUnknownForWhatIsNotARegularFile) {
  const std::string fifo = (dir_ / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(CountLines(fifo), std::nullopt);  // and returns without waiting for a writer
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The path names the pipe's read end, so it exists and can be looked up, yet is no regular file.
  EXPECT_EQ(CountLines("/dev/fd/" + std::to_string(fds[0])), std::nullopt);
  close(fds[0]);
  close(fds[1]);
  // A directory, a missing path and a device give the same answer as the pipes: unknown, not 0.
  EXPECT_EQ(CountLines(dir_.string()), std::nullopt);
  EXPECT_EQ(CountLines((dir_ / "missing").string()), std::nullopt);
  EXPECT_EQ(CountLines("/dev/null"), std::nullopt);
}

}  // namespace
}  // namespace batch
