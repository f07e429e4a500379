#include "run/listing_output.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file.h"
#include "platform/quoted_key.h"

namespace run {

namespace {

// A descriptor closed on every way out of Open but the one that keeps it.
class OwnedFd {
 public:
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

int OpenRetrying(const std::string& path, int flags) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Whether `fd` is the file that `path` names now: a file opened by name may
// have been renamed or removed by the listing that held it before its lock
// was given up.
bool StillNamed(int fd, const std::string& path) {
  struct stat held;
  struct stat named;
  return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace

std::string ListingTemporary(const std::string& path) { return path + ".listing-tmp"; }

platform::Result<ListingOutput> ListingOutput::Open(const std::string& path,
                                                    std::FILE* standard_output) {
  if (path == "-") return ListingOutput(path, "", standard_output, false);
  const std::string temporary = ListingTemporary(path);
  auto failed = [&](int error) {
    return platform::Fail("open " + temporary + ": " + platform::SystemErrorText(error));
  };
  const std::string busy = "another listing is writing " + platform::QuoteKey(temporary) +
                           "; wait for it to end or name another file";
  // A symbolic link is never followed: what it points at is not ours to
  // remove or overwrite.
  constexpr int kFlags = O_WRONLY | O_CLOEXEC | O_NOFOLLOW;
  bool removed = false;
  // Each turn either takes the temporary or sees another listing change it;
  // a name that keeps changing is as good as held.
  for (int turn = 0; turn < 16; ++turn) {
    bool made = true;
    int opened = OpenRetrying(temporary, kFlags | O_CREAT | O_EXCL);
    if (opened < 0) {
      if (errno != EEXIST) return failed(errno);
      made = false;
      opened = OpenRetrying(temporary, kFlags);
      if (opened < 0) {
        if (errno == ENOENT) continue;  // removed meanwhile: make it anew
        return failed(errno);
      }
    }
    OwnedFd fd(opened);
    int locked = 0;
    do {
      locked = ::flock(fd.get(), LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
      if (errno == EWOULDBLOCK) return platform::Fail(busy);
      return failed(errno);
    }
    if (!StillNamed(fd.get(), temporary)) continue;
    if (!made) {
      // Held by nobody, so written by nobody: a listing that was killed
      // before it could rename or remove it. Removed under its lock, then
      // made anew, so that no other listing can take the same file.
      if (::unlink(temporary.c_str()) != 0) {
        return platform::Fail("remove " + temporary + ": " + platform::SystemErrorText(errno));
      }
      removed = true;
      continue;
    }
    std::FILE* file = ::fdopen(fd.get(), "wb");
    if (file == nullptr) {
      const int error = errno;
      ::unlink(temporary.c_str());
      return failed(error);
    }
    fd.release();
    return ListingOutput(path, temporary, file, removed);
  }
  return platform::Fail(busy);
}

// The lock goes with the file's last descriptor, so the name is given up
// first: no other listing may take the file while it still bears the name.
ListingOutput::~ListingOutput() {
  if (temporary_.empty() || file_ == nullptr) return;
  ::unlink(temporary_.c_str());
  std::fclose(file_);
}

platform::Status ListingOutput::Commit() {
  if (temporary_.empty()) {
    std::fflush(file_);
    return {};
  }
  int error = 0;
  if (std::fflush(file_) != 0 || ::fsync(::fileno(file_)) != 0 ||
      ::rename(temporary_.c_str(), path_.c_str()) != 0) {
    error = errno;
    ::unlink(temporary_.c_str());
  }
  std::fclose(file_);
  file_ = nullptr;
  if (error != 0) return platform::Fail("write " + path_ + ": " + platform::SystemErrorText(error));
  return {};
}

}  // namespace run
