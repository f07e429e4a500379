#!/usr/bin/env bash
# Many jobs with big keys among small ones: --jobs 1024 over KEYS keys
# (default 12,000), ten of them 50 MB playlists that need a rewrite, against
# the benchmarks' own server (bench/bench_server) answering each request
# 20 ms late; every key backed up, downloaded and uploaded. The big keys'
# rewrites compute for a while on threads that other workers share. Prints
# the small keys' rate against the ideal (1024 times the rate of --jobs 1
# over small keys alone), the wall time, peak RSS and CPU a key, and how
# many of the server's answers went out late (many: the server, not the
# tool, was measured). Nothing here judges the figures.
#
# Usage: bench/busy_jobs_bench.sh [KEYS [LATENCY_MS [JOBS [BIG_KEYS]]]]
#   (default 12000 20 1024 10)
# The build goes to build/bench-jobs, or to $UNHOST_BENCH_BUILD when set.
set -euo pipefail
export LC_ALL=C

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${UNHOST_BENCH_BUILD:-$root/build/bench-jobs}"
count="${1:-12000}"
latency="${2:-20}"
jobs="${3:-1024}"
big="${4:-10}"
for n in "$count" "$latency" "$jobs" "$big"; do
  [[ $n =~ ^[0-9]+$ ]] ||
    { echo "usage: bench/busy_jobs_bench.sh [KEYS [LATENCY_MS [JOBS [BIG_KEYS]]]]"; exit 1; }
done
. "$root/bench/common.sh"
need_tools
build_release_with_benchmarks "$build" unhost unhost_bench_server

need_files=$((6 * jobs + 256))
ulimit -n "$need_files" 2>/dev/null ||
  { echo "cannot raise the open-file limit to $need_files (hard limit $(ulimit -Hn))"; exit 1; }

prepare_bench_server_run
make_big_playlist 50 "$work/big.m3u8"

# run JOBS KEYS: one run; leaves "wall rss_kib user sys" in $figures.
run() {
  start_bench_server "$latency" 4 "$work/big.m3u8"
  write_bench_config videos-bak
  local status=0 start=$EPOCHREALTIME
  /usr/bin/time -o "$work/time" -f '%M %U %S' "$build/unhost" --jobs "$1" "$work/config.json" \
    >"$work/unhost.out" || status=$?
  local end=$EPOCHREALTIME
  stop_bench_server
  server_late="$(grep '^answers late' "$work/server.out" || true)"
  if [ "$status" -ne 0 ] || [ -s "$work/unhost.out" ]; then
    echo "unhost --jobs $1 ended with status $status:"
    head -n 5 "$work/unhost.out"
    exit 1
  fi
  figures="$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }') $(tail -n 1 "$work/time")"
}

# --jobs 1 over small keys alone: the rate each job could reach.
small1=$((count / 30 > 0 ? count / 30 : 1))
awk -v n="$small1" 'BEGIN { for (i = 0; i < n; i++) print "d" int(i / 1000) "/p" i ".m3u8" }' \
  >"$work/keys.txt"
run 1
read -r wall1 _ _ _ <<<"$figures"
rate1=$(awk -v n="$small1" -v w="$wall1" 'BEGIN { printf "%.2f", n / w }')

# The big keys spread over the first half of the file, so that they end
# before the small keys do.
awk -v n="$count" -v b="$big" 'BEGIN {
  step = b > 0 ? int(n / 2 / b) : n
  for (i = 0; i < n; i++) {
    if (b > 0 && i % step == step / 2 && i / step < b) print "big/p" i ".m3u8"
    else print "d" int(i / 1000) "/p" i ".m3u8"
  }
}' >"$work/keys.txt"
run "$jobs"
read -r wall rss user sys <<<"$figures"
printf "%6s %7s %5s %9s %13s %14s %9s %10s\n" jobs keys big "wall s" "small keys/s" "of ideal" \
  "RSS MiB" "CPU us/key"
awk -v j="$jobs" -v n="$count" -v b="$big" -v w="$wall" -v r1="$rate1" -v m="$rss" \
  -v u="$user" -v s="$sys" 'BEGIN {
    small = (n - b) / w
    printf "%6d %7d %5d %9.2f %13.1f %14.2f %9.1f %10.0f\n", j, n, b, w, small, small / (j * r1),
      m / 1024, (u + s) / n * 1e6
  }'
echo "(--jobs 1 over $small1 small keys: $rate1 keys/s)"
echo "(the server at --jobs $jobs: $server_late)"
