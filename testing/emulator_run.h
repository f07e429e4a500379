#pragma once

// What the whole runs of the program against the emulator share: the
// emulator they start and the configuration that points the program at it.
// Header only: the testing library does not link the emulator.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "emulator/emulator.h"

namespace testing_support {

// An emulator over `root` with the keys ak and sk, serving `bucket` and
// knowing `other_buckets` (the backup bucket); an idle connection is closed
// after a second, so that stopping it is quick.
inline emulator::Options EmulatorOptions(std::string root, std::string bucket = "videos",
                                         std::vector<std::string> other_buckets = {
                                             "videos-backup"}) {
  emulator::Options options;
  options.root = std::move(root);
  options.access_key = "ak";
  options.secret_key = "sk";
  options.bucket = std::move(bucket);
  options.other_buckets = std::move(other_buckets);
  options.keep_alive_seconds = 1;
  return options;
}

// Starts an emulator with `options` into `emulator`; a fatal failure of the
// test when it cannot.
inline void StartEmulator(const emulator::Options& options,
                          std::unique_ptr<emulator::Emulator>& emulator) {
  auto started = emulator::Emulator::Start(options);
  ASSERT_TRUE(started) << started.error().text;
  emulator = std::move(*started);
}

// The members of a configuration for a run against `emulator` over the keys
// file `keys_file`, backing up into `bucket_bak` (none when empty), in the
// order a configuration file usually has them.
inline std::vector<std::pair<std::string, std::string>> EmulatorConfigMembers(
    const emulator::Emulator& emulator, const std::string& keys_file, const std::string& bucket_bak,
    const std::string& access_key = "ak", const std::string& secret_key = "sk",
    const std::string& bucket = "videos") {
  return {{"domain", emulator.DownloadDomain()},
          {"access_key", access_key},
          {"secret_key", secret_key},
          {"bucket", bucket},
          {"bucket_bak", bucket_bak},
          {"keys_file_loc", keys_file},
          {"management_host", emulator.ManagementHost()},
          {"listing_host", emulator.ListingHost()},
          {"upload_host", emulator.UploadHost()}};
}

}  // namespace testing_support
