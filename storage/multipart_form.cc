/*
 * Produces the text around an upload's data in a multipart form, so that the data itself can be
 * sent separately and never has to be in memory here. A caller draws a boundary, passes it to
 * MakeUploadFormFrame, then sends the head, the data and the closing delimiter in that order. The
 * same boundary must also be named in the Content-Type header.
 */
#include "storage/multipart_form.h"

#include <array>

#include "platform/crypto.h"
#include "storage/fatal_stop.h"

namespace storage {
namespace {

// Opens a part. The first delimiter has no line break in front; every later
// one carries the break that ends the previous part's content.
void StartPart(std::string& out, std::string_view boundary, std::string_view disposition) {
  out += out.empty() ? "--" : "\r\n--";
  out += boundary;
  out += "\r\nContent-Disposition: ";
  out += disposition;
  out += "\r\n\r\n";
}

std::string Quoted(std::string_view name) { return "\"" + std::string(name) + "\""; }

}  // namespace

std::string NewBoundary() {
  std::array<unsigned char, 30> bytes{};
  if (!platform::SecureRandomBytes(bytes)) {
    FatalStop("cannot draw a multipart boundary: the secure random source failed");
  }
  return platform::HexEncode(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string FormFileName(std::string_view key) {
  if (key.empty()) return ".";
  const size_t last = key.find_last_not_of('/');
  if (last == std::string_view::npos) return "/";
  // Trailing slashes go first, or the last element would be empty: "live/dir///" becomes
  // "live/dir", then "dir".
  key = key.substr(0, last + 1);
  const size_t slash = key.rfind('/');
  if (slash != std::string_view::npos) key.remove_prefix(slash + 1);
  std::string out;
  for (char c : key) {
    // The name stands between double quotes in the header, where a bare quote would end it early.
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

UploadFormFrame MakeUploadFormFrame(std::string_view boundary, std::string_view token,
                                    std::string_view key) {
  UploadFormFrame frame;
  std::string& head = frame.head;
  StartPart(head, boundary, "form-data; name=" + Quoted("token"));
  head += token;
  StartPart(head, boundary, "form-data; name=" + Quoted("key"));
  head += key;
  StartPart(head, boundary,
            "form-data; name=" + Quoted("file") + "; filename=" + Quoted(FormFileName(key)));
  frame.closing = "\r\n--" + std::string(boundary) + "--\r\n";
  return frame;
}

}  // namespace storage
