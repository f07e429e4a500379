#!/usr/bin/env bash
# Builds the benchmarks in Release in a build directory of their own and prints
# their figures: the host-stripping scanner against the POSIX engine on a 50 MB
# playlist (also with every rewrite option on: --schemes http,https --host
# '*.example.com' --replace-with https://new.example.net --tags), the DASH
# manifest rewrite on a 50 MB SegmentList manifest, then the keys reader's
# throughput and peak memory.
# Usage: bench/run.sh [build directory]   (default: build-bench at the root)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build-bench}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DUNHOST_TESTS=OFF \
  -DUNHOST_BENCHMARKS=ON >/dev/null
ninja -C "$build" unhost_bench unhost_keys_bench >/dev/null

csv="$(mktemp)"
trap 'rm -f "$csv"' EXIT

echo "== host stripping, 50 MB playlist, half its lines matching"
"$build/unhost_bench" --benchmark_out="$csv" --benchmark_out_format=csv 2>/dev/null
awk -F, '
  NR == 1 || !header { for (i = 1; i <= NF; i++) if ($i == "bytes_per_second") col = i; header = col > 0; next }
  { gsub(/"/, "", $1); rate[$1] = $col }
  END {
    split("0 1", modes, " ")
    for (m = 1; m <= 2; m++) {
      s = rate["BM_StripHosts/fresh_pages:" modes[m]]
      r = rate["BM_RegexReplaceAll/fresh_pages:" modes[m]]
      if (s == "" || r == "" || r == 0) { print "missing figures"; exit 1 }
      printf "%-27s scanner %8.0f MB/s, regexec %6.0f MB/s, ratio %5.1fx\n", \
        (modes[m] == 0 ? "output memory reused:" : "output freshly mapped:"), s / 1e6, r / 1e6, s / r
    }
    o = rate["BM_RewriteEveryOptionInPlace"]
    q = rate["BM_RegexEveryOption/iterations:1"]
    if (o == "" || q == "" || q == 0) { print "missing figures"; exit 1 }
    printf "%-27s scanner %8.0f MB/s, regexec %6.0f MB/s, ratio %5.1fx\n", \
      "every rewrite option:", o / 1e6, q / 1e6, o / q
    d0 = rate["BM_DashRewrite/fresh_pages:0"]
    d1 = rate["BM_DashRewrite/fresh_pages:1"]
    v = rate["BM_DashVisit"]
    if (d0 == "" || d1 == "" || v == "") { print "missing figures"; exit 1 }
    printf "%-27s output memory reused %6.0f MB/s, freshly mapped %6.0f MB/s; addresses visited %6.0f MB/s\n", \
      "DASH manifest (50 MB):", d0 / 1e6, d1 / 1e6, v / 1e6
  }' "$csv"

echo
echo "== keys reader"
"$build/unhost_keys_bench" 100000 1000000
