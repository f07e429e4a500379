#include "platform/gzip_decoder.h"

#include <zlib.h>

#include "platform/body_buffer.h"

namespace platform {

GzipDecoder::GzipDecoder() : stream_(new z_stream{}) {
  // 16 + MAX_WBITS: the gzip wrapper only, as "Content-Encoding: gzip" says.
  if (const int rc = inflateInit2(stream_, 16 + MAX_WBITS); rc != Z_OK) {
    // zlib could not set up its state (no memory, or a library of another
    // version): every use of the decoder then fails with why.
    broken_ = Error{std::string("gzip: cannot start decoding: ") + zError(rc)};
  }
}

GzipDecoder::~GzipDecoder() {
  inflateEnd(stream_);
  delete stream_;
}

Status GzipDecoder::Feed(std::string_view input, std::string& out, size_t limit) {
  if (broken_) return std::unexpected(*broken_);
  stream_->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  stream_->avail_in = static_cast<uInt>(input.size());
  char chunk[16384];
  while (stream_->avail_in > 0) {
    if (ended_) {
      // Members may follow one another, as gzip allows.
      inflateReset(stream_);
      ended_ = false;
    }
    stream_->next_out = reinterpret_cast<Bytef*>(chunk);
    stream_->avail_out = sizeof chunk;
    const int rc = inflate(stream_, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) {
      ended_ = true;
    } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
      return Fail(std::string("gzip: ") +
                  (stream_->msg != nullptr ? stream_->msg : "invalid data"));
    }
    const size_t produced = sizeof chunk - stream_->avail_out;
    if (out.size() + produced > limit) {
      return Fail("http: response body too large (more than " + std::to_string(limit) + " bytes)");
    }
    AppendWithin(out, std::string_view(chunk, produced), limit);
    if (rc == Z_BUF_ERROR && produced == 0) break;
  }
  return {};
}

Status GzipDecoder::Finish() const {
  if (broken_) return std::unexpected(*broken_);
  if (!ended_) return Fail("unexpected EOF");
  return {};
}

}  // namespace platform
