#!/usr/bin/env bash
# What --survey costs, against the emulator. Prints figures only; nothing
# here judges them.
#  1. --latency 20 --jobs 64 over KEY_COUNT keys (half with absolute
#     addresses): the dry run's rate and the survey's, side by side, ROUNDS
#     times each in turn, and the survey's best against the dry run's best;
#  2. no latency, a bucket that names more origins than are kept (11 keys of
#     1,000 origins each) under --checkpoint: wall time, peak RSS, the origin
#     lines said and the checkpoint's size; then a run that goes on from that
#     checkpoint with one key more (the checkpoint read, added to and saved).
#
# Usage: bench/survey_bench.sh [KEY_COUNT [ROUNDS]]   (default 10000, 2)
# The build goes to build/bench-scale, or to $UNHOST_BENCH_BUILD when set.
set -euo pipefail
export LC_ALL=C

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${UNHOST_BENCH_BUILD:-$root/build/bench-scale}"
count="${1:-10000}"
rounds="${2:-2}"
[[ $count =~ ^[1-9][0-9]*$ && $rounds =~ ^[1-9][0-9]*$ ]] ||
  { echo "usage: bench/survey_bench.sh [KEY_COUNT [ROUNDS]]"; exit 1; }

. "$root/bench/common.sh"
need_tools awk sed
build_emulator_run

generate_batch keys "$count"

echo
echo "== 1. --latency 20 --jobs 64, $count keys: the dry run and the survey"
printf "%-12s %6s %9s %9s %12s\n" run round "wall s" "keys/s" "peak RSS MiB"
best_dry=0
best_survey=0
for ((round = 1; round <= rounds; round++)); do
  for run in dry-run survey; do
    start_emulator_over "$run-$round" "$work/keys.seed" "$work/keys.keys" --latency 20
    if [ "$run" = dry-run ]; then
      timed "$run-$round" -n --jobs 64
    else
      timed "$run-$round" --survey --jobs 64
    fi
    read -r wall rss <<<"$figures"
    rate=$(awk -v n="$count" -v w="$wall" 'BEGIN { printf "%.1f", n / w }')
    awk -v l="$run" -v r="$round" -v w="$wall" -v k="$rate" -v m="$rss" \
      'BEGIN { printf "%-12s %6d %9.2f %9.1f %12.1f\n", l, r, w, k, m / 1024 }'
    if [ "$run" = dry-run ]; then
      best_dry=$(awk -v a="$best_dry" -v b="$rate" 'BEGIN { print (b > a ? b : a) }')
    else
      best_survey=$(awk -v a="$best_survey" -v b="$rate" 'BEGIN { print (b > a ? b : a) }')
    fi
    rm -rf "$work/$run-$round.root"
  done
done
tail -n 2 "$work/survey-1.stdout"
awk -v s="$best_survey" -v d="$best_dry" \
  'BEGIN { printf "best survey %.1f keys/s, best dry run %.1f keys/s: %.3f of the dry run\n", s, d, s / d }'

echo
echo "== 2. more origins than are kept: 11 keys of 1,000 origins each, --checkpoint"
mkdir -p "$work/many.seed"
awk -v seed="$work/many.seed" 'BEGIN {
  for (k = 0; k < 12; k++) {
    file = seed "/k" k ".m3u8"
    printf "#EXTM3U\n" > file
    for (o = 0; o < 1000; o++) {
      printf "#EXTINF:4,\nhttp://origin-%d-%d.cdn.example.com:8080/seg/%d.ts\n", k, o, o > file
    }
    printf "#EXT-X-ENDLIST\n" > file
    close(file)
    if (k < 11) print "k" k ".m3u8"
  }
}' >"$work/many.keys"
checkpoint="$work/many.checkpoint"
start_emulator_over many "$work/many.seed" "$work/many.keys"
timed many --survey --jobs 4 --checkpoint "$checkpoint"
read -r wall rss <<<"$figures"
origin_lines=$(grep -c ' lines\? in [0-9]* keys\?$' "$work/many.stdout" || true)
printf "%-28s %9s %12s %13s %16s\n" run "wall s" "peak RSS MiB" "origin lines" "checkpoint KiB"
awk -v w="$wall" -v m="$rss" -v o="$origin_lines" -v c="$(wc -c <"$checkpoint")" \
  'BEGIN { printf "%-28s %9.2f %12.1f %13d %16.0f\n", "11 keys, 11000 origins", w, m / 1024, o, c / 1024 }'
echo "k11.m3u8" >>"$work/many.keys"
# The checkpoint holds to the domain, so the next emulator serves it on the same port.
domain="$(member many domain)"
start_emulator_over many-resumed "$work/many.seed" "$work/many.keys" --download-port "${domain##*:}"
timed many-resumed --survey --checkpoint "$checkpoint"
read -r wall rss <<<"$figures"
origin_lines=$(grep -c ' lines\? in [0-9]* keys\?$' "$work/many-resumed.stdout" || true)
awk -v w="$wall" -v m="$rss" -v o="$origin_lines" -v c="$(wc -c <"$checkpoint")" \
  'BEGIN { printf "%-28s %9.2f %12.1f %13d %16.0f\n", "resumed with 1 key more", w, m / 1024, o, c / 1024 }'
tail -n 2 "$work/many-resumed.stdout"
