#!/usr/bin/env bash
# What the operator controls cost: the same batch against the emulator plain,
# with --report, with --progress (a plain line, standard error to a file) and
# with both, each over a freshly seeded bucket; then the time from SIGINT to
# the program's exit in the middle of a run. Prints figures only.
#
# Usage: bench/controls_bench.sh [KEY_COUNT]   (default 10000)
set -euo pipefail
export LC_ALL=C

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${UNHOST_BENCH_BUILD:-$root/build/bench-batch}"
count="${1:-10000}"
. "$root/bench/common.sh"
build_emulator_run

# Half the playlists need a rewrite.
mkdir -p "$work/seed"
awk -v n="$count" -v seed="$work/seed" 'BEGIN {
  for (i = 0; i < n; i++) {
    key = "p" i ".m3u8"
    print key > (seed "/../keys.txt")
    file = seed "/" key
    printf "#EXTM3U\n#EXTINF:10.0,\n" > file
    if (i % 2 == 0) printf "http://cdn1.example.com:8080/seg/%d.ts\n", i > file
    else printf "seg/%d.ts\n", i > file
    close(file)
  }
}'

start_emulator() { start_emulator_over run "$work/seed" "$work/keys.txt"; }

run() {
  local label=$1
  shift
  start_emulator
  local start end
  start=$(date +%s.%N)
  "$build/unhost" "$@" "$work/run.json" >"$work/out" 2>"$work/err" || true
  end=$(date +%s.%N)
  stop_emulator
  awk -v l="$label" -v s="$start" -v e="$end" -v n="$count" \
    'BEGIN { printf "%-22s %7.0f keys/s\n", l, n / (e - s) }'
}

echo "== $count keys, half rewritten, backup on"
for round in 1 2; do
  run "plain (round $round)"
  run "--report" --report "$work/report.jsonl"
  run "--progress" --progress
  run "--report --progress" --report "$work/report.jsonl" --progress
done

echo "== SIGINT in the middle of a run"
start_emulator
"$build/unhost" "$work/run.json" >"$work/out" &
pid=$!
# In the middle of the run: once the emulator has answered a tenth of the uploads.
until [ "$(curl -s --max-time 5 "$(member run management_host)/_stats" |
  grep -oE '"upload":\{"requests":[0-9]+' | grep -oE '[0-9]+$')" -ge $((count / 20)) ] 2>/dev/null; do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.01
done
sent=$(date +%s.%N)
kill -INT "$pid"
status=0
wait "$pid" || status=$?
ended=$(date +%s.%N)
stop_emulator
awk -v s="$sent" -v e="$ended" 'BEGIN { printf "SIGINT to exit: %.1f ms\n", (e - s) * 1000 }'
echo "status $status; printed: $(cat "$work/out")"
