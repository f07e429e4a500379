/*
 * Sorts a refused request's error into an account-wide or bucket-wide cause, testing its status
 * before its code.
 */
#include "storage/refusal.h"

namespace storage {

namespace {

constexpr int kUnauthorized = 401;
constexpr int kNoSuchBucket = 631;

}  // namespace

Refusal RefusalOf(const platform::Error& error) {
  if (error.kind != platform::ErrorKind::kRefused) return Refusal::kNone;
  if (error.status == kUnauthorized) return Refusal::kCredentials;
  if (error.status == kNoSuchBucket) return Refusal::kNoSuchBucket;
  // S3's words for the same refusals.
  if (error.code == "SignatureDoesNotMatch" || error.code == "InvalidAccessKeyId") {
    return Refusal::kCredentials;
  }
  if (error.code == "NoSuchBucket") return Refusal::kNoSuchBucket;
  // A refused 403 whose code is AccessDenied matches no test above, so it is not treated as
  // run-wide.
  return Refusal::kNone;
}

}  // namespace storage
