#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/json_reader.h"

namespace command {

// What one run needs, as the configuration file gives it; no field is
// validated, and a field the file does not set is empty.
struct Config {
  std::string Domain;       // "domain": the public download domain
  std::string AccessKey;    // "access_key"
  std::string SecretKey;    // "secret_key"
  std::string Bucket;       // "bucket": holds the playlists
  std::string BucketBak;    // "bucket_bak": empty means no backup copies
  std::string KeysFileLoc;  // "keys_file_loc": path of the keys file
  // Per-run endpoint overrides; empty keeps the built-in ones.
  std::string ManagementHost;  // "management_host"
  std::string UploadHost;      // "upload_host"
  std::string ListingHost;     // "listing_host"
  // "private": true signs every download address, as a private bucket's
  // domain wants it (as --private does).
  bool Private = false;
  // "secret_key_file": a file whose first line is the secret key, read by
  // loadCfg into SecretKey when "secret_key" is empty.
  std::string SecretKeyFile;
  // "service": empty for the storage service, "s3" for an S3-compatible one.
  std::string Service;
  // For "s3": "endpoint", its URL; "region", empty meaning kDefaultRegion;
  // "path_style", the bucket in the path rather than the host name.
  std::string Endpoint;
  std::string Region;
  bool PathStyle = false;
  // For "s3": AWS_SESSION_TOKEN's value, sent with temporary keys.
  std::string SessionToken;
  // Not a member: the names of the file's members that named no field (a
  // misspelt "bucket_backup", say), for the run to point out.
  std::vector<std::string> UnknownMembers;
};

// The JSON members of `config`, in the order that decides case-folded matches.
std::array<platform::json::Field, 15> ConfigFields(Config& config);

// Reads the configuration file at `path`: the first JSON value in it, which
// must be an object. Errors carry the open error ("open " + path + ": ..."),
// the JSON reader's syntax or type-mismatch text, or, for a file whose value is
// null, "json: cannot unmarshal null into value of type Config". When SecretKey
// is empty and SecretKeyFile is not, the first line of that file (without its
// LF or CR LF) becomes SecretKey; a file that cannot be read fails with its
// open or read error ("open " + path + ": "...). When both are empty,
// `secret_from_environment` (the value of UNHOST_SECRET_KEY, as a container
// platform passes a secret) becomes SecretKey.
[[nodiscard]] platform::Result<Config> loadCfg(const std::string& path,
                                               std::string_view secret_from_environment = "");

// The S3 ecosystem's variables, which fill an "s3" configuration's keys
// where the file leaves them empty.
struct AwsEnvironment {
  std::string access_key_id;      // AWS_ACCESS_KEY_ID
  std::string secret_access_key;  // AWS_SECRET_ACCESS_KEY
  std::string session_token;      // AWS_SESSION_TOKEN
};
void TakeAwsEnvironment(Config& config, const AwsEnvironment& environment);

inline constexpr char kS3Service[] = "s3";
inline constexpr char kDefaultRegion[] = "us-east-1";

// The environment variable a secret key may come from.
inline constexpr char kSecretKeyVariable[] = "UNHOST_SECRET_KEY";

// What is said of a configuration that leaves SecretKey empty in every place
// loadCfg looks, since every signed exchange is then refused.
inline constexpr char kNoSecretKeyNote[] =
    "no secret key: set secret_key, secret_key_file or UNHOST_SECRET_KEY";
// The same for an S3-compatible service, whose keys may come from its variables too.
inline constexpr char kNoS3SecretKeyNote[] =
    "no secret key: set secret_key, secret_key_file, UNHOST_SECRET_KEY or AWS_SECRET_ACCESS_KEY";
inline const char* NoSecretKeyNote(const Config& config) {
  return config.Service == kS3Service ? kNoS3SecretKeyNote : kNoSecretKeyNote;
}

// What is said of each member of the file that names nothing (a misspelt
// name, say): "configuration member "x" names nothing and is ignored"; and of
// each member given that does not apply to the configuration's service.
std::vector<std::string> UnknownMemberNotes(const Config& config);

}  // namespace command
