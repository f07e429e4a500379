#include "testing/radosgw_server.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string_view>
#include <system_error>

#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace testing_support {

namespace {

constexpr char kServerScript[] = UNHOST_SOURCE_DIR "/scripts/s3-server.sh";
// The independent clients: Debian's boto3 for Debian's python3, and s3cmd.
constexpr char kBoto3Package[] = "/usr/lib/python3/dist-packages/boto3/__init__.py";
constexpr char kS3cmd[] = "/usr/bin/s3cmd";
// s3-server.sh's exit status when the Ceph packages are missing.
constexpr int kNotInstalled = 3;

// The folder of the server that this process started for itself, to be
// stopped at exit; empty when it uses the run's shared one or none.
std::string& OwnServerDir() {
  static std::string dir;
  return dir;
}

// The lines "export NAME=VALUE" of the server.env that s3-server.sh writes.
std::expected<S3Account, RadosgwUnavailable> ReadServerEnv(const std::string& dir) {
  std::map<std::string, std::string> values;
  const std::string content = ReadFile(dir + "/server.env");
  std::string_view text = content;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.starts_with("export ")) continue;
    line.remove_prefix(7);
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    values[std::string(line.substr(0, equals))] = std::string(line.substr(equals + 1));
  }
  S3Account account{values["S3_ENDPOINT"], values["S3_REGION"], values["AWS_ACCESS_KEY_ID"],
                    values["AWS_SECRET_ACCESS_KEY"]};
  if (account.endpoint.empty() || account.access_key.empty() || account.secret_key.empty()) {
    return std::unexpected(RadosgwUnavailable{false, dir + "/server.env names no server"});
  }
  return account;
}

// Whether a server runs in `dir`: its supervisor and daemons hold run/lock
// for as long as any of them lives.
bool Runs(const std::string& dir) {
  const int fd = open((dir + "/run/lock").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);
  return held;
}

std::expected<S3Account, RadosgwUnavailable> StartIn(const std::string& dir, pid_t until_gone) {
  const ProgramRun run = RunProgram(
      "/bin/bash", {kServerScript, "start", dir, "--until-gone", std::to_string(until_gone)});
  if (run.exit_code == kNotInstalled) return std::unexpected(RadosgwUnavailable{true, run.err});
  if (run.exit_code != 0) {
    return std::unexpected(RadosgwUnavailable{false, "the local S3 server did not start (exit " +
                                                         std::to_string(run.exit_code) +
                                                         "): " + run.err});
  }
  return ReadServerEnv(dir);
}

// The run's server in `dir`, started by whichever test process comes first;
// the others wait on the lock meanwhile.
std::expected<S3Account, RadosgwUnavailable> Shared(const std::string& dir) {
  std::error_code ignored;
  std::filesystem::create_directories(dir, ignored);
  const int lock = open((dir + "/start.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock < 0 || flock(lock, LOCK_EX) != 0) {
    if (lock >= 0) close(lock);
    return std::unexpected(RadosgwUnavailable{false, "cannot lock " + dir + "/start.lock"});
  }
  auto account = Runs(dir) ? ReadServerEnv(dir) : StartIn(dir, getppid());
  close(lock);
  return account;
}

std::expected<S3Account, RadosgwUnavailable> Start() {
  if (access(kBoto3Package, R_OK) != 0 || access(kS3cmd, X_OK) != 0) {
    return std::unexpected(RadosgwUnavailable{
        true,
        "the tests read S3 objects back with python3-boto3 and s3cmd, which are missing "
        "(scripts/install-deps.sh installs them)"});
  }
  // Each ctest run has a server of its own, so that two at once in one build
  // never stop each other's; its end is ctest's.
  const char* shared = std::getenv("UNHOST_TEST_S3_DIR");
  if (shared != nullptr && *shared != '\0') {
    return Shared(std::string(shared) + "/run-" + std::to_string(getppid()));
  }
  std::string dir = (std::filesystem::temp_directory_path() / "unhost-radosgw-XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) {
    return std::unexpected(RadosgwUnavailable{false, "cannot make a folder for the S3 server"});
  }
  OwnServerDir() = dir;
  return StartIn(dir, getpid());
}

// What a bucket name may hold: lower-case letters, digits and hyphens.
std::string BucketWord(std::string_view text) {
  std::string out;
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (std::isalnum(u)) {
      out += static_cast<char>(std::tolower(u));
    } else if (!out.empty() && out.back() != '-') {
      out += '-';
    }
  }
  return out;
}

}  // namespace

const std::expected<S3Account, RadosgwUnavailable>& SharedRadosgw() {
  static const std::expected<S3Account, RadosgwUnavailable> server = Start();
  return server;
}

void RadosgwEnvironment::TearDown() {
  const std::string dir = OwnServerDir();
  if (dir.empty()) return;
  OwnServerDir().clear();
  const ProgramRun run = RunProgram("/bin/bash", {kServerScript, "stop", dir});
  if (run.exit_code != 0) {
    ADD_FAILURE() << "the local S3 server did not stop: " << run.err;
    return;
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

void RadosgwTest::SetUp() {
  const auto& server = SharedRadosgw();
  if (!server) {
    if (!server.error().not_installed) FAIL() << server.error().why;
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string_view(ci) == "true") {
      FAIL() << "CI runs every S3 test: " << server.error().why;
    }
    GTEST_SKIP() << "no local S3 server: " << server.error().why;
  }
  boto3_ = Boto3Client(*server);
  s3cmd_ = S3cmdClient(*server);
}

std::string RadosgwTest::VirtualHostEndpoint() const {
  const std::string& endpoint = account().endpoint;
  return "http://localhost" + endpoint.substr(endpoint.rfind(':'));
}

std::string RadosgwTest::NewBucket() {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = "t" + std::to_string(getpid()) + "-" + std::to_string(++buckets_made_) + "-" +
                     BucketWord(std::string(test->test_suite_name()) + "-" + test->name());
  name.resize(std::min<size_t>(name.size(), 63));
  while (name.back() == '-') name.pop_back();
  if (const auto made = boto3_.CreateBucket(name); !made) {
    ADD_FAILURE() << "cannot make the bucket " << name << ": " << made.error().text;
  }
  return name;
}

}  // namespace testing_support
