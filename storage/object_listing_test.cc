/*
 * Tests ParseListingPage on literal JSON answers, without a connection or server. Accepted pages
 * are checked for their items and marker, then keys and markers for coming through byte for byte.
 * Refused answers are compared with the exact error text. The tables run under SCOPED_TRACE, so a
 * failing row is named by its own input.
 */
#include "storage/object_listing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace storage {
namespace {

// Takes the keys in page order and keeps duplicates, so a comparison with its result also checks
// how many items there are and their order.
std::vector<std::string> KeysOf(const ListingPage& page) {
  std::vector<std::string> keys;
  for (const ListedObject& item : page.items) keys.push_back(item.key);
  return keys;
}

TEST(ParseListingPage, ReadsItemsAndMarker) {
  const auto page = ParseListingPage(
      R"({"marker":"eyJjIjowLCJrIjoiYi5tM3U4In0=","commonPrefixes":["x/"],"items":[)"
      R"({"key":"a.m3u8","fsize":51,"hash":"FjDg","putTime":17000000000000000,)"
      R"("mimeType":"application/x-mpegurl","type":0},)"
      R"({"key":"b.m3u8","hash":"Fto5"}]})");
  // Ends the test here on a refused answer, since the lines below dereference the page.
  ASSERT_TRUE(page) << page.error().text;
  EXPECT_EQ(page->marker, "eyJjIjowLCJrIjoiYi5tM3U4In0=");
  EXPECT_FALSE(page->last());
  ASSERT_EQ(page->items.size(), 2u);
  // Covers every field of ListedObject through its defaulted equality. The answer's "type" and
  // "commonPrefixes" have no counterpart there and must not disturb the reading.
  EXPECT_EQ(page->items[0],
            (ListedObject{"a.m3u8", 51, "FjDg", 17000000000000000, "application/x-mpegurl"}));
  // The second item gives only "key" and "hash", so size and put time stay 0 and the MIME type
  // stays empty. Only a missing "key" makes an item invalid.
  EXPECT_EQ(page->items[1], (ListedObject{"b.m3u8", 0, "Fto5", 0, ""}));
}

TEST(ParseListingPage, AMissingOrEmptyMarkerEndsTheListing) {
  // Three ways to end a listing: no marker, an empty one and a null one. The last also carries an
  // item, so a null marker must not cost the page its items.
  for (const char* answer : {R"({"items":[]})", R"({"marker":"","items":[]})",
                             R"({"marker":null,"items":[{"key":"k"}]})"}) {
    SCOPED_TRACE(answer);
    const auto page = ParseListingPage(answer);
    ASSERT_TRUE(page) << page.error().text;
    EXPECT_TRUE(page->last());
  }
}

// Keys and markers are byte strings: whatever the JSON string decodes to is
// the key.
TEST(ParseListingPage, KeysComeThroughAsTheirStringsDecode) {
  static const struct {
    std::string literal;  // between the quotes of "key"
    // A std::string rather than a char pointer, because the last case holds a NUL: its key is 8
    // bytes long, and a C string would end after the first 3.
    std::string key;
  } kCases[] = {
      {R"(line\nbreak.m3u8)", "line\nbreak.m3u8"},
      {R"(ends in cr.m3u8\r)", "ends in cr.m3u8\r"},
      {R"(  blanks\tand tab  )", "  blanks\tand tab  "},
      {R"(quote\" back\\slash \/ \u00e9)", "quote\" back\\slash / \xC3\xA9"},
      {"\xC3\xA9t\xC3\xA9/\xF0\x9F\x98\x80.m3u8", "\xC3\xA9t\xC3\xA9/\xF0\x9F\x98\x80.m3u8"},
      {"", ""},
      // Text that is not UTF-8 is never mended into another key.
      {"bad\xFF\xC3.m3u8", "bad\xFF\xC3.m3u8"},
      {R"(lone\udc80.m3u8)", "lone\xED\xB2\x80.m3u8"},
      {R"(nul\u0000byte)", std::string("nul\0byte", 8)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.literal);
    // One literal serves as both marker and key, so each row tests both. The empty literal shows
    // that a key of "" is accepted as long as the member is there.
    const auto page = ParseListingPage(R"({"marker":")" + c.literal + R"(","items":[{"key":")" +
                                       c.literal + R"("}]})");
    ASSERT_TRUE(page) << page.error().text;
    EXPECT_EQ(KeysOf(*page), std::vector<std::string>{c.key});
    EXPECT_EQ(page->marker, c.key) << "a marker is handed back as it came";
  }
}

TEST(ParseListingPage, RefusesWhatIsNotAListingPage) {
  // The rows go from answers that are no object, through bad "items" and "marker" members, to
  // faults inside one item. A null "items" or "key" counts as missing, and items are numbered from
  // 1, so the fault behind a good first item is reported as item 2.
  static const struct {
    const char* answer;
    const char* text;  // after "unexpected listing answer: "
  } kCases[] = {
      {"", "it is empty"},
      {" null", "it is null, not an object"},
      {"OK", "invalid character 'O' looking for beginning of value"},
      {R"({"marker":"m","items":[{"key":"a"})", "unexpected EOF"},
      {R"({"marker":"m"})", R"(it has no "items")"},
      {R"({"items":null})", R"(it has no "items")"},
      {R"({"items":{"key":"a"}})",
       "json: cannot unmarshal object into storage.ListingPage field items of type array"},
      {R"({"marker":5,"items":[]})",
       "json: cannot unmarshal number into storage.ListingPage field marker of type string"},
      {R"({"items":[{"key":"a"},{"fsize":1}]})", R"(item 2 has no "key")"},
      {R"({"items":[{"key":"a"},{"key":null}]})", R"(item 2 has no "key")"},
      {R"({"items":[null]})", "item 1 is null, not an object"},
      {R"({"items":[{"key":"a"},"b"]})",
       "item 2: json: cannot unmarshal string into value of type storage.ListedObject"},
      {R"({"items":[{"key":["a"]}]})",
       "item 1: json: cannot unmarshal array into storage.ListedObject field key of type string"},
      {R"({"items":[{"key":"a","fsize":-2}]})",
       "item 1: json: cannot unmarshal number -2 into storage.ListedObject field fsize of type "
       "uint64"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.answer);
    const auto page = ParseListingPage(c.answer);
    // Must stop the test when an answer is wrongly accepted, as error() may be read only from a
    // failed result.
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error().text, std::string("unexpected listing answer: ") + c.text);
  }
}

}  // namespace
}  // namespace storage
