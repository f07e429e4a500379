#!/usr/bin/env bash
# The idle limit at many jobs: a dry run over KEYS keys at --jobs JOBS
# against a download domain (a small Python server of the benchmark's own)
# that answers every key at once but every tenth, which it accepts and then
# never answers. Prints the run's wall time, how many keys failed and how
# many of those at the idle limit: the limit holds when the wall time is
# about 60 s per round of stalled keys the jobs can hold at once
# (ceil(KEYS / 10 / JOBS)). Nothing here judges the figures.
#
# Usage: bench/stalled_keys_bench.sh [JOBS [KEYS]]   (default 1024 3000)
# The build goes to build/bench-rate, or to $UNHOST_BENCH_BUILD when set.
set -euo pipefail
export LC_ALL=C

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${UNHOST_BENCH_BUILD:-$root/build/bench-rate}"
jobs="${1:-1024}"
keys="${2:-3000}"
for n in "$jobs" "$keys"; do
  [[ $n =~ ^[1-9][0-9]*$ ]] || { echo "usage: bench/stalled_keys_bench.sh [JOBS [KEYS]]"; exit 1; }
done

. "$root/bench/common.sh"
build_release "$build" unhost

work="$(mktemp -d)"
server_pid=""
trap '[ -z "$server_pid" ] || kill "$server_pid" 2>/dev/null || true; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

cat >"$work/server.py" <<'PY'
import http.server, socketserver, sys, time

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        if "stall" in self.path:
            time.sleep(3600)
            return
        body = b"#EXTM3U\nhttp://cdn1/seg/1.ts\n"
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    request_queue_size = 4096

server = Server(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
PY
python3 "$work/server.py" >"$work/port" &
server_pid=$!
for ((tries = 0; tries < 100; tries++)); do
  [ -s "$work/port" ] && break
  sleep 0.05
done
port=$(cat "$work/port")

awk -v n="$keys" 'BEGIN { for (i = 0; i < n; i++) print (i % 10 == 0 ? "stall" : "k") i ".m3u8" }' \
  >"$work/keys.txt"
cat >"$work/config.json" <<JSON
{"domain": "127.0.0.1:$port", "access_key": "a", "secret_key": "s", "bucket": "videos",
 "bucket_bak": "", "keys_file_loc": "$work/keys.txt",
 "management_host": "http://127.0.0.1:1", "upload_host": "http://127.0.0.1:1"}
JSON
chmod 600 "$work/config.json"

echo "== unhost -n -k --jobs $jobs over $keys keys, every tenth never answered"
start=$EPOCHREALTIME
status=0
"$build/unhost" -n -k --jobs "$jobs" "$work/config.json" >"$work/unhost.out" || status=$?
end=$EPOCHREALTIME
awk -v a="$start" -v b="$end" -v s="$status" 'BEGIN { printf "run %.1f s, status %d\n", b - a, s }'
echo "$(grep -vc 'would change' "$work/unhost.out") keys failed," \
  "$(grep -c 'nothing sent or received for 60 seconds' "$work/unhost.out") at the idle limit"
