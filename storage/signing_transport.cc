/*
 * Signs a request and hands it to the inner transport, adding the body to the signed text only for
 * the exact form content type.
 */
#include "storage/signing_transport.h"

#include <utility>

#include "storage/management_signature.h"

namespace storage {

platform::Result<platform::Response> SigningTransport::RoundTrip(platform::Request& request) {
  const std::string* content_type = request.headers.Get("Content-Type");
  const bool include_body = request.body != nullptr && content_type != nullptr &&
                            *content_type == "application/x-www-form-urlencoded";
  auto signature = SignManagementRequest(credentials_, request, include_body);
  if (!signature) return std::unexpected(std::move(signature.error()));
  // Set only after signing succeeded; the caller's request is changed in place, so it keeps this
  // header.
  request.headers.Set("Authorization", "QBox " + *signature);
  return inner_->RoundTrip(request);
}

}  // namespace storage
