#include "platform/http.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

namespace platform {

namespace {
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}
bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307;
}

// Makes `request` the one a redirect answer with `status` asks for, to `next`.
// False when it cannot be made: a 307 repeats the body, which only a body that
// can go back can do.
bool FollowRedirect(Request& request, int status, Url next, bool relative) {
  if (status != 307) {
    if (request.method != "GET" && request.method != "HEAD") {
      request.method = "GET";
      request.body.reset();
      request.content_length = 0;
      request.headers.Remove("Content-Type");
      request.headers.Remove("Content-Length");
    }
  } else if (request.body && !request.body->Rewind()) {
    return false;
  }
  if (!(request.url.scheme == "https" && next.scheme == "http")) {
    Url referer = request.url;
    referer.userinfo.clear();
    request.headers.Set("Referer", referer.String());
  } else {
    request.headers.Remove("Referer");
  }
  if (next.Hostname() != request.url.Hostname()) {
    // Credentials meant for one host are not handed to another.
    request.headers.Remove("Authorization");
    request.headers.Remove("Cookie");
  }
  // A Host given by the caller holds for a relative redirect only.
  if (!relative) request.host.clear();
  request.url = std::move(next);
  return true;
}
}  // namespace

void Headers::Grow() {
  // Requests and answers hold a handful of fields: room for them at once
  // instead of regrowing, and moving every field, from one to eight.
  if (fields_.capacity() == 0) fields_.reserve(8);
}

void Headers::Set(std::string_view name, std::string value) {
  auto first = std::find_if(fields_.begin(), fields_.end(),
                            [&](const auto& field) { return SameName(field.first, name); });
  if (first == fields_.end()) {
    Grow();
    fields_.emplace_back(std::string(name), std::move(value));
    return;
  }
  first->second = std::move(value);
  fields_.erase(std::remove_if(first + 1, fields_.end(),
                               [&](const auto& field) { return SameName(field.first, name); }),
                fields_.end());
}

void Headers::Add(std::string_view name, std::string value) {
  Grow();
  fields_.emplace_back(std::string(name), std::move(value));
}

void Headers::Remove(std::string_view name) {
  fields_.erase(std::remove_if(fields_.begin(), fields_.end(),
                               [&](const auto& field) { return SameName(field.first, name); }),
                fields_.end());
}

const std::string* Headers::Get(std::string_view name) const {
  for (const auto& field : fields_) {
    if (SameName(field.first, name)) return &field.second;
  }
  return nullptr;
}

Result<size_t> MemoryBody::Read(std::span<char> buffer) {
  size_t written = 0;
  while (written < buffer.size() && piece_ < pieces_.size()) {
    const std::string_view piece = pieces_[piece_];
    const size_t n = std::min(buffer.size() - written, piece.size() - offset_);
    std::memcpy(buffer.data() + written, piece.data() + offset_, n);
    written += n;
    offset_ += n;
    if (offset_ == piece.size()) {
      ++piece_;
      offset_ = 0;
    }
  }
  return written;
}

std::string MemoryBody::Unread() const {
  std::string rest;
  for (size_t i = piece_; i < pieces_.size(); ++i) {
    rest += pieces_[i].substr(i == piece_ ? offset_ : 0);
  }
  return rest;
}

std::string MethodForError(std::string_view method) {
  std::string out(method);
  for (size_t i = 1; i < out.size(); ++i) {
    out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[i])));
  }
  return out;
}

Result<Response> Client::Do(Request request) {
  // The method as first asked, even after a redirect made it a GET.
  const std::string method = MethodForError(request.method);
  // The address heads an error only: written out when one is met, not for
  // every exchange that goes well.
  const auto head = [&] { return method + " " + request.url.Redacted(); };
  // Ten requests at most, the first included.
  for (int sent = 1;; ++sent) {
    if (request.url.scheme != "http" && request.url.scheme != "https") {
      return Fail(head() + ": unsupported protocol scheme \"" + request.url.scheme + "\"");
    }
    if (request.url.host.empty()) {
      return Fail(head() + ": http: no Host in request URL");
    }
    auto response = transport_->RoundTrip(request);
    if (!response) {
      Error error = std::move(response.error());
      error.text = head() + ": " + error.text;
      return std::unexpected(std::move(error));
    }
    if (redirects_ == Redirects::kRefuse || !IsRedirect(response->status)) return response;

    const std::string* location = response->headers.Get("Location");
    // An empty Location names no target either.
    if (location == nullptr || location->empty()) {
      return Fail(head() + ": " + std::to_string(response->status) +
                  " response missing Location header");
    }
    auto reference = ParseUrl(*location);
    if (!reference) {
      return Fail(head() + ": failed to parse Location header \"" + *location +
                  "\": " + reference.error().text);
    }
    if (sent == 10) return Fail(method + " " + *location + ": stopped after 10 redirects");

    const bool relative = reference->scheme.empty() && !reference->has_authority;
    if (!FollowRedirect(request, response->status, ResolveReference(request.url, *reference),
                        relative)) {
      return response;
    }
  }
}

}  // namespace platform
