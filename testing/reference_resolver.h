#pragma once

#include <string>

namespace testing_support {

// What `reference` names from the document "http://h" + `base_path`, as path,
// query and fragment (RFC 3986, 5.2.2 and 5.2.3), written apart from the
// program's own path handling so that a test checks one against the other.
// A reference with a scheme or an authority gives "(not relative: ...)".
std::string Resolve(const std::string& base_path, const std::string& reference);

// What the absolute address's path names, query and fragment kept, an empty
// path being "/" and dot segments removed.
std::string Named(const std::string& target);

}  // namespace testing_support
