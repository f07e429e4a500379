/*
 * Checks the store from two sides: the path computed for a name, which needs no disk, and the
 * behaviour of real files under a temporary root. The path table fixes the on-disk layout, so a
 * change to the encoding that would orphan stored objects fails there. The fixture's FilesOnDisk
 * looks past the store's own interface, which lets the tests see stray files and collisions that
 * Get and Keys would not show.
 */
#include "emulator/object_store.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "testing/temp_dir.h"

namespace emulator {
namespace {

namespace fs = std::filesystem;

TEST(ObjectStorePathTest, MapsNamesToSafeReadableFileNames) {
  struct Case {
    const char* name;
    std::string bucket;
    std::string key;
    std::string path;
  };
  // The long keys sit at the 240-byte limit. 239 plain bytes and a "/" would need 242, so the
  // whole escape moves on. After 240 plain bytes the first "." opens a new piece and is escaped,
  // while the second is not.
  const Case cases[] = {
      {"plain", "demo", "index.m3u8", "demo/index.m3u8"},
      {"folders stay in the name", "demo", "live/ch1/index.m3u8", "demo/live%2Fch1%2Findex.m3u8"},
      {"dot dot", "demo", "..", "demo/%2E."},
      {"dot", "demo", ".", "demo/%2E"},
      {"climbing key", "demo", "../../etc/passwd", "demo/%2E.%2F..%2Fetc%2Fpasswd"},
      {"hidden-file look-alike", "demo", ".tmp-abc", "demo/%2Etmp-abc"},
      {"empty key", "demo", "", "demo/%"},
      {"percent", "demo", "%", "demo/%25"},
      {"NUL and blanks", "demo", std::string("a\0b c", 5), "demo/a%00b%20c"},
      {"non-ASCII", "demo", "caf\xC3\xA9", "demo/caf%C3%A9"},
      {"plus, reserved for folders", "demo", "a+b", "demo/a%2Bb"},
      {"climbing bucket", "..", "k", "%2E./k"},
      {"empty bucket", "", "k", "%/k"},
      {"bucket with a slash", "a/b", "k", "a%2Fb/k"},
      {"long key split into folders", "demo", std::string(300, 'a'),
       "demo/" + std::string(240, 'a') + "+/" + std::string(60, 'a')},
      {"an escape is never split", "demo", std::string(239, 'a') + "/x",
       "demo/" + std::string(239, 'a') + "+/%2Fx"},
      {"a piece's leading dot is escaped", "demo", std::string(240, 'a') + "..",
       "demo/" + std::string(240, 'a') + "+/%2E."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ObjectStore::RelativePath(c.bucket, c.key), c.path);
  }
}

class ObjectStoreTest : public ::testing::Test {
 protected:
  // Every file under the root, as paths relative to it.
  std::vector<std::string> FilesOnDisk() const {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
      if (!entry.is_directory()) files.push_back(fs::relative(entry.path(), root_).string());
    }
    std::sort(files.begin(), files.end());
    return files;
  }

  // Must be declared before root_, which is initialised from it; members are built in order of
  // declaration.
  const testing_support::TempDir dir_{"object-store"};
  const std::string root_ = dir_.path();
};

TEST_F(ObjectStoreTest, KeepsEveryKeyInsideItsBucketFolder) {
  const ObjectStore store(root_);
  // The two long keys force folders. 500 slashes take 1500 encoded bytes at 80 slashes a piece,
  // hence six folders and a file for the last 20. Of 241 dots the first piece holds 238, "%2E" and
  // 237 plain ones, and the file is named "%2E..".
  const std::vector<std::string> keys = {
      "",
      "..",
      "../../outside",
      "/",
      "//a//",
      std::string("nul\0byte", 8),
      "caf\xC3\xA9 \xFF",
      std::string(500, '/'),
      std::string(241, '.'),
  };
  for (const std::string& key : keys) {
    // The content repeats the key, so two keys that shared a file would show up when read back.
    ASSERT_TRUE(store.Put("demo", key, "bytes of " + key));
  }
  for (const std::string& file : FilesOnDisk()) {
    SCOPED_TRACE(file);
    EXPECT_TRUE(file.starts_with("demo/"));
    EXPECT_EQ(file.find("/../"), std::string::npos);
    EXPECT_FALSE(fs::path(file).filename().string().starts_with(".tmp-"));  // none left behind
  }
  // One file for each key: fewer would mean a collision, more a leftover.
  EXPECT_EQ(FilesOnDisk().size(), keys.size());
  for (const std::string& key : keys) {
    auto object = store.Get("demo", key);
    ASSERT_TRUE(object);
    // Tests the inner optional; the line above it only shows that the read did not fail.
    ASSERT_TRUE(*object);
    EXPECT_EQ(**object, "bytes of " + key);
  }
  std::vector<std::string> sorted = keys;
  std::sort(sorted.begin(), sorted.end());
  auto listed = store.Keys("demo");
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, sorted);
}

// Covers both ends of a write: Put replaces by rename, PutIfAbsent leaves the old bytes alone and
// answers false.
TEST_F(ObjectStoreTest, ReplacesOrRefusesAnExistingKey) {
  const ObjectStore store(root_);
  ASSERT_TRUE(store.Put("demo", "a", "one"));
  ASSERT_TRUE(store.Put("demo", "a", "two"));
  EXPECT_EQ(store.Get("demo", "a").value(), "two");

  auto created = store.PutIfAbsent("demo", "a", "three");
  ASSERT_TRUE(created);
  EXPECT_FALSE(*created);
  EXPECT_EQ(store.Get("demo", "a").value(), "two");

  // The same key in another bucket is a different object, and the bucket's folder is created by
  // the write itself.
  created = store.PutIfAbsent("bak", "a", "three");
  ASSERT_TRUE(created);
  EXPECT_TRUE(*created);
  EXPECT_EQ(store.Get("bak", "a").value(), "three");
  // Also shows that the refused write and the linked one both removed their temporary files.
  EXPECT_EQ(FilesOnDisk(), (std::vector<std::string>{"bak/a", "demo/a"}));
}

TEST_F(ObjectStoreTest, AbsentKeysAndBuckets) {
  const ObjectStore store(root_);
  // Gives "demo" a folder without objects, so that an empty bucket and an absent one are both
  // tried below.
  ASSERT_TRUE(store.CreateBucket("demo"));
  EXPECT_EQ(store.Get("demo", "missing").value(), std::nullopt);
  EXPECT_EQ(store.Get("nobucket", "missing").value(), std::nullopt);
  // A key below a missing folder of a long key.
  EXPECT_EQ(store.Get("demo", std::string(300, 'x')).value(), std::nullopt);
  EXPECT_EQ(store.Keys("nobucket").value(), std::vector<std::string>{});
  EXPECT_EQ(store.Keys("demo").value(), std::vector<std::string>{});
}

}  // namespace
}  // namespace emulator
