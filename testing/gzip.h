#pragma once

#include <string>
#include <string_view>

namespace testing_support {

// `text` as one gzip member, as a server sends it with "Content-Encoding: gzip".
std::string Gzip(std::string_view text);

}  // namespace testing_support
