#pragma once

// The tests' S3 server: Ceph's radosgw on loopback, started by
// scripts/s3-server.sh on first use. Under ctest every test process of a
// run shares one: CMake's s3_server fixture names the folder of the build's
// servers in UNHOST_TEST_S3_DIR, the first test that needs one starts it in
// run-<ctest's pid> there (the others wait on a lock), and the fixture's
// cleanup stops it after the last test; it stops with ctest at the latest. A
// test binary run by itself starts a server of its own and stops it at exit.

#include <gtest/gtest.h>

#include <expected>
#include <string>

#include "testing/s3_clients.h"

namespace testing_support {

struct RadosgwUnavailable {
  bool not_installed = false;  // the Ceph packages, boto3 or s3cmd are missing
  std::string why;
};

// The server of this test process, started on its first call.
const std::expected<S3Account, RadosgwUnavailable>& SharedRadosgw();

// Registered by the tests' main: stops at exit the server that this process
// started for itself.
class RadosgwEnvironment final : public ::testing::Environment {
 public:
  void TearDown() override;
};

// A test on the shared server. Skipped when radosgw is not installed, but
// under CI (CI=true) failed, so that CI can never pass without these tests;
// failed when radosgw is installed but does not start.
class RadosgwTest : public ::testing::Test {
 protected:
  void SetUp() override;

  const S3Account& account() const { return *SharedRadosgw(); }
  // The endpoint for virtual-host requests, "http://localhost:PORT": radosgw
  // takes BUCKET.localhost for the bucket's host, and libcurl resolves every
  // name under localhost to loopback by itself.
  std::string VirtualHostEndpoint() const;
  // A new empty bucket. The server is shared by the tests that run at the
  // same time, so each test makes buckets of its own (named after it).
  std::string NewBucket();

  const Boto3Client& boto3() const { return boto3_; }
  const S3cmdClient& s3cmd() const { return s3cmd_; }

 private:
  Boto3Client boto3_{{}};
  S3cmdClient s3cmd_{{}};
  int buckets_made_ = 0;
};

}  // namespace testing_support
