// Reading one full page of a listing (1,000 items as the service writes them),
// the part of a bucket listing that is ours rather than the network's.

#include <cstdio>
#include <string>

#include "benchmark/benchmark.h"
#include "storage/object_listing.h"

namespace {

// Parses one in-memory page over and over, with no network involved. The page is assembled on
// first use and kept for the whole process, so building it stays outside the timed loop. Each
// parse must succeed and yield the full item count, or the benchmark reports an error instead of a
// misleading rate.
const std::string& FullPage() {
  static const std::string page = [] {
    std::string body = R"({"marker":"eyJjIjowLCJrIjoibGl2ZS9jaDQyLzAwMDk5OS5tM3U4In0=","items":[)";
    char item[256];
    for (int i = 0; i < storage::kListingPageLimit; ++i) {
      // The comma leads each item except the first, so the array ends without a trailing one. An
      // item takes about 170 bytes, well inside the buffer.
      const int n = std::snprintf(item, sizeof item,
                                  R"(%s{"key":"live/ch%02d/index-%06d.m3u8","hash":)"
                                  R"("FjDgnCw8bt_vhyFYfnJ0cqVEQ4JH","fsize":%d,)"
                                  R"("mimeType":"application/x-mpegurl",)"
                                  R"("putTime":17000000000%06d,"type":0,"status":0})",
                                  i == 0 ? "" : ",", i % 64, i, 200 + i, i);
      body.append(item, static_cast<size_t>(n));
    }
    body += "]}";
    return body;
  }();
  return page;
}

void BM_ParseListingPage(benchmark::State& state) {
  const std::string& page = FullPage();
  for (auto _ : state) {
    auto parsed = storage::ParseListingPage(page);
    if (!parsed || parsed->items.size() != storage::kListingPageLimit) {
      state.SkipWithError("page not read");
      break;
    }
    benchmark::DoNotOptimize(parsed);
  }
  state.SetItemsProcessed(state.iterations() * storage::kListingPageLimit);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(page.size()));
}
BENCHMARK(BM_ParseListingPage);

}  // namespace
