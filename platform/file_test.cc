#include "platform/file.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/temp_dir.h"

namespace platform {
namespace {

// Opens `path` and reads it whole: the contents, or the first error's text.
std::string OpenAndRead(const std::string& path) {
  auto file = InputFile::Open(path);
  if (!file) return "!" + file.error().text;
  auto all = file->ReadAll();
  return all ? *all : "!" + all.error().text;
}

TEST(InputFile, OpensAndReadsOrSaysWhyNot) {
  const testing_support::TempDir dir("input-file");
  const std::string bytes = std::string("a\0b\r\n", 5) + std::string(70000, 'x');
  const std::string file = dir.Write("f.bin", bytes);
  const std::string empty = dir.Write("empty", "");
  const struct {
    std::string name, path, expected;  // contents, or "!" + error text
  } cases[] = {
      {"a file, NUL and CR included, longer than one read", file, bytes},
      {"an empty file", empty, ""},
      {"missing", dir.Path("none"), "!open " + dir.Path("none") + ": no such file or directory"},
      {"empty path", "", "!open : no such file or directory"},
      // Cut at the NUL, the path would name the existing file.
      {"NUL in the path", file + std::string(1, '\0') + "x",
       "!open " + file + std::string(1, '\0') + "x: invalid argument"},
      {"below a file", file + "/x", "!open " + file + "/x: not a directory"},
      // A directory opens, and fails at the first read.
      {"a directory", dir.path(), "!read " + dir.path() + ": is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OpenAndRead(c.path), c.expected);
  }
}

TEST(InputFile, ReadsInPiecesUntilZero) {
  const testing_support::TempDir dir("input-file");
  auto file = InputFile::Open(dir.Write("f", "hello"));
  ASSERT_TRUE(file) << file.error().text;
  char buffer[2];
  std::string got;
  for (;;) {
    auto n = file->Read(buffer);
    ASSERT_TRUE(n) << n.error().text;
    if (*n == 0) break;
    got.append(buffer, *n);
  }
  EXPECT_EQ(got, "hello");
  // A moved-from file is closed; the new owner reads on.
  InputFile moved = std::move(*file);
  auto n = moved.Read(buffer);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);
}

}  // namespace
}  // namespace platform
