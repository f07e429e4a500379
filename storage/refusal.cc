/*
 * Picks out, by error kind and then status, the refusals that concern the whole account or bucket.
 */
#include "storage/refusal.h"

namespace storage {

namespace {

constexpr int kUnauthorized = 401;
constexpr int kNoSuchBucket = 631;

}  // namespace

Refusal RefusalOf(const platform::Error& error) {
  // Without this, a 401 on another kind of error would count as kCredentials.
  if (error.kind != platform::ErrorKind::kRefused) return Refusal::kNone;
  if (error.status == kUnauthorized) return Refusal::kCredentials;
  if (error.status == kNoSuchBucket) return Refusal::kNoSuchBucket;
  return Refusal::kNone;
}

}  // namespace storage
