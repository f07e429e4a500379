/*
 * Drives two outside S3 programs, a boto3 script under Python and s3cmd, to create buckets and to
 * store, fetch, list and inspect objects. Each client method builds an argument list, runs one
 * child process to its end through RunProgram, and turns a nonzero exit into an error carrying the
 * child's output. Bulk data passes through files in a temporary directory made for that call,
 * while key lists and object details are parsed from standard output. The clients share no state
 * between calls beyond the account, which reaches boto3 through environment variables and s3cmd
 * through a configuration file.
 */
#include "testing/s3_clients.h"

#include <sys/stat.h>

#include <string>

#include "platform/crypto.h"
#include "platform/json_writer.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace testing_support {

namespace {

// Debian's interpreter, which python3-boto3 is installed for (another python3
// on PATH may lack it).
constexpr char kPython[] = "/usr/bin/python3";
constexpr char kS3cmd[] = "/usr/bin/s3cmd";
constexpr char kBoto3Script[] = UNHOST_SOURCE_DIR "/testing/boto3_client.py";

// The credentials travel in the environment, so they stay out of the argument list.
std::vector<std::pair<std::string, std::string>> Boto3Environment(const S3Account& account) {
  return {{"S3_ENDPOINT", account.endpoint},
          {"S3_REGION", account.region},
          {"AWS_ACCESS_KEY_ID", account.access_key},
          {"AWS_SECRET_ACCESS_KEY", account.secret_key}};
}

// `args` must begin with the script's subcommand, since the error text names it. A program that
// could not be started has exit code -1, so it fails here too, with the reason taken from `err`.
platform::Result<ProgramRun> RunBoto3(const S3Account& account, std::vector<std::string> args) {
  args.insert(args.begin(), kBoto3Script);
  ProgramRun run = RunProgram(kPython, args, Boto3Environment(account));
  if (run.exit_code != 0) {
    // The script path now sits at index 0, which puts the subcommand at index 1.
    return platform::Fail("boto3 " + args[1] + " failed (exit " + std::to_string(run.exit_code) +
                          "): " + run.err);
  }
  return run;
}

// The 0-9a-fA-F digit's value, or -1.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The keys come back percent-encoded, one a line, so that no byte of a key
// can be taken for the end of one.
std::string PercentDecoded(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A "%" without two hex digits after it is kept as it stands: "%2F" gives 2 * 16 + 15 = 47, a
    // "/", while "%4" stays "%4".
    if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
        HexDigit(text[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The views point into `text`, so the string behind it must outlive them. A final newline adds no
// empty line, but one in the middle does: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // CR is dropped only at the end, where a CRLF line leaves one after the split at LF.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

std::string Uri(std::string_view bucket, std::string_view key) {
  return "s3://" + std::string(bucket) + "/" + std::string(key);
}

}  // namespace

// The lookup is exact, so the name must be given in lower case. A missing header and an empty one
// both give an empty string.
std::string S3Object::Header(const std::string& lower_case_name) const {
  const auto found = headers.find(lower_case_name);
  return found == headers.end() ? std::string() : found->second;
}

platform::Status Boto3Client::CreateBucket(std::string_view bucket) const {
  const auto run = RunBoto3(account_, {"create-bucket", std::string(bucket)});
  if (!run) return std::unexpected(run.error());
  return {};
}

platform::Status Boto3Client::AllowAnonymousReads(std::string_view bucket) const {
  const auto run = RunBoto3(account_, {"allow-anonymous-reads", std::string(bucket)});
  if (!run) return std::unexpected(run.error());
  return {};
}

// All objects go to the script in one JSON file and one run. Bodies are Base64, so arbitrary bytes
// survive inside JSON: key "a" with body "hi" in one part and no headers becomes
// {"key":"a","body":"aGk=","parts":1,"headers":[]}.
platform::Status Boto3Client::Put(std::string_view bucket,
                                  const std::vector<S3ObjectToPut>& objects) const {
  std::string json = "[";
  for (const S3ObjectToPut& object : objects) {
    // A size above 1 means something already follows the opening bracket, so a comma is due.
    if (json.size() > 1) json += ",";
    json += "{\"key\":" + platform::json::Quoted(object.key) + ",\"body\":\"" +
            platform::Base64Encode(object.body) + "\",\"parts\":" + std::to_string(object.parts) +
            ",\"headers\":[";
    for (size_t i = 0; i < object.headers.size(); ++i) {
      if (i > 0) json += ",";
      json += "[" + platform::json::Quoted(object.headers[i].first) + "," +
              platform::json::Quoted(object.headers[i].second) + "]";
    }
    json += "]}";
  }
  json += "]";
  // Kept in a named variable so that the directory lasts until the script has read the file.
  const TempDir dir("unhost-boto3");
  const auto run =
      RunBoto3(account_, {"put", std::string(bucket), dir.Write("objects.json", json)});
  if (!run) return std::unexpected(run.error());
  return {};
}

// The result has one entry per key, in the order asked, with nullopt for a key answered by 404.
// Any other status but 200 fails the whole call.
platform::Result<std::vector<std::optional<S3Object>>> Boto3Client::Get(
    std::string_view bucket, const std::vector<std::string>& keys) const {
  const TempDir dir("unhost-boto3");
  std::vector<std::string> args = {"get", std::string(bucket), dir.path()};
  args.insert(args.end(), keys.begin(), keys.end());
  const auto run = RunBoto3(account_, std::move(args));
  if (!run) return std::unexpected(run.error());
  std::vector<std::optional<S3Object>> objects;
  for (size_t i = 0; i < keys.size(); ++i) {
    // Files are named by the key's position, not the key, so a "/" in a key or a repeated key
    // cannot disturb the paths.
    const std::string stem = dir.Path(std::to_string(i));
    const std::string status = ReadFile(stem + ".status");
    if (status == "404") {
      objects.emplace_back(std::nullopt);
      continue;
    }
    if (status != "200") return platform::Fail("boto3 get left no answer for " + keys[i]);
    S3Object object{ReadFile(stem + ".body"), {}};
    // Held in a variable because the lines below are views into it.
    const std::string headers = ReadFile(stem + ".headers");
    for (std::string_view line : Lines(headers)) {
      // The split is at the first colon, so a value may hold more of them.
      const size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      object.headers[std::string(line.substr(0, colon))] =
          std::string(Trimmed(line.substr(colon + 1)));
    }
    objects.emplace_back(std::move(object));
  }
  return objects;
}

platform::Result<std::optional<S3Object>> Boto3Client::Get(std::string_view bucket,
                                                           const std::string& key) const {
  auto objects = Get(bucket, std::vector<std::string>{key});
  if (!objects) return std::unexpected(objects.error());
  // A successful call returns one entry per key, so there is a front element here.
  return std::move(objects->front());
}

platform::Result<std::vector<std::string>> Boto3Client::ListKeys(std::string_view bucket,
                                                                 std::string_view prefix) const {
  const auto run = RunBoto3(account_, {"list", std::string(bucket), std::string(prefix)});
  if (!run) return std::unexpected(run.error());
  std::vector<std::string> keys;
  // Decoding comes after splitting, so an encoded newline stays inside its key.
  for (std::string_view line : Lines(run->out)) keys.push_back(PercentDecoded(line));
  return keys;
}

namespace {

// s3cmd takes its keys from a configuration file, never from its command
// line, where any process could read them.
class S3cmdConfig {
 public:
  explicit S3cmdConfig(const S3Account& account) : dir_("unhost-s3cmd") {
    std::string host = account.endpoint;
    const bool https = host.starts_with("https://");
    host.erase(0, host.find("://") + 3);
    path_ = dir_.Write(
        "s3cfg", "[default]\naccess_key = " + account.access_key +
                     "\nsecret_key = " + account.secret_key + "\nhost_base = " + host +
                     "\nhost_bucket = " + host + "\nuse_https = " + (https ? "True" : "False") +
                     "\nbucket_location = " + account.region + "\nsignature_v2 = False\n");
    // The file holds the secret key, so only its owner may read or write it.
    chmod(path_.c_str(), 0600);
  }
  const std::string& path() const { return path_; }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  std::string path_;
};

platform::Result<ProgramRun> RunS3cmd(const S3cmdConfig& config, std::vector<std::string> args) {
  // Two arguments go in front, which moves the subcommand to index 2 for the error text.
  args.insert(args.begin(), {"--config", config.path()});
  ProgramRun run = RunProgram(kS3cmd, args);
  if (run.exit_code != 0) {
    return platform::Fail("s3cmd " + args[2] + " failed (exit " + std::to_string(run.exit_code) +
                          "): " + run.err + run.out);
  }
  return run;
}

}  // namespace

platform::Status S3cmdClient::Put(std::string_view bucket, const S3ObjectToPut& object) const {
  if (object.parts > 1) return platform::Fail("s3cmd makes no multipart object of a few bytes");
  const S3cmdConfig config(account_);
  // --no-preserve: no file attributes of the body's among the metadata.
  std::vector<std::string> args = {"put", config.dir().Write("body", object.body),
                                   Uri(bucket, object.key), "--no-preserve",
                                   "--no-guess-mime-type"};
  for (const auto& [name, value] : object.headers) {
    // The content type has an option of its own; the other headers are passed on as name:value.
    if (name == "Content-Type" || name == "content-type") {
      args.push_back("--mime-type=" + value);
    } else {
      args.push_back("--add-header=" + name + ":" + value);
    }
  }
  const auto run = RunS3cmd(config, std::move(args));
  if (!run) return std::unexpected(run.error());
  return {};
}

platform::Result<std::string> S3cmdClient::GetBody(std::string_view bucket,
                                                   std::string_view key) const {
  const S3cmdConfig config(account_);
  const std::string out = config.dir().Path("body");
  // --force lets s3cmd overwrite an existing output file.
  const auto run = RunS3cmd(config, {"get", "--force", Uri(bucket, key), out});
  if (!run) return std::unexpected(run.error());
  return ReadFile(out);
}

platform::Result<std::map<std::string, std::string>> S3cmdClient::Info(std::string_view bucket,
                                                                       std::string_view key) const {
  const S3cmdConfig config(account_);
  const auto run = RunS3cmd(config, {"info", Uri(bucket, key)});
  if (!run) return std::unexpected(run.error());
  std::map<std::string, std::string> info;
  for (std::string_view line : Lines(run->out)) {
    const size_t colon = line.find(':');
    // Details are the lines indented by three spaces: "   MIME type: text/plain" gives "MIME type"
    // and "text/plain". The unindented heading naming the object is skipped, and a repeated name
    // keeps its last value.
    if (colon == std::string_view::npos || !line.starts_with("   ")) continue;
    info[std::string(Trimmed(line.substr(0, colon)))] =
        std::string(Trimmed(line.substr(colon + 1)));
  }
  return info;
}

}  // namespace testing_support
