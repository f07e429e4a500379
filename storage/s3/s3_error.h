#pragma once

#include "platform/error.h"
#include "platform/http.h"

namespace storage::s3 {

// The refusal an S3 reply that is not a success stands for: status = its
// status, code = its error body's Code, kind kRefused. The text reads
// "NoSuchKey (404 Not Found)", with ": <Message>" after it when the body has
// one; RequestTimeTooSkewed names its cause, this machine's clock. A body
// that is not XML, is cut short or has no Code is named as such after the
// status; a reply without a body (to a HEAD) gives the status alone.
platform::Error S3ErrorOf(const platform::Response& response);

}  // namespace storage::s3
