/*
 * Turns an UploadPolicy into compact JSON by appending to one string. AppendText and AppendNumber
 * decide whether a member appears at all, and AppendMember puts the comma and the quoted name
 * before its value. The order of the calls in UploadPolicyJson is the order of the output, so
 * moving one changes the signed bytes.
 */
#include "storage/upload_policy.h"

#include <cstddef>

#include "platform/json_writer.h"

// Written by hand: the signature covers these exact bytes, member order and
// omissions included.

namespace storage {
namespace {

// Size 1 means only the opening brace is there, so the first member gets no comma. The name goes
// in unescaped and must need no escaping.
void AppendMember(std::string& out, std::string_view name) {
  if (out.size() > 1) out += ',';
  out += '"';
  out += name;
  out += "\":";
}

void AppendText(std::string& out, std::string_view name, const std::string& value) {
  if (value.empty()) return;
  AppendMember(out, name);
  platform::json::AppendString(out, value);
}

// The cast to int64_t holds every numeric member's type without loss: a uint32_t of 4294967295
// stays positive.
template <class Number>
void AppendNumber(std::string& out, std::string_view name, Number value, bool always = false) {
  if (value == 0 && !always) return;
  AppendMember(out, name);
  out += std::to_string(static_cast<int64_t>(value));
}

}  // namespace

std::string UploadPolicyJson(const UploadPolicy& policy) {
  std::string out = "{";
  // Scope skips AppendText, which would drop it when empty.
  AppendMember(out, "scope");
  platform::json::AppendString(out, policy.scope);
  AppendNumber(out, "deadline", policy.deadline, /*always=*/true);
  AppendNumber(out, "insertOnly", policy.insert_only);
  AppendNumber(out, "detectMime", policy.detect_mime);
  AppendNumber(out, "callbackFetchKey", policy.callback_fetch_key);
  AppendNumber(out, "fsizeLimit", policy.fsize_limit);
  AppendText(out, "mimeLimit", policy.mime_limit);
  AppendText(out, "saveKey", policy.save_key);
  AppendText(out, "callbackUrl", policy.callback_url);
  AppendText(out, "callbackHost", policy.callback_host);
  AppendText(out, "callbackBody", policy.callback_body);
  AppendText(out, "callbackBodyType", policy.callback_body_type);
  AppendText(out, "returnUrl", policy.return_url);
  AppendText(out, "returnBody", policy.return_body);
  AppendText(out, "persistentOps", policy.persistent_ops);
  AppendText(out, "persistentNotifyUrl", policy.persistent_notify_url);
  AppendText(out, "persistentPipeline", policy.persistent_pipeline);
  AppendText(out, "asyncOps", policy.async_ops);
  AppendText(out, "endUser", policy.end_user);
  AppendText(out, "checksum", policy.checksum);
  out += '}';
  return out;
}

}  // namespace storage
