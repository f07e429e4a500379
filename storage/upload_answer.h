#pragma once

#include <string>
#include <string_view>

namespace storage {

// What the service says it stored, from its 200 answer to an upload.
struct StoredObject {
  std::string key;   // "key"
  std::string hash;  // "hash": the ContentHash of the bytes stored
  bool operator==(const StoredObject&) const = default;
};

// Reads the body of an upload's 200 answer, a JSON object with "key" and
// "hash". The upload has succeeded whatever the body says, so this never
// fails: a member the answer lacks, or an answer that is not such an object,
// leaves the member empty.
StoredObject ReadUploadAnswer(std::string_view answer);

}  // namespace storage
