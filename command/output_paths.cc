/*
 * Refuses output paths that would overwrite an input or each other, without opening or creating
 * anything. CheckOutputPaths takes each given output in turn and puts it through SameFile against
 * the keys file, the configuration file and then the outputs before it. The first clash found is
 * returned, and a default Status means there was none.
 */
#include "command/output_paths.h"

#include <sys/stat.h>

#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/quoted_key.h"

namespace command {

bool SameFile(const std::string& a, const std::string& b) {
  if (a == b) return true;
  struct stat sa, sb;
  const bool a_exists = ::stat(a.c_str(), &sa) == 0;
  const bool b_exists = ::stat(b.c_str(), &sb) == 0;
  // Inode numbers are unique only within one device, so both have to match.
  if (a_exists && b_exists) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  if (a_exists != b_exists) return false;
  // Neither exists yet: creating one would create the other.
  std::error_code ea, eb;
  // A relative path is made absolute first, because weakly_canonical may leave it relative when
  // none of it exists: from /tmp, "x" then equals /tmp/x.
  const auto ca = std::filesystem::weakly_canonical(std::filesystem::absolute(a, ea), ea);
  const auto cb = std::filesystem::weakly_canonical(std::filesystem::absolute(b, eb), eb);
  return !ea && !eb && ca == cb;
}

platform::Status CheckOutputPaths(const Options& options, const std::string& config_path,
                                  const std::string& keys_path) {
  struct Output {
    std::string_view option;
    const std::string& path;
  };
  const Output outputs[] = {
      {"--failed-keys", options.failed_keys},
      {"--report", options.report},
      {"--checkpoint", options.checkpoint},
  };
  for (size_t i = 0; i < std::size(outputs); ++i) {
    const Output& out = outputs[i];
    if (out.path.empty()) continue;
    const std::string named = "invalid configuration: " + std::string(out.option) + " " +
                              platform::QuoteKey(out.path) + " is the ";
    if (!keys_path.empty() && SameFile(out.path, keys_path)) {
      return platform::Fail(named + "keys file, which would be overwritten");
    }
    if (!config_path.empty() && SameFile(out.path, config_path)) {
      return platform::Fail(named + "configuration file, which would be overwritten");
    }
    // Looking only at earlier outputs tests each pair once and names the earlier option first, as
    // in "--failed-keys and --report".
    for (size_t j = 0; j < i; ++j) {
      if (!outputs[j].path.empty() && SameFile(out.path, outputs[j].path)) {
        return platform::Fail("invalid configuration: " + std::string(outputs[j].option) + " and " +
                              std::string(out.option) + " name the same file (" +
                              platform::QuoteKey(out.path) + ")");
      }
    }
  }
  return {};
}

}  // namespace command
