/*
 * Each request goes to `serve_` first; when that gives no reply, uploads write and downloads read
 * one map under `mutex_`, while copies leave it unchanged.
 */
#include "testing/faulty_bucket.h"

namespace testing_support {

namespace {

// The part of a multipart form body between `start` and the next delimiter.
std::string FormField(const std::string& body, size_t from, const std::string& start) {
  from = body.find(start, from);
  if (from == std::string::npos) return {};
  const size_t begin = from + start.size();
  // With no later delimiter the count is npos - begin, which substr cuts to the rest.
  return body.substr(begin, body.find("\r\n--", begin) - begin);
}

}  // namespace

std::pair<std::string, std::string> UploadedObject(const std::string& form) {
  const std::string key = FormField(form, 0, "name=\"key\"\r\n\r\n");
  // Searching on from the filename skips the blank lines that end earlier parts' headers.
  const size_t file = form.find("filename=");
  if (file == std::string::npos) return {key, {}};
  return {key, FormField(form, file, "\r\n\r\n")};
}

// `server_` is declared last: its threads start after the members they use and are joined before
// those go.
FaultyBucket::FaultyBucket(std::map<std::string, std::string> objects, Serve serve)
    : objects_(std::move(objects)),
      serve_(std::move(serve)),
      server_([this](const RecordedRequest& request) { return Answer(request); }) {}

std::map<std::string, std::string> FaultyBucket::objects() const {
  std::lock_guard lock(mutex_);
  return objects_;
}

Reply FaultyBucket::Answer(const RecordedRequest& request) {
  // Called before locking, so `serve_` may itself call objects() without deadlock.
  if (auto special = serve_(request)) return *special;
  const std::vector<std::pair<std::string, std::string>> json = {
      {"Content-Type", "application/json"}};
  std::lock_guard lock(mutex_);
  if (request.method == "POST" && request.target.starts_with("/copy/")) {
    return MakeReply(200, "OK", json, "{}");
  }
  if (request.method == "POST") {
    auto [key, bytes] = UploadedObject(request.body);
    objects_[key] = std::move(bytes);
    return MakeReply(200, "OK", json, "{}");
  }
  // Drops the leading slash: "/a/b" looks up "a/b".
  auto found = objects_.find(request.target.substr(1));
  if (found == objects_.end()) return MakeReply(404, "Not Found");
  return MakeReply(200, "OK", {}, found->second);
}

}  // namespace testing_support
