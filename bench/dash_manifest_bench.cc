// The DASH manifest rewrite on a 50 MB SegmentList manifest, every segment
// address absolute; the walk alone, as a count of the addresses does it; and
// a start tag of 100,000 attributes.

#include <cstdio>
#include <string>

#include "bench/fresh_pages.h"
#include "benchmark/benchmark.h"
#include "playlist/dash_manifest.h"
#include "playlist/rewrite_options.h"

namespace {

// Times two passes over the same synthetic manifest, built once on first use and then shared
// unchanged. One loop produces a rewritten copy and the other only counts addresses through a
// callback, so the gap between their rates is what the rewriting adds to the walk. Both divide by
// the manifest's size to report bytes per second, and a failed pass ends its benchmark before a
// rate is set.
constexpr size_t kManifestBytes = 50 * 1000 * 1000;

const std::string& Manifest() {
  static const std::string manifest = [] {
    std::string body =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" "
        "mediaPresentationDuration=\"PT2777H\" minBufferTime=\"PT2S\" "
        "profiles=\"urn:mpeg:dash:profile:full:2011\">\n"
        "  <BaseURL>http://cdn1.example.com:8080/live/</BaseURL>\n"
        "  <Period id=\"0\">\n"
        "    <AdaptationSet mimeType=\"video/mp4\" segmentAlignment=\"true\">\n"
        "      <Representation id=\"720p\" bandwidth=\"3000000\" width=\"1280\" height=\"720\">\n"
        "        <SegmentList timescale=\"90000\" duration=\"900000\">\n"
        "          <Initialization sourceURL=\"http://cdn1.example.com/live/ch42/init.mp4\"/>\n";
    // The spare 256 bytes cover the overshoot: the loop stops after the line that reaches the
    // target, at most 82 bytes beyond it, and the closing tags add 87.
    body.reserve(kManifestBytes + 256);
    char line[128];
    for (unsigned i = 0; body.size() < kManifestBytes; ++i) {
      // A line is 83 bytes, so 128 is enough and n is the length really written. About 602,000
      // lines reach the target, which keeps i within its eight digits.
      const int n = std::snprintf(
          line, sizeof line,
          "          <SegmentURL media=\"http://cdn%u.example.com/live/ch42/seg-%08u.m4s\"/>\n",
          i % 4, i);
      body.append(line, static_cast<size_t>(n));
    }
    body +=
        "        </SegmentList>\n      </Representation>\n    </AdaptationSet>\n  </Period>\n"
        "</MPD>\n";
    return body;
  }();
  return manifest;
}

// Argument 0 keeps the 50 MB buffers in the heap, to measure the rewrite
// itself; 1 maps them afresh each time, as a run does (bench/fresh_pages.h).
using bench::SetFreshPages;

void BM_DashRewrite(benchmark::State& state) {
  const std::string& body = Manifest();
  const playlist::RewriteOptions options;
  const playlist::AddressRewrite rewrite = playlist::LineRuleRewrite(options);
  // Set ahead of the loop because it changes malloc's thresholds for the whole process, so each
  // timed iteration allocates under the same setting.
  SetFreshPages(state.range(0) != 0);
  size_t changed = 0;
  for (auto _ : state) {
    auto rewritten = playlist::RewriteManifest(body, rewrite);
    if (!rewritten) {
      state.SkipWithError(rewritten.error().text.c_str());
      return;
    }
    changed = rewritten->addresses_changed;
    benchmark::DoNotOptimize(rewritten);
  }
  state.counters["addresses"] = static_cast<double>(changed);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

void BM_DashVisit(benchmark::State& state) {
  const std::string& body = Manifest();
  for (auto _ : state) {
    size_t count = 0;
    auto visited = playlist::VisitManifestAddresses(
        body, [&count](const playlist::ManifestAddress&) { ++count; });
    if (!visited) {
      state.SkipWithError(visited.error().text.c_str());
      return;
    }
    benchmark::DoNotOptimize(count);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

// A start tag of 100,000 attributes, its address last: what a check of each
// attribute against every other would make quadratic.
void BM_DashManyAttributes(benchmark::State& state) {
  std::string body = "<MPD><SegmentURL";
  for (int i = 0; i < 100000; ++i) body += " a" + std::to_string(i) + "=\"x\"";
  body += " media=\"http://cdn1/s.m4s\"/></MPD>";
  const playlist::RewriteOptions options;
  const playlist::AddressRewrite rewrite = playlist::LineRuleRewrite(options);
  for (auto _ : state) {
    auto rewritten = playlist::RewriteManifest(body, rewrite);
    if (!rewritten || rewritten->addresses_changed != 1) {
      state.SkipWithError("the address was not rewritten");
      return;
    }
    benchmark::DoNotOptimize(rewritten);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

BENCHMARK(BM_DashRewrite)->ArgName("fresh_pages")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DashVisit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DashManyAttributes)->Unit(benchmark::kMillisecond);

}  // namespace
