/*
 * Pins the form's text, its length arithmetic, the file name rule and the boundary's shape without
 * any network. A fixed boundary makes the layout comparable byte for byte; only the last test
 * draws real ones.
 */
#include "storage/multipart_form.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace storage {
namespace {

// Has 60 characters like a drawn boundary, so the fixed lengths below also hold for real uploads.
constexpr char kBoundary[] = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789ab";

TEST(UploadFormFrame, LayoutByteForByte) {
  const UploadFormFrame frame =
      MakeUploadFormFrame(kBoundary, "AK:sig=:policy", "dir/a \"b\".m3u8");
  EXPECT_EQ(frame.head,
            "--0123456789abcdef0123456789abcdef0123456789abcdef0123456789ab\r\n"
            "Content-Disposition: form-data; name=\"token\"\r\n"
            "\r\n"
            "AK:sig=:policy"
            "\r\n--0123456789abcdef0123456789abcdef0123456789abcdef0123456789ab\r\n"
            "Content-Disposition: form-data; name=\"key\"\r\n"
            "\r\n"
            "dir/a \"b\".m3u8"
            "\r\n--0123456789abcdef0123456789abcdef0123456789abcdef0123456789ab\r\n"
            "Content-Disposition: form-data; name=\"file\"; filename=\"a \\\"b\\\".m3u8\"\r\n"
            "\r\n");
  EXPECT_EQ(frame.closing,
            "\r\n--0123456789abcdef0123456789abcdef0123456789abcdef0123456789ab--\r\n");
  // Line break 2, leading dashes 2, boundary 60, trailing dashes 2, line break 2.
  EXPECT_EQ(frame.closing.size(), 68u);
}

// The 418 bytes are the fixed text with a 60-character boundary: 112 for the token part, 112 for
// the key part, 126 for the file part's header and 68 for the closing delimiter. A boundary of
// another length would change each of the four.
TEST(UploadFormFrame, DeclaredLengthIs418PlusFields) {
  static const struct {
    const char* token;
    const char* key;
    int64_t size;
  } kCases[] = {
      {"t", "k", 0},  // empty data: the closing delimiter follows the part header
      {"AK:0123456789012345678901234567=:e30=", "a/b/c.m3u8", 12345},
      {"", "", 1},
      {"t", "x\\\"y", 5000000000},  // beyond 32 bits
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.key);
    const UploadFormFrame frame = MakeUploadFormFrame(kBoundary, c.token, c.key);
    // The file name is counted after escaping. The last case has a key of 4 characters and a name
    // of 6, so its length is 418 + 1 + 4 + 6 + 5000000000 = 5000000429.
    const int64_t expected = 418 + static_cast<int64_t>(std::string_view(c.token).size()) +
                             static_cast<int64_t>(std::string_view(c.key).size()) +
                             static_cast<int64_t>(FormFileName(c.key).size()) + c.size;
    EXPECT_EQ(frame.Length(c.size), expected);
    // Also ties Length to the strings really built, not only to the constant.
    EXPECT_EQ(frame.Length(c.size),
              static_cast<int64_t>((frame.head + frame.closing).size()) + c.size);
  }
}

TEST(FormFileName, LastElementEscaped) {
  static const struct {
    std::string key;
    std::string name;
  } kCases[] = {
      {"", "."},
      {"/", "/"},
      {"///", "/"},
      {"a.m3u8", "a.m3u8"},
      {"live/2024/a.m3u8", "a.m3u8"},
      {"live/dir/", "dir"},
      {"live/dir///", "dir"},
      {"/a", "a"},
      {"a b\"c\\d", "a b\\\"c\\\\d"},
      {"x\"/y\\z", "y\\\\z"},  // only the last element counts
      {"caf\xc3\xa9?x=1", "caf\xc3\xa9?x=1"},
  };
  // Slashes at the end are dropped before the last element is taken, and a key of slashes alone
  // still gives "/". Bytes outside ASCII and a "?" pass through unchanged.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(FormFileName(c.key), c.name);
  }
}

TEST(NewBoundary, SixtyHexCharactersDrawnAfresh) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    const std::string boundary = NewBoundary();
    ASSERT_EQ(boundary.size(), 60u);
    EXPECT_EQ(boundary.find_first_not_of("0123456789abcdef"), std::string::npos) << boundary;
    seen.insert(boundary);
  }
  // A repeated boundary would leave the set smaller than 20. With 240 random bits a chance repeat
  // is out of the question in practice.
  EXPECT_EQ(seen.size(), 20u);
}

}  // namespace
}  // namespace storage
