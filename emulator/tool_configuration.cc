/*
 * Gathers name and value pairs in the order they are to appear, with each value already encoded as
 * JSON, then prints them one to a line. The hosts come from the emulator's accessors, the keys and
 * buckets from its options. Exactly one of "secret_key_file" and "secret_key" is added, depending
 * on whether a file was given.
 */
#include "emulator/tool_configuration.h"

#include <filesystem>
#include <utility>
#include <vector>

#include "platform/json_writer.h"

namespace emulator {

std::string ToolConfiguration(const Emulator& emulator,
                              const std::optional<std::string>& secret_key_file) {
  const Options& options = emulator.options();
  // Values already in JSON form.
  std::vector<std::pair<std::string_view, std::string>> members = {
      {"domain", platform::json::Quoted(emulator.DownloadDomain())},
      {"management_host", platform::json::Quoted(emulator.ManagementHost())},
      {"listing_host", platform::json::Quoted(emulator.ListingHost())},
      {"upload_host", platform::json::Quoted(emulator.UploadHost())},
      {"access_key", platform::json::Quoted(options.access_key)},
  };
  if (secret_key_file) {
    // The tool may run from another folder than the emulator.
    std::error_code error;
    // Resolves links in the part of the path that exists, so a missing file is no error by itself;
    // on failure the path stays as given.
    std::filesystem::path path = std::filesystem::weakly_canonical(*secret_key_file, error);
    if (error) path = *secret_key_file;
    members.emplace_back("secret_key_file", platform::json::Quoted(path.string()));
  } else {
    members.emplace_back("secret_key", platform::json::Quoted(options.secret_key));
  }
  members.emplace_back("bucket", platform::json::Quoted(options.bucket));
  members.emplace_back("bucket_bak", platform::json::Quoted(options.other_buckets.empty()
                                                                ? std::string()
                                                                : options.other_buckets.front()));
  // A JSON boolean, hence no Quoted; the member is left out rather than written as false.
  if (options.private_download) members.emplace_back("private", "true");
  members.emplace_back("keys_file_loc", "\"\"");

  std::string out = "{\n";
  for (size_t i = 0; i < members.size(); ++i) {
    out += "  " + platform::json::Quoted(members[i].first) + ": " + members[i].second;
    // JSON allows no comma after the last member.
    out += i + 1 < members.size() ? ",\n" : "\n";
  }
  return out + "}\n";
}

}  // namespace emulator
