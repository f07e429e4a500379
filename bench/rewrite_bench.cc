// The host-stripping scanner against the POSIX engine doing the same
// replace-all on the same playlist, so that the two rates come from one run;
// then the rewrite with every option on against its POSIX reference.

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "bench/fresh_pages.h"
#include "benchmark/benchmark.h"
#include "playlist/rewrite.h"
#include "playlist/rewrite_options.h"
#include "playlist/rewrite_with_options.h"
#include "testing/regex_rewriter.h"
#include "testing/regex_stripper.h"

namespace {

constexpr size_t kPlaylistBytes = 50 * 1000 * 1000;

// A long live playlist: every segment line is absolute, so half the lines
// match, as in the playlists that the tool exists for.
const std::string& Playlist() {
  static const std::string playlist = [] {
    std::string body = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:10\n";
    body.reserve(kPlaylistBytes + 128);
    char line[128];
    for (unsigned i = 0; body.size() < kPlaylistBytes; ++i) {
      int n = std::snprintf(
          line, sizeof line,
          "#EXTINF:10.000,\nhttp://cdn%u.example.com:8080/live/ch42/seg-%08u.ts\n", i % 4, i);
      body.append(line, static_cast<size_t>(n));
    }
    return body;
  }();
  return playlist;
}

// Argument 0 keeps each call's fresh 50 MB string in the heap, to measure the
// scan itself; argument 1 maps it afresh every call (see bench/fresh_pages.h).
using bench::SetFreshPages;

// Times `rewrite` on a buffer that holds the playlist afresh for each
// iteration, as a run rewrites inside its buffer; the refill is not timed.
template <typename Rewrite>
void TimeInPlace(benchmark::State& state, const Rewrite& rewrite) {
  const std::string& body = Playlist();
  std::string buffer;
  for (auto _ : state) {
    state.PauseTiming();
    buffer.assign(body);
    state.ResumeTiming();
    benchmark::DoNotOptimize(rewrite(buffer));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

void BM_StripHosts(benchmark::State& state) {
  const std::string& body = Playlist();
  SetFreshPages(state.range(0) != 0);
  for (auto _ : state) {
    std::optional<std::string> out = playlist::StripHosts(body);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

// The rewrite inside a buffer, as a run does it; refilling the buffer with the
// playlist between iterations is not timed.
void BM_StripHostsInPlace(benchmark::State& state) {
  TimeInPlace(state, [](std::string& buffer) { return playlist::StripHostsInPlace(buffer); });
}

void BM_RegexReplaceAll(benchmark::State& state) {
  const std::string& body = Playlist();
  const testing_support::RegexStripper regex;
  if (!regex.compiled()) {
    state.SkipWithError("the expression does not compile");
    return;
  }
  // The comparison means something only if both produce the same bytes.
  if (regex.Strip(body) != playlist::StripHosts(body)) {
    state.SkipWithError("the scanner and the POSIX engine disagree");
    return;
  }
  SetFreshPages(state.range(0) != 0);
  for (auto _ : state) {
    std::optional<std::string> out = regex.Strip(body);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

// --schemes http,https --host '*.example.com' --replace-with
// https://new.example.net --tags: every segment line is on a chosen host and is
// rewritten, and every #EXTINF line is looked at as a tag.
const playlist::RewriteOptions& EveryOption() {
  static const playlist::RewriteOptions options = [] {
    playlist::RewriteOptions o;
    o.schemes = *playlist::ParseSchemes("http,https");
    o.hosts.push_back(*playlist::ParseHostPattern("*.example.com"));
    o.replacement = *playlist::ParseReplacement("https://new.example.net");
    o.tags = true;
    return o;
  }();
  return options;
}

void BM_RewriteEveryOptionInPlace(benchmark::State& state) {
  TimeInPlace(state, [](std::string& buffer) {
    return playlist::RewriteHostsInPlace(buffer, EveryOption());
  });
}

// The same with a prefix longer than the hosts it replaces: the first
// replacement would overtake the reading, so the result goes into a new buffer
// of its exact size, after a pass that measures it.
void BM_RewriteGrowingInPlace(benchmark::State& state) {
  playlist::RewriteOptions options = EveryOption();
  options.replacement = "https://a-much-longer-new-host.example.net:8443/videos";
  TimeInPlace(state,
              [&](std::string& buffer) { return playlist::RewriteHostsInPlace(buffer, options); });
}

// --relative from the playlist's own directory: each address's reference is
// worked out and put in its place, every one shorter than what it replaces.
void BM_RewriteRelativeInPlace(benchmark::State& state) {
  playlist::RewriteOptions options;
  options.relative = true;
  TimeInPlace(state, [&](std::string& buffer) {
    return playlist::RewriteHostsInPlace(buffer, options, "/live/ch42/");
  });
}

// Into a separate buffer, sized once after a pass that measures the result.
void BM_RewriteEveryOptionInto(benchmark::State& state) {
  const std::string& body = Playlist();
  std::string out;
  for (auto _ : state) {
    benchmark::DoNotOptimize(playlist::RewriteHostsInto(body, EveryOption(), out));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

void BM_RegexEveryOption(benchmark::State& state) {
  const std::string& body = Playlist();
  const testing_support::RegexRewriter regex(EveryOption());
  if (!regex.compiled()) {
    state.SkipWithError("the expressions do not compile");
    return;
  }
  std::string out;
  const auto rewritten = regex.Rewrite(body);
  if (!rewritten || playlist::RewriteHostsInto(body, EveryOption(), out) != rewritten->lines ||
      out != rewritten->body) {
    state.SkipWithError("the scanner and the POSIX reference disagree");
    return;
  }
  for (auto _ : state) {
    auto again = regex.Rewrite(body);
    benchmark::DoNotOptimize(again);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

// What a run that reports adds to each playlist it rewrites by the default
// rule: one more pass that counts the tag URIs --tags would change.
void BM_CountTagAddresses(benchmark::State& state) {
  const std::string& body = Playlist();
  playlist::RewriteOptions tags;
  tags.tags = true;
  for (auto _ : state) {
    benchmark::DoNotOptimize(playlist::CountChangedAddresses(body, tags));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

BENCHMARK(BM_StripHosts)->ArgName("fresh_pages")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StripHostsInPlace)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegexReplaceAll)
    ->ArgName("fresh_pages")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RewriteEveryOptionInPlace)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RewriteGrowingInPlace)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RewriteEveryOptionInto)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RewriteRelativeInPlace)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountTagAddresses)->Unit(benchmark::kMillisecond);
// Some eight seconds an iteration: one is enough for a rate.
BENCHMARK(BM_RegexEveryOption)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
