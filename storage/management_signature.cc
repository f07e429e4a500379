/*
 * Builds the signing text from the request's URL and, on demand, its body, then turns it into the
 * value that authorises a management call. An in-memory body can be looked at without consuming
 * it, but a stream can be read only once, so its bytes are collected first and put back as a new
 * in-memory body. Sign before sending, and leave path, query and body alone afterwards.
 */
#include "storage/management_signature.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <utility>

#include "platform/crypto.h"

namespace storage {
namespace {

// Reads `declared` bytes of `body` (all of it when -1).
platform::Result<std::string> ReadForSigning(platform::Body& body, int64_t declared) {
  if (declared == 0) return platform::Fail("no body");
  std::string bytes;
  std::array<char, 16384> buffer;
  while (declared < 0 || static_cast<int64_t>(bytes.size()) < declared) {
    size_t want = buffer.size();
    if (declared > 0) {
      // Never asks for more than is still due: for 20000 declared bytes, full reads take 16384 and
      // then 3616. Bytes behind the declared length stay unread and unsigned.
      want = static_cast<size_t>(
          std::min<int64_t>(want, declared - static_cast<int64_t>(bytes.size())));
    }
    auto got = body.Read(std::span<char>(buffer.data(), want));
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got == 0) {
      // A read of 0 bytes is the end of the stream, a normal finish only when no length was
      // declared.
      if (declared < 0) break;
      return platform::Fail("body ended after " + std::to_string(bytes.size()) + " of " +
                            std::to_string(declared) + " declared bytes");
    }
    bytes.append(buffer.data(), *got);
  }
  return bytes;
}

}  // namespace

platform::Result<std::string> SignManagementRequest(const Credentials& credentials,
                                                    platform::Request& request, bool include_body) {
  // The decoded path: an escaped "/" (%2F) is signed as "/".
  std::string text = request.url.path;
  if (!request.url.raw_query.empty()) {
    text += '?';
    text += request.url.raw_query;
  }
  text += '\n';
  if (include_body && request.body != nullptr) {
    if (auto* memory = dynamic_cast<platform::MemoryBody*>(request.body.get())) {
      text += memory->Unread();
    } else {
      auto bytes = ReadForSigning(*request.body, request.content_length);
      if (!bytes) return std::unexpected(std::move(bytes.error()));
      text += *bytes;
      // The inner transport must send exactly the bytes that were signed.
      request.body = std::make_unique<platform::MemoryBody>(std::move(*bytes));
    }
  }
  return credentials.access_key + ":" +
         platform::Base64UrlEncode(platform::HmacSha1(credentials.secret_key, text));
}

}  // namespace storage
