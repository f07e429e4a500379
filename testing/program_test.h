#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "testing/config_json.h"
#include "testing/loopback_server.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace testing_support {

// A test that runs the built `unhost` program (UNHOST_BINARY, given by the
// test target) over a keys file and a configuration it writes into a fresh
// directory of its own, `dir_`.
class ProgramTest : public ::testing::Test {
 protected:
  explicit ProgramTest(std::string_view dir_prefix) : temp_(dir_prefix) {}

  // Runs the program with `args` and expects nothing on standard error: every
  // message goes to standard output. The program inherits the test binary's
  // environment, already free of the machine's proxy settings.
  ProgramRun Run(const std::vector<std::string>& args) const {
    ProgramRun run = RunProgram(UNHOST_BINARY, args);
    EXPECT_EQ(run.err, "") << "nothing may go to standard error";
    return run;
  }

  // Writes `text` as the keys file, keys.txt; returns its path.
  std::string WriteKeys(std::string_view text) const { return temp_.Write("keys.txt", text); }

  // Writes config.json for a run over keys.txt with the keys ak and sk, the
  // download domain `domain` (host:port) and the two service endpoints, over
  // `bucket` with backups into `bucket_bak` (none when empty); returns its
  // path.
  std::string WriteConfig(const std::string& domain, const std::string& management_host,
                          const std::string& upload_host, const std::string& bucket_bak = "",
                          const std::string& bucket = "videos") const {
    return temp_.Write("config.json", ConfigJson({{"domain", domain},
                                                  {"access_key", "ak"},
                                                  {"secret_key", "sk"},
                                                  {"bucket", bucket},
                                                  {"bucket_bak", bucket_bak},
                                                  {"keys_file_loc", temp_.Path("keys.txt")},
                                                  {"management_host", management_host},
                                                  {"upload_host", upload_host}}));
  }
  // The same with `server` for the download domain and both endpoints.
  std::string WriteConfig(const LoopbackServer& server, const std::string& bucket_bak = "",
                          const std::string& bucket = "videos") const {
    return WriteConfig("127.0.0.1:" + std::to_string(server.port()), server.origin(),
                       server.origin(), bucket_bak, bucket);
  }

  const TempDir temp_;
  const std::string dir_ = temp_.path();
};

}  // namespace testing_support
