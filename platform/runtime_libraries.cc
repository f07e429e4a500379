#include "platform/runtime_libraries.h"

#include <curl/curl.h>
#include <zlib.h>

namespace platform {

std::vector<LibraryVersion> RuntimeLibraries() {
  const curl_version_info_data* curl = curl_version_info(CURLVERSION_NOW);
  // zlibVersion() rather than libcurl's own report: our gzip decoder calls zlib
  // directly, and libcurl may have been built without it.
  return {
      {"libcurl", curl->version},
      {"TLS library", curl->ssl_version != nullptr ? curl->ssl_version : "none"},
      {"zlib", zlibVersion()},
  };
}

}  // namespace platform
