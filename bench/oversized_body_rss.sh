#!/usr/bin/env bash
# Peak resident memory of unhost when a playlist answer is refused for its
# size: 300 MB without a declared length, and a gzip bomb that inflates to
# 300 MB, both served on loopback by a small Python server. The body limit is
# 256 MiB; a refused body should cost about that, not twice it. Prints figures.
#
# Usage: bench/oversized_body_rss.sh   (build in build/bench-rss, or $UNHOST_BENCH_BUILD)
set -euo pipefail
export LC_ALL=C

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${UNHOST_BENCH_BUILD:-$root/build/bench-rss}"
[ -x /usr/bin/time ] || { echo "missing: /usr/bin/time (run scripts/install-deps.sh)"; exit 1; }

echo "== building Release in ${build#"$root"/}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DUNHOST_TESTS=OFF \
  -DUNHOST_BENCHMARKS=OFF >/dev/null
ninja -C "$build" unhost >/dev/null

work="$(mktemp -d)"
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

cat >"$work/server.py" <<'PY'
import gzip, http.server, socketserver, sys, time

SIZE = 300 * 1000 * 1000
BOMB = gzip.compress(b"\0" * SIZE, compresslevel=9)

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args): pass
    def do_GET(self):
        self.send_response(200)
        if self.path.startswith("/bomb"):
            self.send_header("Content-Encoding", "gzip")
            self.send_header("Content-Length", str(len(BOMB)))
            self.end_headers()
            self.wfile.write(BOMB)
            return
        # No length: the body ends where the connection closes.
        self.send_header("Connection", "close")
        self.end_headers()
        block = b"#EXTINF:10.0,\nhttp://cdn1/seg.ts\n" * 32768
        sent = 0
        try:
            # A first piece of 16,000 bytes, as a slow start of the answer
            # gives it: a buffer that doubles from there reaches 250 MiB,
            # just under the limit, and then 500 MiB.
            self.wfile.write(b"#" * 15999 + b"\n")
            self.wfile.flush()
            time.sleep(0.05)
            while sent < SIZE:
                self.wfile.write(block)
                sent += len(block)
        except (BrokenPipeError, ConnectionResetError):
            pass
        self.close_connection = True

with socketserver.ThreadingTCPServer(("127.0.0.1", 0), Handler) as server:
    print(server.server_address[1], flush=True)
    server.serve_forever()
PY
python3 "$work/server.py" >"$work/port" 2>/dev/null &
server_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
port="$(cat "$work/port")"

for key in plain.m3u8 bomb.m3u8; do
  printf '%s\n' "$key" >"$work/keys.txt"
  printf '{"domain":"127.0.0.1:%s","bucket":"b","keys_file_loc":"%s"}' "$port" "$work/keys.txt" \
    >"$work/config.json"
  out="$(/usr/bin/time -f '%M' -o "$work/rss" "$build/unhost" "$work/config.json" || true)"
  rss_kib="$(tail -n 1 "$work/rss")"
  printf "%-11s peak RSS %4d MiB; printed: %s\n" "$key" "$((rss_kib / 1024))" "$out"
done
