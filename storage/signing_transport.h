#pragma once

#include <utility>

#include "platform/error.h"
#include "platform/http.h"
#include "storage/credentials.h"

namespace storage {

// A transport stage that signs every management request before passing it on:
// it sets "Authorization: QBox <access key>:<signature>", replacing any value
// already there. The body is signed only for a form-encoded request, that is
// when the first "Content-Type" is exactly "application/x-www-form-urlencoded"
// (a charset parameter behind it leaves the body out). When signing fails
// nothing is sent and the signing error is returned.
class SigningTransport final : public platform::Transport {
 public:
  // `inner` must outlive this stage.
  SigningTransport(Credentials credentials, platform::Transport& inner)
      : credentials_(std::move(credentials)), inner_(&inner) {}

  [[nodiscard]] platform::Result<platform::Response> RoundTrip(platform::Request& request) override;

  const Credentials& credentials() const { return credentials_; }

 private:
  Credentials credentials_;
  platform::Transport* inner_;
};

}  // namespace storage
