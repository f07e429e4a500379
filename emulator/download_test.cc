// The download domain's two ways of making a tool's life hard, on the wire: a
// stale cached copy, and a private bucket that serves only signed addresses.
#include <gtest/gtest.h>
#include <httplib.h>

#include <ctime>
#include <string>

#include "emulator/emulator.h"
#include "platform/crypto.h"
#include "storage/content_hash.h"
#include "testing/emulator_fixture.h"

namespace emulator {
namespace {

TEST_F(EmulatorTest, AStaleKeyDownloadsWhatItHeldBeforeItsLastOverwrite) {
  Restart([](Options& options) { options.stale_keys = {"s.m3u8", "fresh.m3u8"}; });
  auto download = [&](const char* key) -> std::string {
    auto result = Client(emulator_->download_port())->Get((std::string("/") + key).c_str());
    if (!result) return "no answer";
    return std::to_string(result->status) + " " + result->body;
  };
  ASSERT_TRUE(emulator_->Put("bak", "s.m3u8", "v4"));
  ASSERT_TRUE(emulator_->Put("demo", "s.m3u8", "v1"));
  ASSERT_TRUE(emulator_->Put("demo", "n.m3u8", "n1"));
  EXPECT_EQ(download("s.m3u8"), "200 v1") << "nothing overwritten yet";

  // Every way of writing over it: an upload, a direct write, a forced copy.
  UploadObject("demo", "s.m3u8", "v2");
  EXPECT_EQ(download("s.m3u8"), "200 v1");
  EXPECT_EQ(emulator_->Get("demo", "s.m3u8"), "v2");
  const std::string stat = "/stat/" + Entry("demo:s.m3u8");
  EXPECT_EQ(Judge(Call(stat), 200).find(R"({"fsize":2,"hash":")" + storage::ContentHash("v2")), 0u);
  ASSERT_TRUE(emulator_->Put("demo", "s.m3u8", "v3"));
  EXPECT_EQ(download("s.m3u8"), "200 v2");
  const std::string copy = "/copy/" + Entry("bak:s.m3u8") + "/" + Entry("demo:s.m3u8");
  EXPECT_EQ(Judge(Call(copy), 614), R"({"error":"file exists"})");
  EXPECT_EQ(download("s.m3u8"), "200 v2") << "a refused copy writes nothing";
  EXPECT_EQ(Judge(Call(copy + "/force/true"), 200), "{}");
  EXPECT_EQ(download("s.m3u8"), "200 v3");
  EXPECT_EQ(emulator_->Get("demo", "s.m3u8"), "v4");

  // A stale key written where there was nothing serves what it holds; other
  // keys always do.
  const std::string create = "/copy/" + Entry("bak:s.m3u8") + "/" + Entry("demo:fresh.m3u8");
  EXPECT_EQ(Judge(Call(create), 200), "{}");
  EXPECT_EQ(download("fresh.m3u8"), "200 v4");
  UploadObject("demo", "n.m3u8", "n2");
  EXPECT_EQ(download("n.m3u8"), "200 n2");
}

// A stale copy given at the start is served before any overwrite, even where
// the bucket holds nothing, and gives way to the bytes before the next one.
TEST_F(EmulatorTest, AStaleCopyGivenAtTheStartIsServedUntilTheNextOverwrite) {
  Restart([](Options& options) {
    options.stale_copies = {{"s.m3u8", "cached"}, {"gone.m3u8", "cached too"}};
  });
  auto download = [&](const char* key) -> std::string {
    auto result = Client(emulator_->download_port())->Get((std::string("/") + key).c_str());
    if (!result) return "no answer";
    return std::to_string(result->status) + " " + result->body;
  };
  EXPECT_EQ(download("gone.m3u8"), "200 cached too");
  ASSERT_TRUE(emulator_->Put("demo", "s.m3u8", "v1"));
  EXPECT_EQ(download("s.m3u8"), "200 cached") << "nothing stood there before v1";
  UploadObject("demo", "s.m3u8", "v2");
  EXPECT_EQ(download("s.m3u8"), "200 v1");
  EXPECT_EQ(emulator_->Get("demo", "s.m3u8"), "v2");
}

// A third party's update mid-run (a packager writing a new playlist): POST
// /_put stores its body byte for byte, counts as an overwrite for a stale key,
// and is neither counted nor faulted, so a test's figures stay the tool's.
TEST_F(EmulatorTest, APutFromOutsideStoresTheBodyAsAnOverwrite) {
  Restart([](Options& options) {
    options.stale_keys = {"s.m3u8"};
    options.fail = {FailRule{EndpointKind::kManagement, 1, 503}};
  });
  auto put = [&](const std::string& entry, const std::string& body) {
    return Client(emulator_->management_port())
        ->Post(("/_put/" + entry).c_str(), body, "application/octet-stream");
  };
  const std::string bytes("#EXTM3U\r\n\0seg.ts\n", 17);
  ASSERT_TRUE(emulator_->Put("demo", "s.m3u8", "v1"));
  EXPECT_EQ(Judge(put(Entry("demo:s.m3u8"), bytes), 200),
            R"({"hash":")" + storage::ContentHash(bytes) + R"(","key":"s.m3u8"})");
  EXPECT_EQ(emulator_->Get("demo", "s.m3u8"), bytes);
  auto download = Client(emulator_->download_port())->Get("/s.m3u8");
  ASSERT_TRUE(download);
  EXPECT_EQ(download->body, "v1") << "the stale copy is what the put replaced";
  EXPECT_EQ(Judge(put(Entry("bak:new key"), ""), 200),
            R"({"hash":")" + storage::ContentHash("") + R"(","key":"new key"})");
  EXPECT_EQ(emulator_->Get("bak", "new key"), "");

  EXPECT_EQ(Judge(put(Entry("nowhere:k"), "x"), 631), R"({"error":"no such bucket"})");
  EXPECT_EQ(Judge(put("not-base64!", "x"), 400), R"({"error":"invalid encoded entry"})");
  EXPECT_EQ(Judge(put(platform::Base64UrlEncode("no colon"), "x"), 400),
            R"({"error":"invalid encoded entry"})");
  EXPECT_EQ(emulator_->stats().management.requests, 0u);
  EXPECT_EQ(Judge(Call("/stat/" + Entry("demo:s.m3u8")), 503), R"({"error":"injected fault"})")
      << "the service's own calls are still faulted";
}

// A signed download address, computed here from the rule and not by the
// tool's code: the address up to its deadline, signed, with the token last.
std::string SignedTarget(std::string_view origin, std::string_view target, int64_t deadline,
                         std::string_view access_key = "AK", std::string_view secret_key = "SK") {
  std::string address = std::string(origin) + std::string(target);
  address += target.find('?') == std::string_view::npos ? "?e=" : "&e=";
  address += std::to_string(deadline);
  const std::string signature = platform::Base64UrlEncode(platform::HmacSha1(secret_key, address));
  return address.substr(origin.size()) + "&token=" + std::string(access_key) + ":" + signature;
}

TEST_F(EmulatorTest, APrivateDomainServesOnlySignedAddresses) {
  Restart([](Options& options) { options.private_download = true; });
  ASSERT_TRUE(emulator_->Put("demo", "a.m3u8", "#EXTM3U\n"));
  ASSERT_TRUE(emulator_->Put("demo", "a b.m3u8", "blank"));
  const std::string origin = "http://" + emulator_->DownloadDomain();
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  const int64_t later = now + 3600;
  const std::string good = SignedTarget(origin, "/a.m3u8", later);
  std::string altered = good;
  altered[altered.size() - 3] = altered[altered.size() - 3] == 'A' ? 'B' : 'A';
  std::string extended = good;
  extended.replace(extended.find(std::to_string(later)), std::to_string(later).size(),
                   std::to_string(later + 86400));
  struct Case {
    const char* name;
    std::string target;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"signed", good, 200, "#EXTM3U\n"},
      {"signed over an escaped key", SignedTarget(origin, "/a%20b.m3u8", later), 200, "blank"},
      {"signed with a query of its own", SignedTarget(origin, "/a.m3u8?v=2", later), 200,
       "#EXTM3U\n"},
      {"signed, for a missing key", SignedTarget(origin, "/b.m3u8", later), 404,
       R"({"error":"no such file or directory"})"},
      {"altered signature", altered, 401, R"({"error":"bad token"})"},
      {"deadline moved after signing", extended, 401, R"({"error":"bad token"})"},
      {"another key's signature", SignedTarget(origin, "/b.m3u8", later).replace(0, 7, "/a.m3u8"),
       401, R"({"error":"bad token"})"},
      {"another secret key", SignedTarget(origin, "/a.m3u8", later, "AK", "other"), 401,
       R"({"error":"bad token"})"},
      {"another access key", SignedTarget(origin, "/a.m3u8", later, "AK2"), 401,
       R"({"error":"bad token"})"},
      {"signed for another host", SignedTarget("http://localhost:1", "/a.m3u8", later), 401,
       R"({"error":"bad token"})"},
      {"signed over https",
       SignedTarget("https://" + emulator_->DownloadDomain(), "/a.m3u8", later), 401,
       R"({"error":"bad token"})"},
      {"expired", SignedTarget(origin, "/a.m3u8", now - 60), 401, R"({"error":"token expired"})"},
      {"token not last", good + "&x=1", 401, R"({"error":"token is not the last parameter"})"},
      {"no token", "/a.m3u8", 401, R"({"error":"token not specified"})"},
      {"a deadline and no token", "/a.m3u8?e=" + std::to_string(later), 401,
       R"({"error":"token not specified"})"},
      {"a token and no deadline", "/a.m3u8?token=AK:x", 401,
       R"({"error":"no deadline e= before the token"})"},
      {"a deadline that is not a number", "/a.m3u8?e=soon&token=AK:x", 401,
       R"({"error":"deadline e= is not a number of seconds"})"},
  };
  auto client = Client(emulator_->download_port());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = client->Get(c.target.c_str());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, c.status);
    EXPECT_EQ(result->body, c.body);
    if (c.status != 200) {
      EXPECT_EQ(result->get_header_value("Content-Type"), "application/json");
    }
  }

  // The signed text is taken from the Host the request names.
  auto renamed = client->Get(SignedTarget("http://cdn.example", "/a.m3u8", later).c_str(),
                             {{"Host", "cdn.example"}});
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->status, 200);
}

}  // namespace
}  // namespace emulator
