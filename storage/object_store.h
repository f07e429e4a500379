#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/http.h"
#include "storage/object_listing.h"
#include "storage/object_stat.h"
#include "storage/upload_answer.h"

namespace storage {

// What a write that never overwrites came to: a copy, or a store of a new key.
enum class CopyOutcome {
  kMade,
  // The destination already held an object, which is never overwritten; it
  // keeps the version first copied into it.
  kAlreadyThere,
};

// A bucket the tool works on, whatever service keeps it: the exchanges the
// kinds of work need, each about one object of this bucket or of another
// bucket reached with the same keys and endpoints (the backup bucket). The
// hashes in its stats, listings and stored objects are HashOf the bytes.
class ObjectStore {
 public:
  virtual ~ObjectStore() = default;

  // The transport of the bucket's exchanges, which downloads share.
  virtual platform::Transport& transport() const = 0;

  // The hash this bucket's stats give for an object holding `bytes`.
  virtual std::string HashOf(std::string_view bytes) const = 0;
  // What a later StoreOver needs to know that the object still holds the
  // `read` bytes; empty for a bucket that cannot make its store conditional.
  virtual std::string ReadMark(std::string_view read) const = 0;

  // Copies this bucket's `key` into destination_bucket:key; a destination
  // that already holds an object is never overwritten and gives kAlreadyThere.
  [[nodiscard]] virtual platform::Result<CopyOutcome> CopyTo(std::string_view destination_bucket,
                                                             std::string_view key) = 0;
  // Copies source_bucket:key over this bucket's `key`, whatever it holds.
  [[nodiscard]] virtual platform::Status CopyOver(std::string_view source_bucket,
                                                  std::string_view key) = 0;
  // The facts of bucket:key; nullopt when there is no such object.
  [[nodiscard]] virtual platform::Result<std::optional<ObjectStat>> StatIn(
      std::string_view bucket, std::string_view key) = 0;
  // One page of the keys of `bucket` that begin with `prefix`, from `marker`
  // on (empty: the first page).
  [[nodiscard]] virtual platform::Result<ListingPage> ListPageIn(std::string_view bucket,
                                                                 std::string_view prefix,
                                                                 std::string_view marker,
                                                                 int limit) = 0;
  // Stores `bytes` under this bucket's `key`. With a `read_mark` (ReadMark of
  // what was read), nothing is stored unless the key still holds those bytes.
  // `stored`, when given, receives what the service says it stored.
  [[nodiscard]] virtual platform::Status StoreOver(std::string_view key, std::string_view bytes,
                                                   std::string_view read_mark,
                                                   StoredObject* stored) = 0;
  // Stores `bytes` under `key` only when no object is there: kAlreadyThere,
  // writing nothing, over an existing one.
  [[nodiscard]] virtual platform::Result<CopyOutcome> StoreNew(std::string_view key,
                                                               std::string_view bytes) = 0;
  // The object's bytes by a signed read from the bucket's own endpoint, for a
  // private bucket; nullopt for a bucket whose private objects are read
  // through a signed address of the download domain instead.
  [[nodiscard]] virtual std::optional<platform::Result<std::string>> SignedRead(
      std::string_view key) = 0;
};

}  // namespace storage
