#!/usr/bin/env bash
# Many jobs over a long round trip: every key backed up, downloaded and
# uploaded (three exchanges) against the benchmarks' own server
# (bench/bench_server, a thread for each connection) answering each request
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
[ -x /usr/bin/time ] || { echo "missing: /usr/bin/time (run scripts/install-deps.sh)"; exit 1; }

echo "== building Release in ${build#"$root"/}"
log="$(mktemp)"
if ! { cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DUNHOST_TESTS=OFF \
  -DUNHOST_BENCHMARKS=ON && ninja -C "$build" unhost unhost_bench_server; } >"$log" 2>&1; then
  cat "$log"
  rm -f "$log"
  exit 1
fi
rm -f "$log"

# Three connections a job, on both ends.
max_jobs=1
for jobs in "${jobs_list[@]}"; do [ "$jobs" -le "$max_jobs" ] || max_jobs=$jobs; done
need_files=$((6 * max_jobs + 256))
ulimit -n "$need_files" 2>/dev/null ||
  { echo "cannot raise the open-file limit to $need_files (hard limit $(ulimit -Hn))"; exit 1; }

work="$(mktemp -d)"
server_pid=""
trap '[ -z "$server_pid" ] || kill "$server_pid" 2>/dev/null || true; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

# start_server: the server in the background, serving until fd 3 closes; its
# port in $port.
start_server() {
  rm -f "$work/control"
  mkfifo "$work/control"
  "$build/unhost_bench_server" "$latency" <"$work/control" >"$work/server.out" &
  server_pid=$!
  exec 3>"$work/control"
  local tries
  for ((tries = 0; tries < 200; tries++)); do
    grep -q '^port ' "$work/server.out" && break
    sleep 0.05
  done
  port=$(sed -n 's/^port //p' "$work/server.out")
  [ -n "$port" ] || { echo "the server did not start"; exit 1; }
}
stop_server() {
  exec 3>&-
  wait "$server_pid" || true
  server_pid=""
}

small=$((count / 30 > 0 ? count / 30 : 1))
printf "%6s %7s %9s %9s %10s %10s %9s\n" jobs keys "wall s" "keys/s" "of N x j1" "RSS MiB" "CPU us/key"
rate1=""
for jobs in "${jobs_list[@]}"; do
  n=$count
  [ "$jobs" -ne 1 ] || n=$small
  awk -v n="$n" 'BEGIN { for (i = 0; i < n; i++) print "d" int(i / 1000) "/p " i ".m3u8" }' \
    >"$work/keys.txt"
  start_server
  cat >"$work/config.json" <<JSON
{
  "domain": "127.0.0.1:$port",
  "access_key": "bench-access-key",
  "secret_key": "bench-secret-key",
  "bucket": "videos",
  "bucket_bak": "videos-bak",
  "keys_file_loc": "$work/keys.txt",
  "management_host": "http://127.0.0.1:$port",
  "upload_host": "http://127.0.0.1:$port"
}
JSON
  chmod 600 "$work/config.json"
  status=0
  start=$EPOCHREALTIME
  /usr/bin/time -o "$work/time" -f '%M %U %S' "$build/unhost" --jobs "$jobs" "$work/config.json" \
    >"$work/unhost.out" || status=$?
  end=$EPOCHREALTIME
  stop_server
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
