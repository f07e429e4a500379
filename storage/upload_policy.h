#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace storage {

// The record signed into an upload token: every member is one the service
// reads, although the tool itself sets only the scope, the deadline and
// insertOnly.
// Members stand in the order of their JSON members. `deadline` holds a
// relative expiry in seconds while the record is in the caller's hands; the
// token minter writes the absolute deadline into its own copy.
struct UploadPolicy {
  std::string scope;  // bucket ":" key
  uint32_t deadline = 0;
  uint16_t insert_only = 0;
  uint8_t detect_mime = 0;
  uint8_t callback_fetch_key = 0;
  int64_t fsize_limit = 0;
  std::string mime_limit;
  std::string save_key;
  std::string callback_url;
  std::string callback_host;
  std::string callback_body;
  std::string callback_body_type;
  std::string return_url;
  std::string return_body;
  std::string persistent_ops;
  std::string persistent_notify_url;
  std::string persistent_pipeline;
  std::string async_ops;
  std::string end_user;
  std::string checksum;
};

// The policy's JSON bytes as the service verifies them: "scope" and "deadline"
// always, every other member only when non-zero or non-empty, no whitespace.
std::string UploadPolicyJson(const UploadPolicy& policy);

}  // namespace storage
