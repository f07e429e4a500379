#include "playlist/absolute_addresses.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace playlist {
namespace {

std::vector<std::string> Addresses(std::string_view body) {
  std::vector<std::string> found;
  VisitAbsoluteAddresses(body, [&](std::string_view address) { found.emplace_back(address); });
  return found;
}

TEST(VisitAbsoluteAddressesTest, FindsAddressLinesAndUriValuesOfTagLines) {
  using Found = std::vector<std::string>;
  const struct {
    std::string_view name;
    std::string_view body;
    Found want;
  } cases[] = {
      {"http and https lines",
       "#EXTM3U\n#EXTINF:4,\nhttp://cdn1/a.ts\n#EXTINF:4,\nhttps://cdn2/b.ts\nc.ts\n",
       {"http://cdn1/a.ts", "https://cdn2/b.ts"}},
      {"the scheme in any case",
       "HTTP://a/1.ts\nHttpS://b/2.ts\nhTtP://c/3.ts\n",
       {"HTTP://a/1.ts", "HttpS://b/2.ts", "hTtP://c/3.ts"}},
      {"CR LF lines and a last line without LF",
       "http://a/1.ts\r\nhttp://b/2.ts",
       {"http://a/1.ts", "http://b/2.ts"}},
      {"leading blanks make no address", " http://a/1.ts\n\thttps://b/2.ts\n", {}},
      {"other schemes and relative lines", "ftp://a/1.ts\n//cdn1/2.ts\n/3.ts\nhttp:/4.ts\n", {}},
      {"a scheme alone is an address", "http://\n", {"http://"}},
      {"URI values of tag lines",
       "#EXT-X-MAP:URI=\"http://cdn1/init.mp4\"\n"
       "#EXT-X-KEY:METHOD=AES-128,URI=\"https://keys.example.com/k1\",IV=0x1\n",
       {"http://cdn1/init.mp4", "https://keys.example.com/k1"}},
      {"several URI values on a line",
       "#EXT-X-SESSION-DATA:URI=\"http://a/1\",DATA-ID=\"x\",URI=\"HTTPS://b/2\"\n",
       {"http://a/1", "HTTPS://b/2"}},
      {"a relative URI value", "#EXT-X-MAP:URI=\"init.mp4\"\n", {}},
      {"a comma inside a quoted value starts no attribute",
       "#EXT-X-SESSION-DATA:DATA-ID=\"a,URI=http://x/0\",URI=\"http://x/1\"\n",
       {"http://x/1"}},
      {"an attribute that only ends in URI", "#EXT-X-DATERANGE:X-URI=\"http://a/1\"\n", {}},
      {"a value without its closing quote", "#EXT-X-MAP:URI=\"http://a/1\n", {}},
      {"URI values only in #EXT lines", "#COMMENT:URI=\"http://a/1\"\n", {}},
      {"an indented tag line", " #EXT-X-MAP:URI=\"http://a/1\"\n", {}},
      {"a tag line with a CR", "#EXT-X-MAP:URI=\"http://a/1\"\r\n", {"http://a/1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Addresses(c.body), c.want);
  }
}

TEST(AddressOriginTest, LowerCaseSchemeAndHostThenThePort) {
  const struct {
    std::string_view address;
    std::string_view origin;
  } cases[] = {
      {"http://cdn1/a.ts", "http://cdn1"},
      {"HTTPS://Keys.Example.COM/k1", "https://keys.example.com"},
      {"http://CDN1:8080/seg/1.ts", "http://cdn1:8080"},
      {"http://cdn1:80/a.ts", "http://cdn1:80"},  // the port as written, even the default
      {"http://cdn1:/a.ts", "http://cdn1"},       // an empty port is none
      {"http://cdn1", "http://cdn1"},
      {"http://cdn1?x=1", "http://cdn1"},
      {"http://cdn1#top", "http://cdn1"},
      {"http://cdn1:8080?x=1", "http://cdn1:8080"},
      {"http://user:secret@cdn1:8080/a.ts", "http://cdn1:8080"},  // never the credentials
      {"http://[::1]:8080/a.ts", "http://[::1]:8080"},
      {"http://[FE80::1]/a.ts", "http://[fe80::1]"},
      {"http:///a.ts", "http://"},
      {"http://a b/1.ts", "http://a%20b"},
      {"http://\xc3\xa9t\xc3\xa9.example/1.ts", "http://%C3%A9t%C3%A9.example"},
      {"http://a\"b\\c/1.ts", "http://a%22b%5Cc"},
      {"http://a\x01"
       "b/1.ts",
       "http://a%01b"},
  };
  std::string origin;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    AddressOrigin(c.address, origin);
    EXPECT_EQ(origin, c.origin);
  }
}

}  // namespace
}  // namespace playlist
