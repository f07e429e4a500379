#!/usr/bin/env bash
# What retries, --verify and --list-keys cost, against the emulator. Prints
# figures only; nothing here judges them.
#  1. --jobs 32 --retries 3 -k, --latency 20: clean, every 100th download
#     answered 503 (1 %), every 5th (20 %): keys/s side by side;
#  2. --latency 20 --jobs 16: the rewrite with and without --verify;
#  3. --list-keys over LIST_COUNT keys (and a fifth of them): keys/s and peak
#     RSS, which must not grow with the listing.
#
# Usage: bench/modes_bench.sh [KEY_COUNT [LIST_COUNT]]   (default 3000, 100000)
# The build goes to build/bench-scale, or to $UNHOST_BENCH_BUILD when set.
set -euo pipefail
export LC_ALL=C

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${UNHOST_BENCH_BUILD:-$root/build/bench-scale}"
count="${1:-3000}"
list_count="${2:-100000}"
[[ $count =~ ^[1-9][0-9]*$ && $list_count =~ ^[1-9][0-9]*$ ]] ||
  { echo "usage: bench/modes_bench.sh [KEY_COUNT [LIST_COUNT]]"; exit 1; }

. "$root/bench/common.sh"
need_tools awk sed
build_emulator_run

generate_batch keys "$count"

echo
echo "== 1. --jobs 32 --retries 3 -k, --latency 20, $count keys"
printf "%-24s %9s %9s %8s %8s\n" faults "wall s" "keys/s" "of clean" failed
clean=""
for fault in none download:100:503 download:5:503; do
  extra=()
  [ "$fault" = none ] || extra=(--fail "$fault")
  start_emulator_over "r-${fault//:/-}" "$work/keys.seed" "$work/keys.keys" --latency 20 "${extra[@]}"
  timed "r-${fault//:/-}" --jobs 32 --retries 3 -k --summary
  read -r wall rss <<<"$figures"
  rate=$(awk -v n="$count" -v w="$wall" 'BEGIN { printf "%.1f", n / w }')
  [ -n "$clean" ] || clean=$rate
  failed=$(tail -n 1 "$work/r-${fault//:/-}.stdout" | grep -oE '[0-9]+ failed' | grep -oE '[0-9]+')
  awk -v f="$fault" -v w="$wall" -v r="$rate" -v c="$clean" -v x="$failed" \
    'BEGIN { printf "%-24s %9.2f %9.1f %7.0f%% %8d\n", f, w, r, 100 * r / c, x }'
done

echo
echo "== 2. --latency 20 --jobs 16, $count keys (half rewritten): --verify"
printf "%-24s %9s %9s\n" run "wall s" "keys/s"
for verify in no yes; do
  start_emulator_over "v-$verify" "$work/keys.seed" "$work/keys.keys" --latency 20
  args=(--jobs 16)
  [ "$verify" = no ] || args+=(--verify)
  timed "v-$verify" "${args[@]}"
  read -r wall rss <<<"$figures"
  awk -v l="verify $verify" -v n="$count" -v w="$wall" \
    'BEGIN { printf "%-24s %9.2f %9.1f\n", l, w, n / w }'
done

echo
echo "== 3. --list-keys, no latency"
printf "%10s %9s %9s %12s\n" keys "wall s" "keys/s" "peak RSS MiB"
for n in $((list_count / 5)) "$list_count"; do
  make_batch "l$n" "$n"
  start_emulator_over "l$n" "$work/l$n.seed" ""
  rm -f "$work/l$n.listed"
  timed "l$n" --list-keys "$work/l$n.listed" --suffix ''
  read -r wall rss <<<"$figures"
  listed=$(wc -l <"$work/l$n.listed")
  awk -v n="$listed" -v w="$wall" -v m="$rss" \
    'BEGIN { printf "%10d %9.2f %9.0f %12.1f\n", n, w, n / w, m / 1024 }'
  rm -rf "$work/l$n.seed" "$work/l$n.root"
done
