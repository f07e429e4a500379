#!/usr/bin/env bash
# Many jobs over a long round trip: every key backed up, downloaded and
# uploaded (three exchanges) against the benchmarks' own server
# (bench/bench_server, a few epoll loops) answering each request
# 20 ms late, at --jobs 1, 256 and 1024. Prints keys/s, the ratio to N times
# the --jobs 1 rate, and the tool's peak RSS. Nothing here judges the figures.
#
# Usage: bench/many_jobs_bench.sh [KEYS [LATENCY_MS [JOBS...]]]
#   (default 6000 20 1 256 1024; --jobs 1 runs over KEYS/30 keys)
# The build goes to build/bench-jobs, or to $UNHOST_BENCH_BUILD when set.
set -euo pipefail
export LC_ALL=C

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${UNHOST_BENCH_BUILD:-$root/build/bench-jobs}"
count="${1:-6000}"
latency="${2:-20}"
shift 2 || shift $#
jobs_list=("$@")
[ ${#jobs_list[@]} -gt 0 ] || jobs_list=(1 256 1024)
for n in "$count" "$latency" "${jobs_list[@]}"; do
  [[ $n =~ ^[0-9]+$ ]] || { echo "usage: bench/many_jobs_bench.sh [KEYS [LATENCY_MS [JOBS...]]]"; exit 1; }
done
. "$root/bench/common.sh"
need_tools
build_release_with_benchmarks "$build" unhost unhost_bench_server

# Three connections a job, on both ends.
max_jobs=1
for jobs in "${jobs_list[@]}"; do [ "$jobs" -le "$max_jobs" ] || max_jobs=$jobs; done
need_files=$((6 * max_jobs + 256))
ulimit -n "$need_files" 2>/dev/null ||
  { echo "cannot raise the open-file limit to $need_files (hard limit $(ulimit -Hn))"; exit 1; }

prepare_bench_server_run

small=$((count / 30 > 0 ? count / 30 : 1))
printf "%6s %7s %9s %9s %10s %10s %9s\n" jobs keys "wall s" "keys/s" "of N x j1" "RSS MiB" "CPU us/key"
rate1=""
for jobs in "${jobs_list[@]}"; do
  n=$count
  [ "$jobs" -ne 1 ] || n=$small
  awk -v n="$n" 'BEGIN { for (i = 0; i < n; i++) print "d" int(i / 1000) "/p " i ".m3u8" }' \
    >"$work/keys.txt"
  start_bench_server "$latency"
  write_bench_config videos-bak
  status=0
  start=$EPOCHREALTIME
  /usr/bin/time -o "$work/time" -f '%M %U %S' "$build/unhost" --jobs "$jobs" "$work/config.json" \
    >"$work/unhost.out" || status=$?
  end=$EPOCHREALTIME
  stop_bench_server
  if [ "$status" -ne 0 ] || [ -s "$work/unhost.out" ]; then
    echo "unhost --jobs $jobs ended with status $status:"
    head -n 5 "$work/unhost.out"
    exit 1
  fi
  read -r rss user sys < <(tail -n 1 "$work/time")
  rate=$(awk -v n="$n" -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", n / (b - a) }')
  [ -n "$rate1" ] || rate1=$rate
  awk -v j="$jobs" -v n="$n" -v a="$start" -v b="$end" -v r="$rate" -v r1="$rate1" -v m="$rss" \
    -v u="$user" -v s="$sys" 'BEGIN { printf "%6d %7d %9.2f %9.1f %10.2f %10.1f %9.0f\n", j, n, b - a, r, r / (j * r1), m / 1024, (u + s) / n * 1e6 }'
done
