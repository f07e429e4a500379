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

echo "== building Release in ${build#"$root"/}"
log="$(mktemp)"
if ! { cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DUNHOST_TESTS=OFF \
  -DUNHOST_BENCHMARKS=ON && ninja -C "$build" unhost unhost_bench_server; } >"$log" 2>&1; then
  cat "$log"
  rm -f "$log"
  exit 1
fi
rm -f "$log"

work="$(mktemp -d)"
server_pid=""
trap '[ -z "$server_pid" ] || kill "$server_pid" 2>/dev/null || true; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

# The server serves until its standard input, a FIFO held open here, ends.
mkfifo "$work/control"
"$build/unhost_bench_server" <"$work/control" >"$work/server.out" &
server_pid=$!
exec 3>"$work/control"
for ((tries = 0; tries < 200; tries++)); do
  grep -q '^port ' "$work/server.out" && break
  sleep 0.05
done
port=$(sed -n 's/^port //p' "$work/server.out")
[ -n "$port" ] || { echo "the server did not start"; exit 1; }

awk -v n="$keys" 'BEGIN { for (i = 0; i < n; i++) print "k" i ".m3u8" }' >"$work/keys.txt"
cat >"$work/config.json" <<JSON
{
  "domain": "127.0.0.1:$port",
  "access_key": "bench-access-key",
  "secret_key": "bench-secret-key",
  "bucket": "videos",
  "bucket_bak": "",
  "keys_file_loc": "$work/keys.txt",
  "management_host": "http://127.0.0.1:$port",
  "upload_host": "http://127.0.0.1:$port"
}
JSON
chmod 600 "$work/config.json"

echo "== unhost -n --rate $rate --jobs $jobs over $keys keys"
start=$EPOCHREALTIME
"$build/unhost" -n --rate "$rate" --jobs "$jobs" "$work/config.json" >"$work/unhost.out" ||
  { echo "unhost ended with status $?:"; head -n 5 "$work/unhost.out"; exit 1; }
end=$EPOCHREALTIME
exec 3>&-
wait "$server_pid" || true
server_pid=""
awk -v a="$start" -v b="$end" -v n="$keys" \
  'BEGIN { printf "run %.3f s, %.1f keys/s\n", b - a, n / (b - a) }'
cat "$work/server.out" | grep -v '^port '
