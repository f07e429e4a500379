#!/usr/bin/env bash
# Peak resident memory of a dry run over one big playlist whose every segment
# line would change, against the loopback emulator: "-n" alone, "-n -v" (which
# also prints the lines that would change, before and after) and "-n -v" with
# a rewrite option (--tags), which takes the other rewrite's path. Prints the
# figures and how "-n -v" compares with "-n"; nothing here judges them.
#
# Usage: bench/dry_run_rss.sh [SIZE_MB]   (default 50, in units of 10^6 bytes)
# The build goes to build/bench-rss, or to $UNHOST_BENCH_BUILD when set.
set -euo pipefail
export LC_ALL=C

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${UNHOST_BENCH_BUILD:-$root/build/bench-rss}"
size_mb="${1:-50}"
[[ $size_mb =~ ^[1-9][0-9]*$ ]] || { echo "usage: bench/dry_run_rss.sh [SIZE_MB]"; exit 1; }
. "$root/bench/common.sh"
need_tools
build_emulator_run

# The playlist of bench/common.sh's make_big_playlist: a tag line and an
# absolute "http://host:port/" segment line, over and over, to just past
# SIZE_MB * 10^6 bytes.
echo "== generating a playlist of $size_mb MB"
seed="$work/seed"
mkdir -p "$seed/big"
make_big_playlist "$size_mb" "$seed/big/playlist.m3u8"
bytes=$(stat -c %s "$seed/big/playlist.m3u8")
changing=$(grep -c '^http://' "$seed/big/playlist.m3u8")
echo "big/playlist.m3u8" >"$work/keys.txt"

# run NAME [UNHOST ARGUMENTS...]: one dry run over a fresh emulator; its peak
# RSS in KiB goes to $work/NAME.rss, what it printed to $work/NAME.stdout.
run() {
  local name=$1
  shift
  start_emulator_over "$name" "$seed" "$work/keys.txt"
  local status=0
  /usr/bin/time -o "$work/$name.time" -f '%M' "$unhost" "$@" "$work/$name.json" \
    >"$work/$name.stdout" || status=$?
  stop_emulator
  if [ "$status" -ne 0 ]; then
    echo "$name: unhost ended with status $status:"
    head -n 5 "$work/$name.stdout"
    exit 1
  fi
  tail -n 1 "$work/$name.time" >"$work/$name.rss"
}

echo "== runs"
run dry -n
run verbose -n -v
run tags -n -v --tags

echo
echo "== figures: one playlist of $bytes bytes ($(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1048576 }') MiB), $changing lines that would change"
dry_kb=$(cat "$work/dry.rss")
for name in dry verbose tags; do
  case $name in
    dry) label="-n" ;;
    verbose) label="-n -v" ;;
    *) label="-n -v --tags" ;;
  esac
  awk -v label="$label" -v rss="$(cat "$work/$name.rss")" -v base="$dry_kb" \
    -v lines="$(wc -l <"$work/$name.stdout")" -v out="$(wc -c <"$work/$name.stdout")" 'BEGIN {
    printf "%-14s peak RSS %7.1f MiB = %4.2f x that of -n   printed %8d lines, %10d bytes\n",
      label ":", rss / 1024, rss / base, lines, out
  }'
done
