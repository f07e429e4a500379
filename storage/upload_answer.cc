#include "storage/upload_answer.h"

#include <array>

#include "platform/json_reader.h"

namespace storage {

StoredObject ReadUploadAnswer(std::string_view answer) {
  StoredObject stored;
  const std::array<platform::json::Field, 2> fields = {{
      {"key", &stored.key},
      {"hash", &stored.hash},
  }};
  // A type mismatch can leave one member filled: all or nothing.
  if (!platform::json::DecodeFirstValue(answer, "storage.StoredObject", fields)) return {};
  return stored;
}

}  // namespace storage
