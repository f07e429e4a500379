/*
 * Runs DownloadStopsRun over a table of refusals, anonymous and signed, and compares the whole
 * text, where an empty one means that the run goes on.
 */
#include "work/key_steps.h"

#include <gtest/gtest.h>

namespace work {
namespace {

TEST(DownloadStopsRun, OnlyRefusalsEveryKeyWouldMeetStopTheRun) {
  const platform::Error domain_401{"Get http://cdn/a.m3u8: 401 Unauthorized", 401,
                                   platform::ErrorKind::kRefused};
  platform::Error s3_signature{"SignatureDoesNotMatch (403 Forbidden)", 403,
                               platform::ErrorKind::kRefused};
  // The code is what sends a signed refusal on to StopsRun; domain_401 has none, so its signed
  // case ends empty before that.
  s3_signature.code = "SignatureDoesNotMatch";
  platform::Error s3_no_key{"NoSuchKey (404 Not Found)", 404, platform::ErrorKind::kRefused};
  s3_no_key.code = "NoSuchKey";
  const struct {
    const char* name;
    // A reference to one of the errors above, which outlive the table.
    const platform::Error& cause;
    bool private_download;
    std::string stops;
  } cases[] = {
      {"anonymous 401", domain_401, false,
       "stopping: the domain refused the download (401 Unauthorized); a private bucket? run "
       "again with --private"},
      // A signed address the domain refuses says nothing of the other keys.
      {"signed address 401", domain_401, true, ""},
      {"signed read, bad signature", s3_signature, true,
       "stopping: the service refused the credentials (SignatureDoesNotMatch (403 Forbidden)); "
       "check access_key and secret_key"},
      {"signed read, no such key", s3_no_key, true, ""},
  };
  for (const auto& c : cases) {
    // EXPECT lets the remaining cases run after a mismatch, and the name tells which one it was.
    EXPECT_EQ(DownloadStopsRun(c.cause, c.private_download), c.stops) << c.name;
  }
}

}  // namespace
}  // namespace work
