#!/usr/bin/env bash
# The adaptive pace: a service that refuses every request above REFUSE_AT a
# second (503 {"error":"slow down"}, bench/bench_server) and KEYS keys at
# --jobs JOBS with no --rate, a backup bucket set (a copy, a download and an
# upload a key). Prints how many keys the run did, its status, its summary
# (the pace it came down to), and the server's figures: requests, refused
# and their share, the busiest second. Nothing here judges the figures; the
# goal is every key done with under 10 % of the requests refused.
#
# Usage: bench/slow_down_bench.sh [REFUSE_AT [JOBS [KEYS [UNHOST OPTION...]]]]
#   (default 40 32 600)
# The build goes to build/bench-rate, or to $UNHOST_BENCH_BUILD when set.
set -euo pipefail
export LC_ALL=C

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${UNHOST_BENCH_BUILD:-$root/build/bench-rate}"
refuse_at="${1:-40}"
jobs="${2:-32}"
keys="${3:-600}"
shift $(($# < 3 ? $# : 3))
for n in "$refuse_at" "$jobs" "$keys"; do
  [[ $n =~ ^[1-9][0-9]*$ ]] ||
    { echo "usage: bench/slow_down_bench.sh [REFUSE_AT [JOBS [KEYS [OPTION...]]]]"; exit 1; }
done

. "$root/bench/common.sh"
build_release_with_benchmarks "$build" unhost unhost_bench_server

prepare_bench_server_run
start_bench_server 0 4 - "$refuse_at"

awk -v n="$keys" 'BEGIN { for (i = 0; i < n; i++) print "k" i ".m3u8" }' >"$work/keys.txt"
write_bench_config "videos-bak"

echo "== unhost --jobs $jobs --summary -k $* over $keys keys, refused above $refuse_at requests/s"
start=$EPOCHREALTIME
status=0
"$build/unhost" --jobs "$jobs" --summary -k "$@" "$work/config.json" >"$work/unhost.out" || status=$?
end=$EPOCHREALTIME
stop_bench_server
awk -v a="$start" -v b="$end" -v n="$keys" -v s="$status" \
  'BEGIN { printf "run %.3f s, %.1f keys/s, status %d\n", b - a, n / (b - a), s }'
grep -c '' "$work/unhost.out" | awk '{ print $1 - 1 " lines before the summary" }'
tail -n 1 "$work/unhost.out"
grep -v '^port ' "$work/server.out"
