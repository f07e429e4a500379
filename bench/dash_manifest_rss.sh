#!/usr/bin/env bash
# Peak resident memory of unhost --dash over DASH manifests that stress the
# reader, against the loopback emulator (no backup bucket), each key alone:
#   segments   a SegmentList manifest of SIZE_MB, every segment address absolute
#   attribute  one media attribute of SIZE_MB
#   nested     100,000 levels of relative BaseURLs, an absolute address in the
#              deepest (with --relative: each level's base costs its own bytes)
#   growing    20,000 levels with an absolute address at each, which --relative
#              would make a reference of every level's "../" (it fails its key)
# Each under --dash and under --dash --relative. Prints figures only (peak RSS,
# its ratio to the manifest, wall time, the key's line); nothing here judges them.
#
# Usage: bench/dash_manifest_rss.sh [SIZE_MB]   (default 50, in units of 10^6 bytes)
# The build goes to build/bench-rss, or to $UNHOST_BENCH_BUILD when set.
set -euo pipefail
export LC_ALL=C

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${UNHOST_BENCH_BUILD:-$root/build/bench-rss}"
size_mb="${1:-50}"
[[ $size_mb =~ ^[1-9][0-9]*$ ]] || { echo "usage: bench/dash_manifest_rss.sh [SIZE_MB]"; exit 1; }
. "$root/bench/common.sh"
need_tools
build_emulator_run

echo "== generating the manifests"
seed="$work/seed"
mkdir -p "$seed/m"
bytes=$((size_mb * 1000000))
awk -v bytes="$bytes" 'BEGIN {
  printf "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\">\n"
  printf "<BaseURL>http://cdn1.example.com:8080/m/</BaseURL><Period><AdaptationSet><Representation>\n"
  printf "<SegmentList duration=\"10\">\n"
  for (i = 0; n < bytes; i++) {
    line = sprintf("<SegmentURL media=\"http://cdn%d.example.com/m/seg-%08d.m4s\"/>\n", i % 4, i)
    printf "%s", line
    n += length(line)
  }
  printf "</SegmentList></Representation></AdaptationSet></Period></MPD>\n"
}' >"$seed/m/segments.mpd"
awk -v bytes="$bytes" 'BEGIN {
  printf "<MPD><Period><SegmentList><SegmentURL media=\"http://cdn1/m/"
  chunk = "abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz0123456789/"
  for (n = 0; n < bytes; n += length(chunk)) printf "%s", chunk
  printf "x.m4s\"/></SegmentList></Period></MPD>\n"
}' >"$seed/m/attribute.mpd"
awk 'BEGIN {
  levels = 100000
  printf "<MPD><BaseURL>http://cdn1/m/</BaseURL>"
  for (i = 0; i < levels; i++) printf "<P><BaseURL>a/</BaseURL>"
  printf "<S media=\"http://cdn1/m/x.m4s\"/>"
  for (i = 0; i < levels; i++) printf "</P>"
  printf "</MPD>\n"
}' >"$seed/m/nested.mpd"
awk 'BEGIN {
  levels = 20000
  printf "<MPD><BaseURL>http://cdn1/m/</BaseURL>"
  for (i = 0; i < levels; i++) printf "<P><BaseURL>a/</BaseURL><S media=\"http://cdn1/m/x.m4s\"/>"
  for (i = 0; i < levels; i++) printf "</P>"
  printf "</MPD>\n"
}' >"$seed/m/growing.mpd"

# run NAME KEY [UNHOST ARGUMENTS...]: one run over a fresh emulator; leaves
# the peak RSS in KiB, the wall time and the key's line in $work/NAME.*.
run() {
  local name=$1 key=$2
  shift 2
  echo "$key" >"$work/$name.keys"
  start_emulator_over "$name" "$seed" "$work/$name.keys"
  sed -i 's|"bucket_bak": "[^"]*"|"bucket_bak": ""|' "$work/$name.json"
  local status=0 start=$EPOCHREALTIME
  /usr/bin/time -o "$work/$name.time" -f '%M' "$unhost" -v "$@" "$work/$name.json" \
    >"$work/$name.stdout" || status=$?
  local end=$EPOCHREALTIME
  stop_emulator
  echo "$(tail -n 1 "$work/$name.time") $start $end $status" >"$work/$name.figures"
}

echo "== runs"
names=()
for manifest in segments attribute nested growing; do
  run "$manifest" "m/$manifest.mpd" --dash
  run "$manifest-relative" "m/$manifest.mpd" --dash --relative
  names+=("$manifest" "$manifest-relative")
done

echo
echo "== figures"
for name in "${names[@]}"; do
  manifest=${name%-relative}
  size=$(stat -c %s "$seed/m/$manifest.mpd")
  read -r rss_kb start end status <"$work/$name.figures"
  line=$(grep '^"m/' "$work/$name.stdout" | head -n 1 | cut -c 1-160)
  awk -v name="$name" -v rss="$rss_kb" -v b="$size" -v t0="$start" -v t1="$end" -v s="$status" \
    -v line="$line" 'BEGIN {
    printf "%-20s %8.1f MB manifest  peak RSS %7.1f MiB = %5.2f x  wall %6.2f s  status %d  %s\n",
      name ":", b / 1e6, rss / 1024, rss * 1024 / b, t1 - t0, s, line
  }'
done
