#pragma once

#include <string>
#include <vector>

namespace platform {

// A library the process runs with, and the version it reports.
struct LibraryVersion {
  std::string name;     // "libcurl"
  std::string version;  // "7.88.1"
};

// libcurl, the TLS library libcurl uses ("OpenSSL/3.0.15"; "none" for a
// libcurl without TLS) and zlib, as loaded into this process: the shared
// libraries found at run time, which a bug report needs, not the headers the
// program was built against.
std::vector<LibraryVersion> RuntimeLibraries();

}  // namespace platform
