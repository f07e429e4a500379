#!/usr/bin/env bash
# Peak resident memory of unhost over big playlists that all need a rewrite,
# against the loopback emulator (backup on): a run with no key (the program's
# own floor), a run over one key and a run over eight. Each run gets a freshly
# seeded emulator, so that every playlist is downloaded, rewritten and uploaded.
# Prints figures only; nothing here judges them.
#
# Usage: bench/big_playlist_rss.sh [SIZE_MB]   (default 50, in units of 10^6 bytes)
# The build goes to build/bench-rss, or to $UNHOST_BENCH_BUILD when set. With
# JOBS (default "1 8"; empty for none), the eight-key run is repeated
# once per value with "--jobs N" in front of the configuration path.
set -euo pipefail
export LC_ALL=C

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${UNHOST_BENCH_BUILD:-$root/build/bench-rss}"
size_mb="${1:-50}"
[[ $size_mb =~ ^[1-9][0-9]*$ ]] || { echo "usage: bench/big_playlist_rss.sh [SIZE_MB]"; exit 1; }
. "$root/bench/common.sh"
need_tools
build_emulator_run

# --- the playlists -------------------------------------------------------------
# The playlist of bench/common.sh's make_big_playlist; eight keys share its
# bytes.
echo "== generating eight playlists of $size_mb MB"
seed="$work/seed"
mkdir -p "$seed/big"
make_big_playlist "$size_mb" "$work/playlist"
sed -E 's#^http://[^/]*##' "$work/playlist" >"$work/rewritten"
bytes=$(stat -c %s "$work/playlist")
for i in 1 2 3 4 5 6 7 8; do cp "$work/playlist" "$seed/big/playlist-$i.m3u8"; done
: >"$work/keys-0.txt"
echo "big/playlist-1.m3u8" >"$work/keys-1.txt"
for i in 1 2 3 4 5 6 7 8; do echo "big/playlist-$i.m3u8"; done >"$work/keys-8.txt"

# run NAME KEYS-FILE [UNHOST ARGUMENTS...]: one run of unhost over a fresh
# emulator; leaves its peak RSS in KiB and its wall time in $work/NAME.figures.
run() {
  local name=$1 keys=$2
  shift 2
  start_emulator_over "$name" "$seed" "$keys"
  local status=0 start=$EPOCHREALTIME
  /usr/bin/time -o "$work/$name.time" -f '%M' "$unhost" "$@" "$work/$name.json" \
    >"$work/$name.stdout" || status=$?
  local end=$EPOCHREALTIME
  if [ "$status" -ne 0 ] || [ -s "$work/$name.stdout" ]; then
    echo "$name: unhost ended with status $status:"
    cat "$work/$name.stdout"
    exit 1
  fi
  local key
  while IFS= read -r key; do
    "$emulator" --root "$work/$name.root" --cat "$bucket" "$key" | cmp -s - "$work/rewritten" ||
      { echo "$name: key \"$key\" was not rewritten as expected"; exit 1; }
  done <"$keys"
  # The emulator's own peak, apart: it holds whole objects and forms in memory,
  # and is easily taken for the tool's when a whole process tree is measured.
  local emulator_kb
  emulator_kb=$(awk '/^VmHWM:/ { print $2 }' "/proc/$emulator_pid/status")
  stop_emulator
  echo "$(tail -n 1 "$work/$name.time") $start $end $emulator_kb" >"$work/$name.figures"
}

echo "== runs"
run none "$work/keys-0.txt"
run one "$work/keys-1.txt"
run eight "$work/keys-8.txt"
jobs_runs=()
for jobs in ${JOBS-1 8}; do
  run "eight-j$jobs" "$work/keys-8.txt" --jobs "$jobs"
  jobs_runs+=("eight-j$jobs")
done

# --- figures -------------------------------------------------------------------
echo
echo "== figures: playlists of $bytes bytes ($(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1048576 }') MiB), rewritten to $(stat -c %s "$work/rewritten") bytes"
for name in none one eight "${jobs_runs[@]}"; do
  read -r rss_kb start end emulator_kb <"$work/$name.figures"
  awk -v name="$name" -v rss="$rss_kb" -v b="$bytes" -v t0="$start" -v t1="$end" \
    -v emu="$emulator_kb" 'BEGIN {
    label = name == "none" ? "no key" : name == "one" ? "one key" : name == "eight" ? "eight keys" : name
    printf "%-16s unhost peak RSS %7.1f MiB = %4.2f x playlist   wall %6.2f s   (emulator %6.1f MiB)\n",
      label ":", rss / 1024, rss * 1024 / b, t1 - t0, emu / 1024
  }'
done
