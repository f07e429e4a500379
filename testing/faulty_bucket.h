#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "testing/loopback_server.h"

namespace testing_support {

// A bucket behind one loopback server that stands in for all three of its
// peers: GET /<key> is the download domain, POST / the upload endpoint, POST
// /copy/... the management endpoint (every copy is made). How it answers is
// the test's `serve`, which may hand back nullopt to let the bucket answer
// normally: the object, or storing the uploaded form.
class FaultyBucket {
 public:
  using Serve = std::function<std::optional<Reply>(const RecordedRequest&)>;

  explicit FaultyBucket(
      std::map<std::string, std::string> objects,
      Serve serve = [](const RecordedRequest&) { return std::nullopt; });

  const LoopbackServer& server() const { return server_; }
  // The objects as they stand now, by key.
  std::map<std::string, std::string> objects() const;

 private:
  Reply Answer(const RecordedRequest& request);

  mutable std::mutex mutex_;
  std::map<std::string, std::string> objects_;
  Serve serve_;
  LoopbackServer server_;
};

// The key of an upload form's "key" part and the bytes of its "file" part.
std::pair<std::string, std::string> UploadedObject(const std::string& form);

}  // namespace testing_support
