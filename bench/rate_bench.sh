#!/usr/bin/env bash
# The pace of --rate: unhost --rate 300 --jobs 64 over 3,000 keys (10 s at
# that pace), a dry run against a download domain of the benchmark's own that
# notes when each request arrives (bench/bench_server). Prints the number of
# requests, the most that arrived in any one second and the mean rate; the
# pace holds when the busiest second stays within a few requests of RATE and
# the mean within a few percent of it. Nothing here judges the figures.
#
# Usage: bench/rate_bench.sh [RATE [JOBS [KEYS]]]   (default 300 64 3000)
# The build goes to build/bench-rate, or to $UNHOST_BENCH_BUILD when set.
set -euo pipefail
export LC_ALL=C

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${UNHOST_BENCH_BUILD:-$root/build/bench-rate}"
rate="${1:-300}"
jobs="${2:-64}"
keys="${3:-3000}"
for n in "$rate" "$jobs" "$keys"; do
  [[ $n =~ ^[1-9][0-9]*$ ]] || { echo "usage: bench/rate_bench.sh [RATE [JOBS [KEYS]]]"; exit 1; }
done

. "$root/bench/common.sh"
build_release_with_benchmarks "$build" unhost unhost_bench_server

prepare_bench_server_run
start_bench_server

awk -v n="$keys" 'BEGIN { for (i = 0; i < n; i++) print "k" i ".m3u8" }' >"$work/keys.txt"
write_bench_config ""

echo "== unhost -n --rate $rate --jobs $jobs over $keys keys"
start=$EPOCHREALTIME
"$build/unhost" -n --rate "$rate" --jobs "$jobs" "$work/config.json" >"$work/unhost.out" ||
  { echo "unhost ended with status $?:"; head -n 5 "$work/unhost.out"; exit 1; }
end=$EPOCHREALTIME
stop_bench_server
awk -v a="$start" -v b="$end" -v n="$keys" \
  'BEGIN { printf "run %.3f s, %.1f keys/s\n", b - a, n / (b - a) }'
cat "$work/server.out" | grep -v '^port '
