// --list-keys through the built program against a listing host on loopback
// that answers pages by the marker asked for: markers that come round, keys
// that are not UTF-8, pages that fail, and a listing killed half-way.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "testing/child_process.h"
#include "testing/program_test.h"

namespace {

namespace fs = std::filesystem;
using testing_support::MakeReply;
using testing_support::ReadFile;
using testing_support::RecordedRequest;
using testing_support::Reply;

// A page's answer: `items` are the JSON literals of the keys, as sent.
Reply Page(const std::string& marker, const std::vector<std::string>& items) {
  std::string body = "{\"marker\":\"" + marker + "\",\"items\":[";
  for (const std::string& key : items) {
    if (!body.ends_with('[')) body += ',';
    body += "{\"key\":\"" + key + "\",\"fsize\":1}";
  }
  return MakeReply(200, "OK", {{"Content-Type", "application/json"}}, body + "]}");
}

// The listing host: answers each request with the page of the marker it asks
// for ("" for the first), 612 for one it does not hold. While held, each
// answer waits until released.
class ListingHost {
 public:
  explicit ListingHost(std::map<std::string, Reply> pages)
      : pages_(std::move(pages)), server_([this](const RecordedRequest& r) { return Answer(r); }) {}
  // The server's threads end only once no answer waits.
  ~ListingHost() { Release(); }

  const testing_support::LoopbackServer& server() const { return server_; }
  // The markers asked for, in order.
  std::vector<std::string> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }
  void Hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void Release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }
  // Waits until a request waits for its answer.
  bool WaitUntilOneIsHeld() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return waiting_ > 0; });
  }

 private:
  Reply Answer(const RecordedRequest& request) {
    const size_t at = request.target.find("&marker=");
    const std::string marker = at == std::string::npos ? "" : request.target.substr(at + 8);
    std::unique_lock lock(mutex_);
    asked_.push_back(marker);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !held_; });
    --waiting_;
    auto page = pages_.find(marker);
    if (page == pages_.end()) return MakeReply(612, "", {}, R"({"error":"no such page"})");
    return page->second;
  }

  const std::map<std::string, Reply> pages_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  int waiting_ = 0;
  std::vector<std::string> asked_;
  testing_support::LoopbackServer server_;
};

class KeyListing : public testing_support::ProgramTest {
 protected:
  KeyListing() : ProgramTest("unhost-key-listing") {}

  std::string Config(const ListingHost& host) const {
    return temp_.Write("config.json",
                       testing_support::ConfigJson({{"domain", "127.0.0.1:1"},
                                                    {"access_key", "ak"},
                                                    {"secret_key", "sk"},
                                                    {"bucket", "videos"},
                                                    {"keys_file_loc", temp_.Path("keys.txt")},
                                                    {"listing_host", host.server().origin()}}));
  }
  // What the folder holds besides the configuration.
  std::vector<std::string> Left() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      if (name != "config.json") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  const std::string file_ = temp_.Path("listed.txt");
  const std::string temporary_ = file_ + ".listing-tmp";
};

// However long the round, a marker that an earlier page gave ends the
// listing, naming both pages; nothing is written.
TEST_F(KeyListing, AMarkerMetBeforeEndsTheListing) {
  static const struct {
    const char* name;
    std::map<std::string, Reply> pages;
    std::vector<std::string> asked;
    const char* out;
  } kCases[] = {
      {"a round of two",
       {{"", Page("m1", {"a.m3u8"})},
        {"m1", Page("m1b", {"b.m3u8"})},
        {"m1b", Page("m1", {"c.m3u8"})}},
       {"", "m1", "m1b"},
       "listing page 3 repeats the marker \"m1\" of page 1; the listing would never end\n"},
      {"the marker it was given",
       {{"", Page("m1", {"a.m3u8"})}, {"m1", Page("m1", {"b.m3u8"})}},
       {"", "m1"},
       "listing page 2 repeats the marker \"m1\" of page 1; the listing would never end\n"},
      {"a longer round",
       {{"", Page("m1", {})},
        {"m1", Page("m2", {})},
        {"m2", Page("m3", {})},
        {"m3", Page("m2", {"d.m3u8"})}},
       {"", "m1", "m2", "m3"},
       "listing page 4 repeats the marker \"m2\" of page 2; the listing would never end\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ListingHost host(c.pages);
    auto run = Run({"--list-keys", file_, Config(host)});
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(host.asked(), c.asked);
    EXPECT_EQ(Left(), std::vector<std::string>{}) << "neither the file nor its temporary";
  }
}

// A listing is in byte order: a page whose keys do not come after the last
// key of the page before ends the listing, naming both pages, whatever its
// marker (a service that gives the same page for ever with a new marker each
// time, markers of 32 KiB among them); nothing is written.
TEST_F(KeyListing, APageThatGoesBackEndsTheListing) {
  const std::string long_marker(32 << 10, 'm');
  static const struct {
    const char* name;
    std::map<std::string, Reply> pages;
    std::vector<std::string> asked;
    const char* out;
  } kCases[] = {
      {"the same page again with a new marker",
       {{"", Page("m1", {"a.m3u8", "b.m3u8"})}, {"m1", Page("m2", {"a.m3u8", "b.m3u8"})}},
       {"", "m1"},
       "listing page 2 goes back to \"a.m3u8\", which does not come after \"b.m3u8\", the "
       "last key of page 1; a listing goes in byte order\n"},
      {"the last key again",
       {{"", Page("m1", {"a.m3u8"})}, {"m1", Page("m2", {"a.m3u8"})}},
       {"", "m1"},
       "listing page 2 goes back to \"a.m3u8\", which does not come after \"a.m3u8\", the "
       "last key of page 1; a listing goes in byte order\n"},
      {"past an empty page, one key out of order",
       {{"", Page("m1", {"b.m3u8"})},
        {"m1", Page("m2", {})},
        {"m2", Page("m3", {"c.m3u8", "a\u00e9.m3u8"})}},
       {"", "m1", "m2"},
       "listing page 3 goes back to \"a\u00e9.m3u8\", which does not come after \"b.m3u8\", the "
       "last key of page 1; a listing goes in byte order\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ListingHost host(c.pages);
    auto run = Run({"--list-keys", file_, Config(host)});
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(host.asked(), c.asked);
    EXPECT_EQ(Left(), std::vector<std::string>{}) << "neither the file nor its temporary";
  }
  // Byte order: a key of bytes above 0x7f comes after every ASCII one, and
  // long markers are no trouble.
  ListingHost host({{"", Page(long_marker, {"z.m3u8"})}, {long_marker, Page("", {"\u00e9.m3u8"})}});
  auto run = Run({"--list-keys", file_, Config(host)});
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.exit_code, 0);
}

// A key whose bytes are not UTF-8 (sent as bytes, or as an unpaired
// surrogate) is named and left out, as one that holds a line feed is: the
// file holds only keys the bucket holds, and the run ends with status 2.
TEST_F(KeyListing, AKeyThatIsNotUtf8IsNamedAndLeftOut) {
  ListingHost host(
      {{"", Page("m1", {"a.m3u8", "bad\xFF.m3u8", "cut\xE2\x82.m3u8", "line\\nfeed.m3u8"})},
       {"m1", Page("", {"lone\\udc80.m3u8", "\xC3\xA9t\xC3\xA9.m3u8", "\xEF\xBF\xBD.m3u8"})}});
  auto run = Run({"--list-keys", file_, "--summary", Config(host)});
  EXPECT_TRUE(run.out.starts_with(
      "\"bad\\xff.m3u8\": is not valid UTF-8, so it is not a key as the bucket holds it; left "
      "out\n"
      "\"cut\\xe2\\x82.m3u8\": is not valid UTF-8, so it is not a key as the bucket holds it; "
      "left out\n"
      "\"line\\nfeed.m3u8\": holds a line feed, so it cannot be a line of a keys file; left out\n"
      "\"lone\\xed\\xb2\\x80.m3u8\": is not valid UTF-8, so it is not a key as the bucket holds "
      "it; left out\n"
      "summary: 2 pages, 7 keys listed, 3 kept, 4 left out, "))
      << run.out;
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(ReadFile(file_), "a.m3u8\n\xC3\xA9t\xC3\xA9.m3u8\n\xEF\xBF\xBD.m3u8\n")
      << "a key that holds U+FFFD itself is the bucket's";
}

// A page that cannot be had ends the listing with its number and cause.
TEST_F(KeyListing, AFailedPageIsNamed) {
  static const struct {
    const char* name;
    Reply second;
    const char* out;
  } kCases[] = {
      {"a refusal",
       MakeReply(631, "", {{"Content-Type", "application/json"}}, R"({"error":"no such bucket"})"),
       "listing page 2 failed: no such bucket\n"},
      {"an answer that is no page", MakeReply(200, "OK", {}, "OK"),
       "listing page 2 failed: unexpected listing answer: invalid character 'O' looking for "
       "beginning of value\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ListingHost host({{"", Page("m1", {"a.m3u8"})}, {"m1", c.second}});
    auto run = Run({"--list-keys", file_, "--retries", "0", Config(host)});
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(Left(), std::vector<std::string>{});
  }
}

// A listing killed half-way leaves its temporary: a listing into the same
// file while the first still runs leaves it alone; once the first is gone
// the next one removes it, says so, and writes the file whole.
TEST_F(KeyListing, AKilledListingsLeftoverIsRemovedByTheNext) {
  ListingHost host({{"", Page("m1", {"a.m3u8", "b.m3u8"})}, {"m1", Page("", {"c.m3u8"})}});
  const std::string config = Config(host);
  host.Hold();
  const std::string out_path = temp_.Path("killed.out");
  const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(out, 0);
  auto started = testing_support::StartChild(
      {UNHOST_BINARY, {"--list-keys", file_, config}, {}, "", {0, out, 2}});
  close(out);
  ASSERT_TRUE(started) << started.error().text;
  const pid_t pid = *started;
  // Its first page asked for, so its temporary is made and held.
  ASSERT_TRUE(host.WaitUntilOneIsHeld());
  ASSERT_TRUE(fs::exists(temporary_));

  auto beside = Run({"--list-keys", file_, config});
  EXPECT_EQ(beside.out, "another listing is writing \"" + temporary_ +
                            "\"; wait for it to end or name another file\n");
  EXPECT_EQ(beside.exit_code, 255);
  EXPECT_EQ(host.asked().size(), 1u) << "the refused listing asked for nothing";

  ASSERT_EQ(kill(pid, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  host.Release();
  EXPECT_EQ(Left(), (std::vector<std::string>{"killed.out", "listed.txt.listing-tmp"}));

  auto next = Run({"--list-keys", file_, config});
  EXPECT_EQ(next.out, "removed \"" + temporary_ + "\", left by a listing that did not finish\n");
  EXPECT_EQ(next.exit_code, 0);
  EXPECT_EQ(ReadFile(file_), "a.m3u8\nb.m3u8\nc.m3u8\n");
  EXPECT_EQ(Left(), (std::vector<std::string>{"killed.out", "listed.txt"}));
}

}  // namespace
