#!/usr/bin/env bash
# Plays a DASH package with a real client (ffmpeg, from Debian's ffmpeg
# package, which the build does not need) before and after unhost --dash,
# each time from a loopback server of its own, and prints what it asked for
# and whether the frames' hashes agree. The package is ffmpeg's own
# SegmentList packaging, given an absolute BaseURL without a path and one
# absolute segment address, as a packager with an absolute origin writes them.
# (ffmpeg 5.1's DASH reader skips the first segment of such a list, with the
# original package as with the others: the requests are compared, not counted.)
# Prints findings only; nothing here judges them.
#
# Usage: bench/dash_client_check.sh   (build in build/bench-rss, or $UNHOST_BENCH_BUILD)
set -euo pipefail
export LC_ALL=C

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${UNHOST_BENCH_BUILD:-$root/build/bench-rss}"
command -v ffmpeg >/dev/null || { echo "ffmpeg is needed (apt-get install ffmpeg)"; exit 1; }
. "$root/bench/common.sh"
need_tools
build_emulator_run

# serve NAME DIR: a static server over DIR on a free loopback port (in $port,
# its pid in $server_pid).
serve() {
  (cd "$2" && exec python3 -u -m http.server 0 --bind 127.0.0.1 >"$work/$1.log" 2>&1) &
  server_pid=$!
  port=""
  local tries
  for ((tries = 0; tries < 200; tries++)); do
    port=$(sed -nE 's/.*port ([0-9]+).*/\1/p' "$work/$1.log" | head -n 1)
    [ -n "$port" ] && break
    sleep 0.05
  done
  [ -n "$port" ] || { echo "the $1 server did not start"; exit 1; }
}

echo "== packaging"
mkdir -p "$work/pkg" "$work/old" "$work/new" "$work/seed/v"
ffmpeg -loglevel error -f lavfi -i testsrc=duration=6:size=320x240:rate=25 -c:v libx264 -g 25 \
  -f dash -seg_duration 2 -use_template 0 -use_timeline 0 "$work/pkg/m.mpd"
cp "$work"/pkg/*.m4s "$work/old/"
cp "$work"/pkg/*.m4s "$work/new/"

serve old "$work/old"
old_pid=$server_pid
sed -e "s|^\t<Period|\t<BaseURL>http://127.0.0.1:$port</BaseURL>\n&|" \
  -e "s|media=\"chunk-stream0-00002.m4s\"|media=\"http://127.0.0.1:$port/chunk-stream0-00002.m4s\"|" \
  "$work/pkg/m.mpd" >"$work/old/m.mpd"
cp "$work/old/m.mpd" "$work/seed/v/m.mpd"
echo "== playing the original from its origin"
ffmpeg -loglevel fatal -i "http://127.0.0.1:$port/m.mpd" -f framemd5 "$work/before.md5"
kill "$old_pid"; wait "$old_pid" 2>/dev/null || true

echo "== rewriting with unhost --dash"
echo "v/m.mpd" >"$work/keys"
start_emulator_over run "$work/seed" "$work/keys"
"$unhost" --dash -v "$work/run.json"
"$emulator" --root "$work/run.root" --cat "$bucket" v/m.mpd >"$work/new/m.mpd"
stop_emulator
diff "$work/old/m.mpd" "$work/new/m.mpd" || true

echo "== playing the rewritten manifest from another server"
serve new "$work/new"
new_pid=$server_pid
ffmpeg -loglevel fatal -i "http://127.0.0.1:$port/m.mpd" -f framemd5 "$work/after.md5"
kill "$new_pid"; wait "$new_pid" 2>/dev/null || true

echo "== requests, before:"
grep -o '"GET [^"]*"' "$work/old.log"
echo "== requests, after:"
grep -o '"GET [^"]*"' "$work/new.log"
if cmp -s "$work/before.md5" "$work/after.md5"; then
  echo "frame hashes equal ($(grep -vc '^#' "$work/after.md5") frames)"
else
  echo "frame hashes differ"
fi
