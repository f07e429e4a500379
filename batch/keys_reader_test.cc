/*
 * Checks how KeysReader splits lines, limits their length, reports errors and keeps its position.
 * Most tests run a table of inputs through an in-memory source, repeated with several read sizes
 * so that the same bytes are cut at different places; the last ones read real files through
 * platform::InputFile. ReadKeys drains a reader and ErrorText gives its error as plain text, and
 * since the error is final only once reading has stopped, the keys are compared first.
 */
#include "batch/keys_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "testing/string_source.h"
#include "testing/temp_dir.h"

namespace batch {
namespace {

using namespace std::string_literals;

using testing_support::StringSource;

// Every key up to the stop; bounded so that a reader that never stops fails the
// test instead of hanging it.
std::vector<std::string> ReadKeys(KeysReader& reader) {
  std::vector<std::string> keys;
  // Far above the 3,000 keys of the largest input here, so only a reader that fails to stop
  // reaches the bound.
  for (int i = 0; i < 100000; ++i) {
    std::optional<std::string> key = reader.Next();
    if (!key) return keys;
    keys.push_back(std::move(*key));
  }
  ADD_FAILURE() << "the reader did not stop";
  return keys;
}

// The "(none)" text lets a clean end and an error be compared the same way, as one string.
std::string ErrorText(const KeysReader& reader) {
  return reader.error() ? reader.error()->text : "(none)";
}

struct LineCase {
  const char* name;
  std::string file;
  std::vector<std::string> keys;
};

// Covers which bytes end a line and which stay in the key. For "a\r\r\n" just one CR goes with the
// LF, leaving "a\r", and a lone "\r" is still a line, so it gives one empty key where an empty
// file gives none.
TEST(KeysReaderTest, LineRules) {
  const LineCase cases[] = {
      {"empty file", "", {}},
      {"LF", "a\nb\n", {"a", "b"}},
      {"CR LF is LF", "a\r\nb\r\n", {"a", "b"}},
      {"empty middle line is a key", "a\n\nb", {"a", "", "b"}},
      {"final LF adds no line", "a\n", {"a"}},
      {"last line without LF", "a", {"a"}},
      {"last line without LF loses one CR", "a\nb\r", {"a", "b"}},
      {"only one CR is removed", "a\r\r\nb\r\r", {"a\r", "b\r"}},
      {"a lone LF is one empty key", "\n", {""}},
      {"a lone CR LF is one empty key", "\r\n", {""}},
      {"a lone CR is one empty key", "\r", {""}},
      {"CR inside a line is kept", "a\rb\n", {"a\rb"}},
      {"CR-only line ends make one line", "a\rb\rc\r", {"a\rb\rc"}},
      {"blanks and tabs are kept", "  a b \n\t\n", {"  a b ", "\t"}},
      {"NUL and high bytes are kept", "a\0b\n\xff\xfe\n"s, {"a\0b"s, "\xff\xfe"}},
      {"duplicates are kept in order", "b\na\nb\n", {"b", "a", "b"}},
  };
  // Reads of one byte and of three bytes split every line across reads.
  for (size_t step : {size_t{1}, size_t{3}, KeysReader::kChunk}) {
    for (const LineCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", reads of " + std::to_string(step));
      KeysReader reader("keys", StringSource(c.file, step));
      EXPECT_EQ(ReadKeys(reader), c.keys);
      EXPECT_EQ(ErrorText(reader), "(none)");
      // Asking again after the end must not start a new scan or return the last key twice.
      EXPECT_EQ(reader.Next(), std::nullopt);
    }
  }
}

struct LimitCase {
  const char* name;
  std::string file;
  std::vector<std::string> keys;
  std::string error;
};

// Tests both sides of the limit, which applies to the bytes before the LF with a CR included.
// 65,534 bytes and a CR make 65,535 and pass, although the key comes out one byte shorter; 65,535
// bytes and a CR make 65,536 and fail, although the key alone would fit.
TEST(KeysReaderTest, LineLengthLimit) {
  const std::string max(65535, 'x');
  const std::string over(65536, 'y');
  const LimitCase cases[] = {
      {"65,535 bytes and LF", "a\n" + max + "\nb\n", {"a", max, "b"}, "(none)"},
      {"65,535 bytes without LF", "a\n" + max, {"a", max}, "(none)"},
      {"65,534 bytes, CR and LF", max.substr(1) + "\r\nb", {max.substr(1), "b"}, "(none)"},
      {"65,534 bytes and CR without LF", max.substr(1) + "\r", {max.substr(1)}, "(none)"},
      {"65,536 bytes and LF",
       "a\n\n" + over + "\nb\n",
       {"a", ""},
       "keys:3: line too long (more than 65535 bytes)"},
      {"65,536 bytes without LF", over, {}, "keys:1: line too long (more than 65535 bytes)"},
      {"65,535 bytes, CR and LF",
       "a\r\n" + max + "\r\nb\n",
       {"a"},
       "keys:2: line too long (more than 65535 bytes)"},
      {"65,535 bytes and CR without LF",
       "a\n" + max + "\r",
       {"a"},
       "keys:2: line too long (more than 65535 bytes)"},
  };
  // Both read sizes are far below the limit, so a long line is always gathered from many reads and
  // the limit is tested on the running total, not on a single chunk.
  for (size_t step : {size_t{1000}, KeysReader::kChunk}) {
    for (const LimitCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", reads of " + std::to_string(step));
      KeysReader reader("keys", StringSource(c.file, step));
      EXPECT_EQ(ReadKeys(reader), c.keys);
      EXPECT_EQ(ErrorText(reader), c.error);
      // A stopped scan stays stopped: nothing after the long line comes out.
      EXPECT_EQ(reader.Next(), std::nullopt);
    }
  }
}

// A failing source must not cost the keys already read. The error text is expected exactly as the
// source gave it, with no file name or line number added by the reader.
TEST(KeysReaderTest, ReadErrorComesAfterTheKeysReadBeforeIt) {
  const platform::Error failure{"read keys: input/output error"};
  struct {
    const char* name;
    std::string before;
    std::vector<std::string> keys;
  } cases[] = {
      {"at once", "", {}},
      {"after whole lines", "a\r\nb\n", {"a", "b"}},
      {"inside a line: the partial line is a key", "a\nb\r\nc\r", {"a", "b", "c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Reads of three bytes cut the last case into "a\nb", "\r\nc" and "\r", so both CRs arrive in
    // a later read than the letter before them.
    KeysReader reader("keys", StringSource(c.before, 3, failure));
    EXPECT_EQ(ReadKeys(reader), c.keys);
    EXPECT_EQ(ErrorText(reader), "read keys: input/output error");
    EXPECT_EQ(reader.Next(), std::nullopt);
  }
}

// Expects the line ends alone, as the keys are checked by joining each one to its line end and
// comparing the result with the file.
struct RawCase {
  const char* name;
  std::string file;
  std::vector<std::string> line_ends;
};

// Each key with its line end gives back the file byte for byte, and the offset
// after each key is where the next line starts.
TEST(KeysReaderTest, LineEndsAndOffsetsCoverTheFileExactly) {
  // In the long case, 4,096-byte reads put the 9,000 key bytes in three chunks (4,096 + 4,096 +
  // 808), so the offset has to count the whole gathered line and not just its last piece.
  const RawCase cases[] = {
      {"empty file", "", {}},
      {"LF and CR LF", "a\nb\r\nc\n", {"\n", "\r\n", "\n"}},
      {"empty lines", "\n\r\n\n", {"\n", "\r\n", "\n"}},
      {"last line without LF", "a\nbc", {"\n", ""}},
      {"last line without LF loses its CR", "a\r\nb\r", {"\r\n", "\r"}},
      {"a lone CR", "\r", {"\r"}},
      {"only one CR belongs to the line end", "a\r\r\n", {"\r\n"}},
      {"CR-only line ends", "a\rb\r", {"\r"}},
      {"long line across chunks", std::string(9000, 'k') + "\r\nz", {"\r\n", ""}},
  };
  for (size_t step : {size_t{1}, size_t{3}, KeysReader::kChunk}) {
    for (const RawCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", reads of " + std::to_string(step));
      KeysReader reader("keys", StringSource(c.file, step));
      EXPECT_EQ(reader.lines_done(), 0u);
      EXPECT_EQ(reader.offset(), 0u);
      std::string raw;
      std::vector<std::string> line_ends;
      while (auto key = reader.Next()) {
        // The line end belongs to the key just returned and is replaced by the next call to Next,
        // so it is taken within the same turn of the loop.
        raw += *key;
        raw += reader.line_end();
        line_ends.emplace_back(reader.line_end());
        // The rebuilt bytes serve as the expected offset: after "a\nb\r\n" both are 5, though the
        // two keys hold only 2 bytes.
        EXPECT_EQ(reader.offset(), raw.size());
        EXPECT_EQ(reader.lines_done(), line_ends.size());
      }
      EXPECT_EQ(raw, c.file);
      EXPECT_EQ(line_ends, c.line_ends);
      // The end of the file moves neither.
      EXPECT_EQ(reader.offset(), c.file.size());
      EXPECT_EQ(reader.lines_done(), c.line_ends.size());
    }
  }
}

TEST(KeysReaderTest, AStartPositionCountsOnFromIt) {
  // The rest of a file whose first 5 lines (120 bytes) were read elsewhere.
  KeysReader reader("keys", StringSource("f\n" + std::string(70000, 'x'), 100),
                    KeysReader::Position{.lines = 5, .offset = 120});
  EXPECT_EQ(reader.lines_done(), 5u);
  EXPECT_EQ(reader.offset(), 120u);
  EXPECT_EQ(reader.Next(), "f");
  EXPECT_EQ(reader.lines_done(), 6u);
  // The start offset of 120 plus the two bytes of "f\n".
  EXPECT_EQ(reader.offset(), 122u);
  EXPECT_EQ(reader.Next(), std::nullopt);
  // The too-long line is the whole file's seventh.
  EXPECT_EQ(ErrorText(reader), "keys:7: line too long (more than 65535 bytes)");
  // The line that was refused moves neither value, so the position stays at the end of the last
  // good key.
  EXPECT_EQ(reader.lines_done(), 6u);
  EXPECT_EQ(reader.offset(), 122u);
}

// GoogleTest builds a new fixture for each test, so each one has its own dir_.
class KeysReaderFileTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& bytes) {
    return dir_.Write(name, bytes);
  }
  testing_support::TempDir dir_{"keys-reader"};
};

TEST_F(KeysReaderFileTest, ReadsAFileAcrossManyReads) {
  // Lines cross the 4,096-byte read boundaries at every offset.
  std::string file;
  std::vector<std::string> want;
  for (int i = 0; i < 3000; ++i) {
    // The run of k grows from 0 to 36 letters and starts over, which varies the line length and so
    // shifts where the read boundaries fall.
    want.push_back("live/" + std::string(i % 37, 'k') + "/" + std::to_string(i) + ".m3u8");
    // Odd lines end in CR LF and even ones in LF; want holds neither, since the reader removes
    // both.
    file += want.back() + (i % 2 ? "\r\n" : "\n");
  }
  auto input = platform::InputFile::Open(Write("keys.txt", file));
  ASSERT_TRUE(input) << input.error().text;
  KeysReader reader(std::move(*input));
  EXPECT_EQ(ReadKeys(reader), want);
  EXPECT_EQ(ErrorText(reader), "(none)");
}

// With a file as the source, the name in the message is the path it was opened by, and the line
// number counts the short first line.
TEST_F(KeysReaderFileTest, TooLongLineNamesThePath) {
  const std::string path = Write("long.txt", "a\n" + std::string(70000, 'z') + "\n");
  auto input = platform::InputFile::Open(path);
  ASSERT_TRUE(input) << input.error().text;
  KeysReader reader(std::move(*input));
  EXPECT_EQ(ReadKeys(reader), std::vector<std::string>{"a"});
  EXPECT_EQ(ErrorText(reader), path + ":2: line too long (more than 65535 bytes)");
}

// Opening a directory succeeds here and the failure comes with the first read, so it has to show
// up through error() with no key before it.
TEST_F(KeysReaderFileTest, DirectoryGivesTheReadError) {
  auto input = platform::InputFile::Open(dir_.path());
  ASSERT_TRUE(input) << input.error().text;
  KeysReader reader(std::move(*input));
  EXPECT_EQ(ReadKeys(reader), std::vector<std::string>{});
  EXPECT_EQ(ErrorText(reader), "read " + dir_.path() + ": is a directory");
}

}  // namespace
}  // namespace batch
