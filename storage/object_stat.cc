/*
 * Asks the service about one object and turns its JSON answer into an ObjectStat. StatObject
 * builds the URL, has CallService fill a string with the body and passes that to ParseObjectStat,
 * which needs no connection. The outer Result carries failures and the inner optional tells
 * whether the object exists, so callers must check both.
 */
#include "storage/object_stat.h"

#include <array>

#include "platform/json_reader.h"
#include "storage/call_service.h"
#include "storage/encoded_entry.h"

namespace storage {
namespace {

// The service's status for a key that holds no object.
constexpr int kNoSuchObject = 612;

}  // namespace

platform::Result<ObjectStat> ParseObjectStat(std::string_view answer) {
  auto unexpected = [](std::string_view what) {
    return platform::Fail("unexpected stat answer: " + std::string(what));
  };
  ObjectStat stat;
  // Tells a missing "fsize" from a size of 0, which is valid for an empty object. The hash needs
  // no such flag, since an empty one is refused anyway.
  bool size_seen = false;
  const std::array<platform::json::Field, 4> fields = {{
      {"fsize", &stat.size, &size_seen},
      {"hash", &stat.hash},
      {"mimeType", &stat.mime_type},
      {"putTime", &stat.put_time},
  }};
  auto decoded = platform::json::DecodeFirstValue(answer, "storage.ObjectStat", fields);
  // Only the bare "EOF" of an empty answer is reworded; a cut-off object keeps its "unexpected
  // EOF".
  if (!decoded)
    return unexpected(decoded.error().text == "EOF" ? "it is empty" : decoded.error().text);
  // A null decodes without an error, so it has to be caught before the member checks, which would
  // otherwise blame a missing "fsize".
  if (*decoded == platform::json::Decoded::kNull) return unexpected("it is null, not an object");
  if (!size_seen) return unexpected("it has no \"fsize\"");
  if (stat.hash.empty()) return unexpected("it has no \"hash\"");
  return stat;
}

platform::Result<std::optional<ObjectStat>> StatObject(ServiceConnection& connection,
                                                       std::string_view bucket,
                                                       std::string_view key) {
  const std::string url = connection.management_host() + "/stat/" + EncodedEntry(bucket, key);
  std::string answer;
  CallOptions options;
  options.answer = &answer;
  auto called = CallService(connection.client(), "POST", url, "application/x-www-form-urlencoded",
                            nullptr, 0, options);
  if (!called) {
    // A missing object is a successful result holding nullopt, not an error.
    if (called.error().status == kNoSuchObject) return std::nullopt;
    return std::unexpected(std::move(called.error()));
  }
  auto stat = ParseObjectStat(answer);
  if (!stat) return std::unexpected(std::move(stat.error()));
  return *std::move(stat);
}

}  // namespace storage
