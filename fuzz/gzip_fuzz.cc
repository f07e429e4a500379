// A gzip body is outside input: a server may send any bytes with
// "Content-Encoding: gzip", in pieces of any size. The input's first bytes
// choose the decoder's limit and how the stream is cut into pieces; the rest
// is compressed here into one or more members, so that the decoder must give
// back exactly what went in. Then the stream is cut short and damaged, and
// the raw input taken as a stream too: on each the decoder must do what zlib
// itself does with the whole stream at once, members following members (the
// same text, the same end, an error where zlib finds one), never more than
// its limit, never a crash.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gzip_decoder.h"

namespace {

// `text` as one gzip member, at compression `level`.
std::string Member(std::string_view text, int level) {
  z_stream stream{};
  if (deflateInit2(&stream, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    std::abort();
  }
  std::string out(deflateBound(&stream, static_cast<uLong>(text.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  if (deflate(&stream, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

struct Decoded {
  bool fed = true;  // every piece was taken
  bool finished = false;
  std::string body;
  std::string error;
};

// Feeds `stream` in pieces of `step` bytes, as the transport does.
Decoded Decode(std::string_view stream, size_t step, size_t limit) {
  Decoded out;
  platform::GzipDecoder decoder;
  for (size_t at = 0; at < stream.size(); at += step) {
    auto fed = decoder.Feed(stream.substr(at, step), out.body, limit);
    if (out.body.size() > limit) std::abort();
    if (!fed) {
      out.fed = false;
      out.error = fed.error().text;
      if (out.error.empty()) std::abort();
      return out;
    }
  }
  auto finished = decoder.Finish();
  out.finished = finished.has_value();
  if (!finished) out.error = finished.error().text;
  return out;
}

// What zlib makes of the whole of `stream` at once, members following one
// another as the decoder takes them: the text, and whether the stream ended
// after a whole member with nothing wrong before.
struct Reference {
  std::string body;
  bool ended = false;
  bool damaged = false;
};

Reference Inflated(std::string_view stream) {
  Reference out;
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) std::abort();
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  z.avail_in = static_cast<uInt>(stream.size());
  char chunk[4096];
  while (z.avail_in > 0) {
    if (out.ended) {
      inflateReset(&z);
      out.ended = false;
    }
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    const int rc = inflate(&z, Z_NO_FLUSH);
    out.body.append(chunk, sizeof chunk - z.avail_out);
    if (rc == Z_STREAM_END) {
      out.ended = true;
    } else if (rc != Z_OK && !(rc == Z_BUF_ERROR && z.avail_in > 0)) {
      out.damaged = rc != Z_BUF_ERROR;
      break;
    }
  }
  inflateEnd(&z);
  return out;
}

// The decoder, fed in pieces, against zlib on the whole.
void Compare(std::string_view stream, size_t step, size_t limit) {
  const Reference want = Inflated(stream);
  const Decoded got = Decode(stream, step, limit);
  if (want.body.substr(0, got.body.size()) != got.body) std::abort();
  if (want.body.size() > limit) {
    // Refused: as too large, or for damage found in the same step.
    if (got.fed) std::abort();
    return;
  }
  if (want.damaged) {
    if (got.fed) std::abort();
    return;
  }
  if (!got.fed || got.body != want.body || got.finished != want.ended) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  // A limit from 0 to about 64 KiB, pieces of 1 to 256 bytes, up to 4 members.
  const size_t limit = (size_t{data[0]} << 8) | data[1];
  const size_t step = size_t{data[2]} + 1;
  const int members = data[3] % 4 + 1;
  const std::string_view text(reinterpret_cast<const char*>(data) + 4, size - 4);

  // The text split into `members` members, each at its own level; `ends`
  // holds where each member ends in the stream.
  std::string stream;
  std::vector<size_t> ends;
  for (int i = 0; i < members; ++i) {
    const size_t from = text.size() * i / members;
    const size_t to = text.size() * (i + 1) / members;
    stream += Member(text.substr(from, to - from), (i * 4 + data[2]) % 10);
    ends.push_back(stream.size());
  }

  const Decoded whole = Decode(stream, step, limit);
  if (text.size() <= limit) {
    if (!whole.fed || !whole.finished || whole.body != text) std::abort();
  } else {
    // Refused as too large, with what fitted below the limit.
    if (whole.fed || whole.error.find("too large") == std::string::npos) std::abort();
  }
  if (text.substr(0, whole.body.size()) != whole.body) std::abort();

  // Cut anywhere before its end, the stream gives a prefix of the text, and
  // ends cleanly only where a member ended (nothing tells that more would
  // have come).
  const size_t cut = (size_t{data[1]} * 131 + data[0]) % stream.size();
  const Decoded cut_short = Decode(std::string_view(stream).substr(0, cut), step, limit);
  if (text.substr(0, cut_short.body.size()) != cut_short.body) std::abort();
  if (cut_short.fed && cut_short.finished) {
    if (cut == 0 || std::find(ends.begin(), ends.end(), cut) == ends.end()) std::abort();
  } else if (cut_short.error.empty()) {
    std::abort();
  }

  // A flipped byte: any error, but never a crash, more than the limit, or a
  // different text taken for whole (the trailer's CRC-32 guards the text; a
  // flip in the bytes the format leaves unchecked, such as the header's time,
  // still gives the text).
  std::string damaged = stream;
  damaged[cut] = static_cast<char>(damaged[cut] ^ (data[0] | 1));
  const Decoded broken = Decode(damaged, step, limit);
  if (broken.fed && broken.finished && broken.body != text) std::abort();
  if ((!broken.fed || !broken.finished) && broken.error.empty()) std::abort();

  // Each of them as zlib has it, and the raw input as a stream of its own.
  Compare(stream, step, limit);
  Compare(std::string_view(stream).substr(0, cut), step, limit);
  Compare(damaged, step, limit);
  Compare(text, step, limit);
  return 0;
}
