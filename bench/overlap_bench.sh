#!/usr/bin/env bash
# What --overlap gains over a distant link: unhost over COUNT keys, every one
# to rewrite, backup on, against an emulator at --latency 20, at --jobs 64 and
# 256, with --overlap and without it, each over a fresh emulator. A key costs
# three answers one after another without it (copy, download, upload) and two
# with it (the copy and the download at once, then the upload), so the ideal
# ratio of the rates is 1.5. A last pair runs with --verify as well (five
# answers against three). Beside each rate, the CPU time unhost spent per key
# (user and system together), and the load of the machine as the pair began:
# on a busy machine the larger runs are bound by CPU rather than the link.
# The emulator's buckets go to /dev/shm (or $UNHOST_BENCH_TMPDIR): on a disk,
# its writes of copies and uploads cap the larger runs, with or without
# --overlap, at what the disk takes. Prints figures only; nothing here judges
# them.
#
# Usage: bench/overlap_bench.sh [COUNT]   (default 16000)
# The build goes to build/bench-scale, or to $UNHOST_BENCH_BUILD when set.
set -euo pipefail
export LC_ALL=C

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${UNHOST_BENCH_BUILD:-$root/build/bench-scale}"
count="${1:-16000}"
[[ $count =~ ^[1-9][0-9]*$ ]] || { echo "usage: bench/overlap_bench.sh [COUNT]"; exit 1; }
latency=20

. "$root/bench/common.sh"
need_tools awk sed
build_release "$build" unhost unhost-emulator
scratch="${UNHOST_BENCH_TMPDIR:-/dev/shm}"
if [ -d "$scratch" ] && [ -w "$scratch" ]; then export TMPDIR="$scratch"; fi
prepare_emulator_run
echo "== the emulator's buckets under ${TMPDIR:-/tmp}"

# make_rewrite_batch NAME COUNT: keys in $work/NAME.keys and their playlists
# in $work/NAME.seed, every one with lines to rewrite.
make_rewrite_batch() {
  local name=$1 n=$2
  mkdir -p "$work/$name.seed"
  awk -v n="$n" -v seed="$work/$name.seed" 'BEGIN {
    for (i = 0; i < n; i++) {
      dir = "d" int(i / 1000)
      if (i % 1000 == 0) system("mkdir -p " seed "/" dir)
      key = dir "/p" i ".m3u8"
      print key
      file = seed "/" key
      printf "#EXTM3U\n#EXT-X-TARGETDURATION:10\n" > file
      for (s = 1; s <= 4; s++) printf "#EXTINF:10.0,\nhttp://cdn.example.com:8080/seg/%d/%d.ts\n", i, s > file
      printf "#EXT-X-ENDLIST\n" > file
      close(file)
    }
  }' >"$work/$name.keys"
}

# run_rate NAME ARG...: one whole run with ARG... over a fresh emulator;
# leaves its keys per second in $rate and its CPU microseconds per key in $cpu.
run_rate() {
  local name=$1 status=0
  shift
  start_emulator_over "$name" "$work/keys.seed" "$work/keys.keys" --latency "$latency"
  local start=$EPOCHREALTIME
  /usr/bin/time -o "$work/$name.time" -f '%U %S' "$unhost" --summary "$@" "$work/$name.json" \
    >"$work/$name.stdout" || status=$?
  local end=$EPOCHREALTIME
  stop_emulator
  rm -rf "$work/$name.root"
  if [ "$status" -ne 0 ] || ! grep -q "^summary: $count keys handled, $count rewritten, .* 0 failed" "$work/$name.stdout"; then
    echo "unhost $* ended with status $status:"
    head -n 5 "$work/$name.stdout"
    exit 1
  fi
  rate=$(awk -v n="$count" -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", n / (b - a) }')
  cpu=$(awk -v n="$count" '{ printf "%.0f", ($1 + $2) / n * 1e6 }' <(tail -n 1 "$work/$name.time"))
}

echo "== generating $count keys, every one to rewrite"
make_rewrite_batch keys "$count"

echo
echo "== --latency $latency, $count keys, backup on: keys/s without and with --overlap"
printf "%-10s %6s %10s %10s %6s %11s %11s %6s\n" options jobs without --overlap ratio \
  "cpu us/key" "cpu us/key" load
for pair in "plain 64" "plain 256" "--verify 64" "--verify 256"; do
  read -r what jobs <<<"$pair"
  read -r load _ </proc/loadavg
  extra=()
  [ "$what" = plain ] || extra=("$what")
  run_rate "a$jobs$what" --jobs "$jobs" "${extra[@]}"
  without=$rate
  cpu_without=$cpu
  run_rate "b$jobs$what" --jobs "$jobs" --overlap "${extra[@]}"
  awk -v o="$what" -v j="$jobs" -v a="$without" -v b="$rate" -v ca="$cpu_without" -v cb="$cpu" \
    -v l="$load" 'BEGIN { printf "%-10s %6d %10.1f %10.1f %6.2f %11d %11d %6.1f\n", o, j, a, b, b / a, ca, cb, l }'
done
