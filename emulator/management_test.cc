// The management calls beyond the backup copy, on the wire: buckets that do
// not exist, stat, the overwriting copy and the paged listing.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "emulator/emulator.h"
#include "platform/json_reader.h"
#include "platform/url.h"
#include "storage/content_hash.h"
#include "testing/emulator_fixture.h"

namespace emulator {
namespace {

namespace fs = std::filesystem;
constexpr char kNoSuchBucket[] = R"({"error":"no such bucket"})";
constexpr char kNoSuchFile[] = R"({"error":"no such file or directory"})";

// The facts as a stat or a listing reports them. A stat answer begins with `fsize` and names no
// key, so `key` is compared for listing items alone.
struct Facts {
  std::string key;
  uint64_t fsize = 0;
  std::string hash;
  std::string mime_type;
  uint64_t put_time = 0;
};

// Reads one object of facts (a stat answer, a listing item) with the
// project's JSON reader; its whole text must be the one value.
std::optional<Facts> ReadFacts(std::string_view json) {
  Facts facts;
  // Ties member names to the addresses in `facts`, so that decoding writes straight into the
  // struct; `facts` has to outlive this table.
  const std::array<platform::json::Field, 5> fields = {{
      {"key", &facts.key},
      {"fsize", &facts.fsize},
      {"hash", &facts.hash},
      {"mimeType", &facts.mime_type},
      {"putTime", &facts.put_time},
  }};
  auto length = platform::json::ScanFirstValue(json);
  // The first value must span the whole text, so bytes trailing after the object make the answer
  // unreadable instead of going unnoticed.
  if (!length || *length != json.size()) return std::nullopt;
  if (!platform::json::DecodeFirstValue(json, "facts", fields)) return std::nullopt;
  return facts;
}

struct Page {
  std::optional<std::string> marker;  // nullopt when the answer has none
  std::vector<Facts> items;
};

// A listing answer: {"marker":"...","items":[{...},...]}, or without marker.
std::optional<Page> ReadPage(std::string_view body) {
  auto length = platform::json::ScanFirstValue(body);
  if (!length || *length != body.size()) return std::nullopt;
  Page page;
  std::string marker;
  const std::array<platform::json::Field, 1> fields = {{{"marker", &marker}}};
  if (!platform::json::DecodeFirstValue(body, "page", fields)) return std::nullopt;
  // The decoded string cannot tell a missing marker from an empty one, so the raw text decides.
  // The paging loop below depends on the difference: a missing marker ends it, an empty one is a
  // failure.
  if (body.find(R"("marker":)") != std::string_view::npos) page.marker = marker;
  // The marker is Base64, so this is the member, not text inside a value.
  constexpr std::string_view kItems = R"("items":[)";
  const size_t at = body.find(kItems);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = body.substr(at + kItems.size());
  // `rest` starts just behind the "[" and shrinks from the front: an item is measured, decoded,
  // cut off, and then the comma after it. An empty list starts with "]" and skips the loop.
  while (!rest.starts_with("]")) {
    auto item_length = platform::json::ScanFirstValue(rest);
    if (!item_length) return std::nullopt;
    auto item = ReadFacts(rest.substr(0, *item_length));
    if (!item) return std::nullopt;
    page.items.push_back(std::move(*item));
    rest.remove_prefix(*item_length);
    if (rest.starts_with(",")) rest.remove_prefix(1);
  }
  // The list must be the last member and the object must end with it, so a marker is accepted in
  // front of the items but not behind them.
  if (rest != "]}") return std::nullopt;
  return page;
}

std::string Stat(std::string_view bucket_key) { return "/stat/" + Entry(bucket_key); }

// A listing target with every value percent-encoded, as the tool sends it.
std::string List(std::string_view bucket, std::string_view prefix, std::string_view marker = "",
                 std::string_view limit = "1000") {
  std::string target = "/list?bucket=" + platform::PercentEncode(bucket);
  // An empty limit leaves the parameter out altogether, which is how the tests ask for the
  // default. An empty marker is left out the same way below, while the prefix is sent even when
  // empty.
  if (!limit.empty()) target += "&limit=" + platform::PercentEncode(limit);
  target += "&prefix=" + platform::PercentEncode(prefix);
  if (!marker.empty()) target += "&marker=" + platform::PercentEncode(marker);
  return target;
}

// 100 ns units since 1970, as putTime counts.
uint64_t Now100ns() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count()) /
         100;
}

TEST_F(EmulatorTest, OnlyTheBucketsItWasStartedWithExist) {
  ASSERT_TRUE(emulator_->Put("demo", "a.m3u8", "v1"));
  // An hour ahead, so that the upload below is turned away for its bucket and not for an expired
  // token.
  const int64_t deadline = static_cast<int64_t>(std::time(nullptr)) + 3600;
  const std::string copy_out = "/copy/" + Entry("demo:a.m3u8") + "/" + Entry("videos:a.m3u8");
  const std::string copy_in = "/copy/" + Entry("videos:a.m3u8") + "/" + Entry("demo:a.m3u8");
  // The requests are held as functions so that they are sent inside the loop, where SCOPED_TRACE
  // puts the name of the case on a failure.
  struct Case {
    const char* name;
    std::function<httplib::Result()> send;
  };
  const Case cases[] = {
      {"copy into a missing bucket", [&] { return Call(copy_out); }},
      {"forced copy into a missing bucket", [&] { return Call(copy_out + "/force/true"); }},
      {"copy out of a missing bucket", [&] { return Call(copy_in); }},
      {"stat", [&] { return Call(Stat("videos:a.m3u8")); }},
      {"listing", [&] { return Call(List("videos", "")); }},
      {"upload",
       [&] {
         // The policy in the token names the same missing bucket, so the token fits the upload and
         // the bucket is what remains to be refused.
         return Upload(Form({{"token", Token(Policy("videos:a.m3u8", deadline))},
                             {"key", "a.m3u8"},
                             {"file", "data", "a.m3u8"}}));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Judge(c.send(), 631), kNoSuchBucket);
  }
  // Nothing was made for it, and the buckets it has still work.
  EXPECT_FALSE(fs::exists(fs::path(root_) / "root" / "videos"));
  // The direct call is refused like the requests are, so a test cannot create a bucket by storing
  // into it.
  EXPECT_FALSE(emulator_->Put("videos", "b", "x"));
  EXPECT_EQ(emulator_->Get("demo", "a.m3u8"), "v1");
  const std::string to_backup = "/copy/" + Entry("demo:a.m3u8") + "/" + Entry("bak:a.m3u8");
  EXPECT_EQ(Judge(Call(to_backup), 200), "{}");

  // Two names for one bucket are refused before anything listens.
  Options twice = emulator_->options();
  // The options copied from the running emulator already name "demo", so giving it again among the
  // other buckets makes the clash that the error text reports.
  twice.other_buckets = {"bak", "demo"};
  auto started = Emulator::Start(twice);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().text, "emulator: bucket \"demo\" given twice");
}

TEST_F(EmulatorTest, StatAnswersTheFactsOfAnObject) {
  // The two clock readings enclose the store, so the reported put time can be checked without
  // knowing it exactly.
  const uint64_t before = Now100ns();
  ASSERT_TRUE(emulator_->Put("demo", "a.m3u8", "hello\n"));
  const uint64_t after = Now100ns();
  // The hash computed independently in UploadAcceptsATokenComputedIndependently.
  const std::string body = Judge(Call(Stat("demo:a.m3u8")), 200);
  // The comparison stops at `putTime` because its value differs from run to run. What comes before
  // it is compared as text, which also pins the order of the members; "hello\n" is 6 bytes.
  EXPECT_TRUE(body.starts_with(R"({"fsize":6,"hash":"FvVy05b66SBmKHFPss4A9y6U8iWP",)"
                               R"("mimeType":"application/vnd.apple.mpegurl","putTime":)"))
      << body;
  auto facts = ReadFacts(body);
  ASSERT_TRUE(facts) << body;
  // File times come from a coarse clock that may lag the wall clock a little.
  EXPECT_GE(facts->put_time + 10'000'000, before);
  EXPECT_LE(facts->put_time, after);

  // An upload over it changes every fact.
  const std::string bytes(5000, 'x');
  UploadObject("demo", "a.m3u8", bytes);
  auto later = ReadFacts(Judge(Call(Stat("demo:a.m3u8")), 200));
  ASSERT_TRUE(later);
  EXPECT_EQ(later->fsize, bytes.size());
  EXPECT_EQ(later->hash, storage::ContentHash(bytes));
  // Equality is accepted because two writes close together can get the same time from a coarse
  // clock.
  EXPECT_GE(later->put_time, facts->put_time);

  // An object of no bytes is still an object: it has a size of 0 and a hash of its own, written
  // out here instead of computed with ContentHash. Its `.ts` key gets the general type, unlike the
  // playlist above.
  ASSERT_TRUE(emulator_->Put("bak", "seg.ts", ""));
  auto empty = ReadFacts(Judge(Call(Stat("bak:seg.ts")), 200));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->fsize, 0u);
  EXPECT_EQ(empty->hash, "Fto5o-5ea0sNMlW_75VgGJCv2AcJ");
  EXPECT_EQ(empty->mime_type, "application/octet-stream");

  const std::string good = Stat("demo:a.m3u8");
  // A row holds a name, the target, the authorization, and the status and body to expect. The
  // signature covers the target, so the rows that test the path sign the very path they send;
  // otherwise they would stop at 401.
  const ManagementCase cases[] = {
      {"missing key", Stat("demo:b.m3u8"), QBox(Stat("demo:b.m3u8")), 612, kNoSuchFile},
      {"missing in the other bucket", Stat("bak:a.m3u8"), QBox(Stat("bak:a.m3u8")), 612,
       kNoSuchFile},
      {"unsigned", good, "", 401, R"({"error":"bad token"})"},
      {"signed with another secret", good, QBox(good, "AK", "other"), 401,
       R"({"error":"bad token"})"},
      {"entry without a colon", Stat("demo"), QBox(Stat("demo")), 400,
       R"({"error":"invalid encoded entry"})"},
      {"extra segment", good + "/x", QBox(good + "/x"), 400, R"({"error":"invalid stat path"})"},
  };
  ExpectAnswers(cases);
}

TEST_F(EmulatorTest, ForcedCopyOverwritesAndAPlainOneStillRefuses) {
  ASSERT_TRUE(emulator_->Put("demo", "a.m3u8", "rewritten"));
  ASSERT_TRUE(emulator_->Put("bak", "a.m3u8", "original"));
  // A restore: the backup over the object.
  const std::string plain = "/copy/" + Entry("bak:a.m3u8") + "/" + Entry("demo:a.m3u8");
  struct Step {
    std::string target;
    int status;
    const char* body;
    const char* after;
  };
  // The steps share one object and their order matters: both refusals must find it still
  // "rewritten", and the last step replaces it. An explicit `force/false` has to act like no force
  // at all.
  const Step steps[] = {
      {plain, 614, R"({"error":"file exists"})", "rewritten"},
      {plain + "/force/false", 614, R"({"error":"file exists"})", "rewritten"},
      {plain + "/force/true", 200, "{}", "original"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.target);
    EXPECT_EQ(Judge(Call(step.target), step.status), step.body);
    EXPECT_EQ(emulator_->Get("demo", "a.m3u8"), step.after);
  }
  // The stat must describe the copied bytes; a hash remembered from the overwritten object would
  // show here.
  auto facts = ReadFacts(Judge(Call(Stat("demo:a.m3u8")), 200));
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->hash, storage::ContentHash("original"));
  // A forced copy of a missing source changes nothing.
  const std::string missing = "/copy/" + Entry("bak:b.m3u8") + "/" + Entry("demo:a.m3u8");
  EXPECT_EQ(Judge(Call(missing + "/force/true"), 612), kNoSuchFile);
  // The destination exists and force is given, so this would catch a copy that clears the
  // destination before it has found the source.
  EXPECT_EQ(emulator_->Get("demo", "a.m3u8"), "original");
}

TEST_F(EmulatorTest, ListsEveryKeyPageByPageInByteOrder) {
  // 2,605 keys under "p/", three pages and more, with bytes that sort apart
  // from their characters: "Z" before "a", and "é" (0xC3 0xA9) after "~".
  std::vector<std::string> under;
  for (int i = 0; i < 2600; ++i) {
    char key[32];
    // 7919 and 2600 have no common factor, so the products run through 0 to 2599 once each but out
    // of order: i = 1 gives 119, i = 2 gives 238. The keys are thus stored unsorted, and a sorted
    // listing cannot come from the order of storing.
    std::snprintf(key, sizeof key, "p/%04d.m3u8", (i * 7919) % 2600);
    under.push_back(key);
  }
  for (const char* key : {"p/a b.m3u8", "p/a+b.m3u8", "p/Z", "p/~", "p/\xC3\xA9.m3u8"}) {
    under.push_back(key);
  }
  for (const std::string& key : under) ASSERT_TRUE(emulator_->Put("demo", key, "#EXTM3U\n" + key));
  // Neighbours that the prefix "p/" must leave out: "p" and "o/1" sort before its keys, "pa" and
  // "q/1" after them. They are the 4 extra keys in the count for the whole bucket further down.
  for (const char* key : {"p", "pa", "o/1", "q/1"}) ASSERT_TRUE(emulator_->Put("demo", key, key));
  // The same key as one in "demo", with other bytes, so that mixing up the buckets would show in a
  // size, a hash or a count.
  ASSERT_TRUE(emulator_->Put("bak", "p/0001.m3u8", "elsewhere"));
  std::vector<std::string> expected = under;
  std::sort(expected.begin(), expected.end());
  ASSERT_EQ(expected.back(), "p/\xC3\xA9.m3u8");
  const auto from_z = std::ranges::find(expected, "p/Z");
  ASSERT_NE(from_z, expected.end());
  // A blank (0x20) sorts before "+" (0x2B), so of the two keys that start with "p/a" the one with
  // the blank follows "p/Z".
  EXPECT_EQ(*(from_z + 1), "p/a b.m3u8");

  // Follows the markers from the first page to the one without a marker, sending the same prefix
  // and limit again each time. It returns the items joined and appends the size of each page to
  // `sizes`.
  auto list_all = [&](std::string_view prefix, std::string_view limit, std::vector<size_t>* sizes) {
    std::vector<Facts> items;
    std::string marker;
    // The cap ends the test even if the markers never run out; the largest listing here needs
    // three pages.
    for (int pages = 0; pages < 100; ++pages) {
      const std::string body = Judge(Call(List("demo", prefix, marker, limit)), 200);
      auto page = ReadPage(body);
      if (!page) {
        // ADD_FAILURE and not ASSERT, which returns without a value and so cannot be used in a
        // lambda that returns the items.
        ADD_FAILURE() << "not a listing page: " << body.substr(0, 200);
        break;
      }
      sizes->push_back(page->items.size());
      items.insert(items.end(), page->items.begin(), page->items.end());
      if (!page->marker) break;
      // List leaves out an empty marker, so following one would start again from the first page.
      EXPECT_FALSE(page->marker->empty());
      marker = *page->marker;
    }
    return items;
  };
  std::vector<size_t> sizes;
  const std::vector<Facts> items = list_all("p/", "1000", &sizes);
  EXPECT_EQ(sizes, (std::vector<size_t>{1000, 1000, 605}));
  std::vector<std::string> keys;
  for (const Facts& item : items) keys.push_back(item.key);
  EXPECT_EQ(keys, expected);
  for (const Facts& item : items) {
    // The stored bytes were made from the key, so they can be rebuilt here to check the size and
    // hash of each item against its own key.
    const std::string bytes = "#EXTM3U\n" + item.key;
    ASSERT_EQ(item.fsize, bytes.size()) << item.key;
    ASSERT_EQ(item.hash, storage::ContentHash(bytes)) << item.key;
    ASSERT_EQ(item.mime_type, item.key.ends_with(".m3u8") ? "application/vnd.apple.mpegurl"
                                                          : "application/octet-stream");
  }
  // The facts of an item are those of a stat.
  auto stat = ReadFacts(Judge(Call(Stat("demo:" + items[5].key)), 200));
  ASSERT_TRUE(stat);
  EXPECT_EQ(stat->put_time, items[5].put_time);
  EXPECT_EQ(stat->hash, items[5].hash);

  // A small limit pages the same keys; a missing, zero or larger limit is 1000.
  sizes.clear();
  std::vector<std::string> small;
  for (const Facts& item : list_all("p/0", "700", &sizes)) small.push_back(item.key);
  // "p/0" matches p/0000 to p/0999, which is 1,000 keys: a full page of 700 and the remaining 300.
  // They are also the first 1,000 of `expected`, because digits sort before letters.
  EXPECT_EQ(sizes, (std::vector<size_t>{700, 300}));
  EXPECT_TRUE(std::ranges::equal(small, std::vector(expected.begin(), expected.begin() + 1000)));
  // The empty string makes List omit the limit. The last value does not fit in 64 bits, yet has to
  // count as a limit that is too large and not as an invalid one.
  for (const char* limit : {"", "0", "5000", "99999999999999999999999"}) {
    SCOPED_TRACE(limit);
    auto page = ReadPage(Judge(Call(List("demo", "", "", limit)), 200));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->items.size(), 1000u);
    EXPECT_TRUE(page->marker);
  }
  // Every key of the bucket, with no prefix; a page that ends the listing
  // exactly at its limit says so.
  sizes.clear();
  EXPECT_EQ(list_all("", "1000", &sizes).size(), under.size() + 4);
  sizes.clear();
  EXPECT_EQ(list_all("p/0", "1000", &sizes).size(), 1000u);
  // With exactly 1,000 matches at a limit of 1,000 the first page must carry no marker; otherwise
  // a second, empty page would show up as a 0 in `sizes`.
  EXPECT_EQ(sizes, (std::vector<size_t>{1000}));

  // Prefixes are decoded as a query is: "+" and "%20" are blanks, "%2B" a plus.
  struct Prefix {
    std::string query_value;
    std::vector<std::string> keys;
  };
  // These values are put into the target as they stand, since List would encode their percent
  // signs again. "%C3" is just the first byte of "é", so a prefix is matched by bytes and may end
  // inside a character. A prefix without matches gives an empty page, not an error.
  const Prefix prefixes[] = {
      {"p%2Fa+b", {"p/a b.m3u8"}},
      {"p/a%20b", {"p/a b.m3u8"}},
      {"p%2Fa%2Bb", {"p/a+b.m3u8"}},
      {"p%2F%C3", {"p/\xC3\xA9.m3u8"}},
      {"o", {"o/1"}},
      {"nothing", {}},
  };
  for (const Prefix& p : prefixes) {
    SCOPED_TRACE(p.query_value);
    const std::string target = "/list?bucket=demo&prefix=" + p.query_value;
    auto page = ReadPage(Judge(Call(target), 200));
    ASSERT_TRUE(page);
    std::vector<std::string> got;
    for (const Facts& item : page->items) got.push_back(item.key);
    EXPECT_EQ(got, p.keys);
    EXPECT_FALSE(page->marker);
  }
  // Each bucket lists its own keys.
  auto backup = ReadPage(Judge(Call(List("bak", "")), 200));
  ASSERT_TRUE(backup);
  ASSERT_EQ(backup->items.size(), 1u);
  EXPECT_EQ(backup->items[0].key, "p/0001.m3u8");
  // The limit equals the number of keys in "bak", so the answer must open with `items` and no
  // marker before it.
  EXPECT_EQ(Judge(Call("/list?bucket=bak&limit=1"), 200).find(R"({"items":[{"key":)"), 0u);
}

TEST_F(EmulatorTest, ListingRefusals) {
  ASSERT_TRUE(emulator_->Put("demo", "a", "1"));
  const std::string good = List("demo", "");
  // The signature covers the query as well as the path, so signing "/list" alone or another prefix
  // fails. The malformed requests are signed exactly as sent, broken escape included, and so get
  // past the signature to the check they are meant for. An encoded entry decodes well but is still
  // no marker.
  const ManagementCase cases[] = {
      {"unsigned", good, "", 401, R"({"error":"bad token"})"},
      {"signed without its query", good, QBox("/list"), 401, R"({"error":"bad token"})"},
      {"signed over another query", good, QBox(List("demo", "x")), 401, R"({"error":"bad token"})"},
      {"no bucket", "/list?limit=10", QBox("/list?limit=10"), 400,
       R"({"error":"bucket is not specified"})"},
      {"missing bucket", List("videos", ""), QBox(List("videos", "")), 631, kNoSuchBucket},
      {"marker not Base64", List("demo", "", "abc"), QBox(List("demo", "", "abc")), 400,
       R"({"error":"invalid marker"})"},
      {"marker of another kind", List("demo", "", Entry("demo:a")),
       QBox(List("demo", "", Entry("demo:a"))), 400, R"({"error":"invalid marker"})"},
      {"limit not a number", List("demo", "", "", "-1"), QBox(List("demo", "", "", "-1")), 400,
       R"({"error":"invalid limit"})"},
      {"broken escape", "/list?bucket=demo&prefix=%zz", QBox("/list?bucket=demo&prefix=%zz"), 400,
       R"({"error":"invalid URL escape"})"},
  };
  ExpectAnswers(cases);
}

TEST_F(EmulatorTest, TheListingIsAnEndpointOfItsOwnForCountsAndFaults) {
  Restart([](Options& options) {
    // The number says how often a rule strikes. Of five listings, 2 and 4 answer 503, 3 is
    // dropped, and 1 and 5 go through; a management request fails each time.
    options.fail = {{EndpointKind::kListing, 2, 503}, {EndpointKind::kManagement, 1, 599}};
    options.drop = {{EndpointKind::kListing, 3}};
  });
  ASSERT_TRUE(emulator_->Put("demo", "a", "0123456789"));
  const char* const kInjected = R"({"error":"injected fault"})";
  const std::string list = List("demo", "");
  const std::string whole = R"({"items":[{"key":"a","fsize":10,)";
  EXPECT_EQ(Judge(Call(list), 200).find(whole), 0u);
  EXPECT_EQ(Judge(Call(list), 503), kInjected);
  // The third is cut: its answer breaks off after the work.
  EXPECT_FALSE(Call(list));
  // The fourth request fails as the second did, so the dropped one took a number too.
  EXPECT_EQ(Judge(Call(list), 503), kInjected);
  EXPECT_EQ(Judge(Call(list), 200).find(whole), 0u);
  // Management requests have their own numbers and rules.
  EXPECT_EQ(Judge(Call(Stat("demo:a")), 599), kInjected);

  const Stats stats = emulator_->stats();
  // Failed and dropped requests are counted: five listings were sent and only two were answered in
  // full. The one stat counts as management, and the listings do not.
  EXPECT_EQ(stats.listing.requests, 5u);
  EXPECT_EQ(stats.management.requests, 1u);
  auto result = Client(emulator_->management_port())->Get("/_stats");
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->body.ends_with(R"(,"listing":{"requests":5}})")) << result->body;
}

TEST_F(EmulatorTest, UploadAnswersTheContentHashOfTheStoredBytes) {
  const size_t kBlock = storage::kContentHashBlock;
  // The sizes lie around the block size of the hash: nothing, less than a block, exactly one, and
  // one byte into a second. The names serve as keys too, so keys with blanks go through the form
  // and the encoded entry.
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"short", "#EXTM3U\n/seg/1.ts\n"},
      {"4 MiB", std::string(kBlock, 'a')},
      {"4 MiB and a byte", std::string(kBlock, 'a') + "b"},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    const std::string answer = UploadObject("demo", name, bytes);
    const std::optional<std::string> stored = emulator_->Get("demo", name);
    ASSERT_EQ(stored, bytes);
    // Hashed from what was read back, so the answer is held against the stored bytes and not
    // merely against those sent.
    const std::string hash = storage::ContentHash(*stored);
    EXPECT_EQ(answer, R"({"hash":")" + hash + R"(","key":")" + name + R"("})");
    auto facts = ReadFacts(Judge(Call(Stat(std::string("demo:") + name)), 200));
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->hash, hash);
    EXPECT_EQ(facts->fsize, bytes.size());
  }
}

}  // namespace
}  // namespace emulator
