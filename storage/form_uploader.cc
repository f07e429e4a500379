/*
 * Uploads data as one multipart form POST to the first upload host. Both UploadForm overloads make
 * a fresh boundary, build the form's head and closing around the data, and compute the total
 * length up front; they differ in the body. Data in memory is sent as three pieces in place, while
 * a stream is wrapped in a FrameBody. Send then passes the body to CallService.
 */
#include "storage/form_uploader.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "storage/call_service.h"
#include "storage/fatal_stop.h"
#include "storage/multipart_form.h"
#include "storage/zone_table.h"

namespace storage {
namespace {

std::vector<std::string> HostsFor(int zone, std::vector<std::string> given) {
  // Hosts given in the settings win, and the zone is then not looked up at all, so an unknown zone
  // does no harm.
  if (!given.empty()) return given;
  auto found = ZoneTable(zone);
  // Called from a constructor, which has no way to return an error; the tool
  // only ever asks for zone 0, so this stop cannot be reached from it.
  if (!found) FatalStop("invalid upload config: invalid zone");
  return found->FormUploaderUploadHosts();
}

// The form's head, then exactly `size` bytes of a caller's stream, then the
// closing delimiter, so that the bytes sent always match the declared length.
class FrameBody final : public platform::Body {
 public:
  // Takes over the frame but only points at the stream, which the caller has to keep alive while
  // the body is in use.
  FrameBody(UploadFormFrame frame, platform::Body& data, int64_t size)
      : frame_(std::move(frame)), data_(&data), data_left_(size), size_(size) {}

  // One call may span all three parts: with room left after the head it goes on to the data, and
  // after the last data byte to the closing. It returns 0 once everything has been handed out.
  platform::Result<size_t> Read(std::span<char> buffer) override {
    size_t written = Copy(frame_.head, head_read_, buffer);
    while (written < buffer.size() && data_left_ > 0) {
      // Capped by the bytes still owed, so a stream longer than the declared size is never read
      // past it.
      const size_t want = static_cast<size_t>(
          std::min<int64_t>(static_cast<int64_t>(buffer.size() - written), data_left_));
      auto got = data_->Read(buffer.subspan(written, want));
      if (!got) return got;
      // The stream ended early. Going on would send fewer bytes than "Content-Length" declares, so
      // the read fails.
      if (*got == 0) {
        return platform::Fail("upload data ended after " + std::to_string(size_ - data_left_) +
                              " of " + std::to_string(size_) + " bytes");
      }
      written += *got;
      data_left_ -= static_cast<int64_t>(*got);
    }
    if (data_left_ == 0) written += Copy(frame_.closing, closing_read_, buffer.subspan(written));
    return written;
  }

  // The stream goes first: if it cannot rewind, the counters keep their place.
  bool Rewind() override {
    if (!data_->Rewind()) return false;
    head_read_ = closing_read_ = 0;
    data_left_ = size_;
    return true;
  }

 private:
  // Copies what fits and advances `done`, so a small buffer gets the text over several reads.
  static size_t Copy(const std::string& from, size_t& done, std::span<char> to) {
    const size_t n = std::min(to.size(), from.size() - done);
    std::copy_n(from.data() + done, n, to.data());
    done += n;
    return n;
  }

  UploadFormFrame frame_;
  size_t head_read_ = 0;
  size_t closing_read_ = 0;
  platform::Body* data_;
  int64_t data_left_;
  int64_t size_;
};

// The boundary in the header has to be the one the frame was built with, or the form cannot be
// split.
platform::Status Send(platform::Client& client, const std::string& host,
                      const std::string& boundary, std::unique_ptr<platform::Body> body,
                      int64_t length, std::string* answer) {
  CallOptions options;
  options.answer = answer;
  return CallService(client, "POST", host, "multipart/form-data; boundary=" + boundary,
                     std::move(body), length, options);
}

}  // namespace

FormUploader::FormUploader(int zone, platform::Transport& transport, UploadSettings settings)
    : upload_hosts_(HostsFor(zone, std::move(settings.upload_hosts))),
      client_(transport, platform::Redirects::kRefuse) {}

platform::Status FormUploader::UploadForm(std::string_view token, std::string_view key,
                                          std::string_view data, std::string* answer) {
  const std::string boundary = NewBoundary();
  const UploadFormFrame frame = MakeUploadFormFrame(boundary, token, key);
  const int64_t length = frame.Length(static_cast<int64_t>(data.size()));
  // Pieces in place: neither the data nor the frame is copied into the body.
  auto body = std::make_unique<platform::MemoryBody>(
      std::vector<std::string_view>{frame.head, data, frame.closing});
  // The body only views the frame and the data, so both have to outlive this call.
  return Send(client_, upload_hosts_.front(), boundary, std::move(body), length, answer);
}

platform::Status FormUploader::UploadForm(std::string_view token, std::string_view key,
                                          platform::Body& data, int64_t size, std::string* answer) {
  // Checked before the frame is built, as a negative size would make the length wrong.
  if (size < 0) return platform::Fail("invalid upload size " + std::to_string(size));
  const std::string boundary = NewBoundary();
  UploadFormFrame frame = MakeUploadFormFrame(boundary, token, key);
  // Taken before the frame is moved into the body below.
  const int64_t length = frame.Length(size);
  return Send(client_, upload_hosts_.front(), boundary,
              std::make_unique<FrameBody>(std::move(frame), data, size), length, answer);
}

}  // namespace storage
