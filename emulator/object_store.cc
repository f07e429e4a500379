/*
 * Stores each object as a file whose path is computed from the bucket and key bytes, so no index
 * is kept and a listing decodes the names found on disk. Pieces and EncodePath turn bytes into
 * path names, and DecodeName reverses them for Keys. Both kinds of put run through Write, which
 * fills a temporary file, closes it and then gives it its final name by rename or link. Get and
 * Stat share ReadFile, which tells an absent file apart from a failed read. The object itself
 * holds just the root path, so what threads share is the file system, and the order of steps in
 * Write is what protects readers.
 */
#include "emulator/object_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "emulator/content_hash.h"
#include "platform/file.h"

namespace emulator {

namespace {

namespace fs = std::filesystem;
using platform::Fail;
using platform::Result;
using platform::Status;

// Pieces stay well below the 255-byte limit of common file systems, with room
// for the "+" of a folder.
constexpr size_t kPieceLength = 240;

// Plain bytes stand for themselves in a name. "%" must stay out of this set or escapes would be
// ambiguous, and "+" must stay out because it marks the folders of long keys. The ranges are
// spelled out so that the locale has no say.
bool IsPlain(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.';
}

// Encodes byte by byte into the last piece and opens a new one when the next byte, escaped or not,
// would pass the limit. An escape is thus never split: after 239 plain bytes a "/" needs 3 more,
// 242 in all, and starts the next piece as "%2F".
std::vector<std::string> Pieces(std::string_view bytes) {
  // A lone "%" cannot clash with a real key, since the key "%" is written "%25".
  if (bytes.empty()) return {"%"};
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::vector<std::string> pieces(1);
  for (const char byte : bytes) {
    const auto c = static_cast<unsigned char>(byte);
    // A leading "." is counted as 1 though it takes 3, which does no harm: it is escaped only in
    // an empty piece, where there is room.
    const size_t length = IsPlain(c) ? 1 : 3;
    if (pieces.back().size() + length > kPieceLength) pieces.emplace_back();
    // A piece that began with "." could be "." or "..", or hide as a
    // temporary file.
    if (IsPlain(c) && !(c == '.' && pieces.back().empty())) {
      pieces.back() += byte;
    } else {
      pieces.back() += '%';
      // The high four bits come first, then the low four: "/" is 0x2F and gives "2" and "F".
      pieces.back() += kHex[c >> 4];
      pieces.back() += kHex[c & 15];
    }
  }
  return pieces;
}

// Joins the pieces so that all but the last become folders ending in "+". 300 times "a" gives 240
// of them, "+/", and the other 60.
std::string EncodePath(std::string_view bytes) {
  std::string out;
  for (const std::string& piece : Pieces(bytes)) {
    // No piece is empty, so an empty result means that this is the first one.
    if (!out.empty()) out += "+/";
    out += piece;
  }
  return out;
}

// Takes upper-case digits alone, as Pieces writes them; accepting "%2f" beside "%2F" would let two
// file names decode to one key.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Inverse of the piece encoding; nullopt for a name this store never makes.
std::optional<std::string> DecodeName(std::string_view name) {
  if (name == "%") return std::string();
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] != '%') {
      if (!IsPlain(static_cast<unsigned char>(name[i]))) return std::nullopt;
      out += name[i];
      continue;
    }
    // Both digits must lie inside the name: "%4" has size 2 and is refused at i = 0, while "%41"
    // has size 3 and passes.
    if (i + 2 >= name.size()) return std::nullopt;
    const int high = HexValue(name[i + 1]);
    const int low = HexValue(name[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high << 4 | low);
    i += 2;
  }
  return out;
}

// Takes the error number as an argument, so that errno is read before the string building here can
// change it.
std::unexpected<platform::Error> SystemFail(std::string_view what, const std::string& path,
                                            int error_number) {
  return Fail(std::string(what) + " " + path + ": " + platform::SystemErrorText(error_number));
}

// Owns one descriptor; a negative number means none. Copying is deleted because two owners would
// close the same number twice.
class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  // Closes now, reporting the outcome (a late write error shows up here).
  int Reset() {
    const int result = fd_ >= 0 ? ::close(fd_) : 0;
    // Cleared even when close fails. The destructor calls Reset again, and by then another thread
    // may have been given the same number.
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

// Removes a temporary file on every path that does not hand it on.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
  // Runs after success too. After a link it drops the temporary name while the object keeps the
  // file; after a rename that name is gone, and the failed unlink is ignored.
  ~TemporaryFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

std::string ObjectStore::RelativePath(std::string_view bucket, std::string_view key) {
  return EncodePath(bucket) + "/" + EncodePath(key);
}

Status ObjectStore::CreateBucket(std::string_view bucket) const {
  const std::string path = root_ + "/" + EncodePath(bucket);
  std::error_code error;
  // An existing folder is no error here, so the call can be repeated before each write.
  fs::create_directories(path, error);
  if (error) return SystemFail("mkdir", path, error.value());
  return {};
}

Status ObjectStore::Put(std::string_view bucket, std::string_view key,
                        std::string_view bytes) const {
  auto written = Write(bucket, key, bytes, /*replace=*/true);
  if (!written) return std::unexpected(written.error());
  return {};
}

Result<bool> ObjectStore::PutIfAbsent(std::string_view bucket, std::string_view key,
                                      std::string_view bytes) const {
  return Write(bucket, key, bytes, /*replace=*/false);
}

// Returns false only when `replace` is off and the key exists; failures of the system come back as
// errors.
Result<bool> ObjectStore::Write(std::string_view bucket, std::string_view key,
                                std::string_view bytes, bool replace) const {
  if (auto created = CreateBucket(bucket); !created) return std::unexpected(created.error());
  const std::string folder = root_ + "/" + EncodePath(bucket);
  const std::string target = folder + "/" + EncodePath(key);
  // Differs from the bucket's folder only for a key of several pieces, whose "+" folders must
  // exist before the file can be moved there.
  const std::string parent = fs::path(target).parent_path().string();
  if (parent != folder) {
    std::error_code error;
    fs::create_directories(parent, error);
    if (error) return SystemFail("mkdir", parent, error.value());
  }

  // Placed under the bucket's folder, since rename and link do not work across file systems.
  // mkostemp overwrites the X's in place, so `name` holds the real name afterwards.
  std::string name = folder + "/.tmp-XXXXXX";
  UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
  if (fd.get() < 0) return SystemFail("create", name, errno);
  // Made only once the file exists, so a failed create has nothing to unlink.
  TemporaryFile temporary(name);
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return SystemFail("write", name, errno);
    // write may take fewer bytes than offered; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  // mkostemp creates the file readable by its owner alone, so the mode is widened before the
  // object becomes visible.
  if (::fchmod(fd.get(), 0644) != 0) return SystemFail("chmod", name, errno);
  // Closed before the file gets its final name, so that an error reported only on close leaves the
  // old object in place.
  if (fd.Reset() != 0) return SystemFail("write", name, errno);

  if (replace) {
    if (::rename(name.c_str(), target.c_str()) != 0) return SystemFail("rename", target, errno);
    return true;
  }
  // link() refuses an existing name, so the test and the write are one step
  // even when two copies race for the same destination.
  if (::link(name.c_str(), target.c_str()) != 0) {
    if (errno == EEXIST) return false;
    return SystemFail("link", target, errno);
  }
  return true;
}

namespace {

struct Read {
  std::string bytes;
  uint64_t put_time = 0;
};

// The bytes of the file at `path` and when they were written, both from the
// one file it opened; nullopt when there is none.
Result<std::optional<Read>> ReadFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    // Absence takes two forms: a missing name, or a path that runs through something that is not a
    // folder. Both give an empty optional, not an error.
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<Read>();
    return SystemFail("open", path, errno);
  }
  Read out;
  struct stat facts {};
  if (::fstat(fd.get(), &facts) != 0) return SystemFail("stat", path, errno);
  // Seconds times ten million plus nanoseconds over 100: 2 s and 500 ns give 20,000,005.
  out.put_time = static_cast<uint64_t>(facts.st_mtim.tv_sec) * 10'000'000 +
                 static_cast<uint64_t>(facts.st_mtim.tv_nsec) / 100;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return SystemFail("read", path, errno);
    if (n == 0) break;
    out.bytes.append(buffer, static_cast<size_t>(n));
  }
  return std::optional<Read>(std::move(out));
}

}  // namespace

Result<std::optional<std::string>> ObjectStore::Get(std::string_view bucket,
                                                    std::string_view key) const {
  auto read = ReadFile(root_ + "/" + RelativePath(bucket, key));
  if (!read) return std::unexpected(read.error());
  // The outer result carries failure and the inner optional absence, so both are tested before the
  // bytes are moved out.
  if (!*read) return std::optional<std::string>();
  return std::optional<std::string>(std::move((*read)->bytes));
}

Result<std::optional<ObjectFacts>> ObjectStore::Stat(std::string_view bucket,
                                                     std::string_view key) const {
  // Reads the whole file because the hash needs its bytes. The size is counted from the same
  // bytes, so size and hash agree.
  auto read = ReadFile(root_ + "/" + RelativePath(bucket, key));
  if (!read) return std::unexpected(read.error());
  if (!*read) return std::optional<ObjectFacts>();
  return std::optional<ObjectFacts>(
      ObjectFacts{(*read)->bytes.size(), HashOfContent((*read)->bytes), (*read)->put_time});
}

// Walks the bucket with an explicit stack. Each entry pairs a folder with the encoded name
// collected above it, so a long key is put together again before it is decoded.
Result<std::vector<std::string>> ObjectStore::Keys(std::string_view bucket) const {
  const fs::path folder = fs::path(root_) / EncodePath(bucket);
  std::vector<std::string> keys;
  std::error_code error;
  if (!fs::is_directory(folder, error)) return keys;
  // Folders of long keys are entered with the pieces above them; the walk is
  // bounded by what lies on disk and follows no links.
  std::vector<std::pair<fs::path, std::string>> pending = {{folder, ""}};
  while (!pending.empty()) {
    // Moved out before the pop, because the loop below pushes onto the same vector and could
    // invalidate a reference into it.
    auto [path, prefix] = std::move(pending.back());
    pending.pop_back();
    fs::directory_iterator it(path, error);
    if (error) return SystemFail("list", path.string(), error.value());
    for (const fs::directory_entry& entry : it) {
      const std::string name = entry.path().filename().string();
      // Passes over temporary files. An object's name cannot begin with ".", as Pieces escapes a
      // leading one.
      if (name.starts_with(".")) continue;
      const bool is_folder = entry.is_directory(error) && !entry.is_symlink(error);
      if (is_folder && name.ends_with("+")) {
        // Drops the "+", which marks the folder and is no part of the key.
        pending.emplace_back(entry.path(), prefix + name.substr(0, name.size() - 1));
      } else if (!is_folder) {
        if (auto key = DecodeName(prefix + name)) keys.push_back(std::move(*key));
      }
    }
  }
  // Sorted after decoding, as encoded names order differently: "/" comes after "-" as a byte, but
  // "%2F" comes before "-".
  std::sort(keys.begin(), keys.end());
  return keys;
}

}  // namespace emulator
