// A playlist's --relative writes references from the playlist's directory to
// each address's path. Whatever the two paths hold (dot segments, empty
// segments, ":", "?" and "#" in the target, bytes of any kind), the reference
// resolved against the playlist's own address, by a resolver written apart
// from ours (testing/reference_resolver), must name the target; so must one
// made from a directory that a BaseURL's resolution gives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "playlist/relative_path.h"
#include "testing/reference_resolver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The playlist's path, the target's path (with its query and fragment),
  // and a relative BaseURL, each a line.
  const size_t first = text.find('\n');
  if (first == std::string_view::npos) return 0;
  const size_t second = text.find('\n', first + 1);
  std::string base(text.substr(0, first));
  const std::string_view rest = text.substr(first + 1);
  std::string target(
      rest.substr(0, second == std::string_view::npos ? rest.size() : second - first - 1));
  // Both as an address writes them: from "/", no "?" or "#" in the base.
  if (base.find_first_of("?#") != std::string::npos) return 0;
  if (!base.starts_with('/')) base.insert(0, "/");
  if (!target.starts_with('/')) target.insert(0, "/");

  const std::string reference = playlist::RelativeReference(base, target);
  if (reference.empty()) std::abort();
  const std::string want = testing_support::Named("http://h" + target);
  if (testing_support::Resolve(base, reference) != want) std::abort();

  if (second != std::string_view::npos) {
    // A directory as a BaseURL below the base makes it, and a reference from there.
    const std::string_view base_url = text.substr(second + 1);
    if (base_url.starts_with("//") || base_url.find(':') != std::string_view::npos) return 0;
    const std::string directory = playlist::ResolvedDirectory(base, base_url);
    if (!directory.starts_with('/') || !directory.ends_with('/')) std::abort();
    std::string from_directory;
    playlist::AppendReferenceFromDirectory(from_directory, directory, target);
    if (testing_support::Resolve(directory + "x", from_directory) != want) std::abort();
    if (playlist::RelativeReference(directory, target) != from_directory) std::abort();
  }
  return 0;
}
