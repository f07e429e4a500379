#!/usr/bin/env bash
# Scaling benchmark: unhost with --jobs against the local emulator. Prints
# figures only; nothing here judges them.
#  1. --latency 20, 2,000 keys (half to rewrite, backup on), --jobs 1 4 16 64
#     256: keys/s and the ratio to N times the --jobs 1 rate;
#  2. no latency, the same keys, --jobs 1 4 16: keys/s and CPU per key, user
#     and system apart;
#  3. no latency, BIG_COUNT keys at --jobs 16: peak RSS and keys/s;
#  4. the 2,000 keys with --latency 20 through xargs -P 16 over the curl
#     command line (bench/batch/curl_loop.sh, one key per call).
#
# Usage: bench/scale_bench.sh [BIG_COUNT]   (default 500000)
# The build goes to build/bench-scale, or to $UNHOST_BENCH_BUILD when set.
set -euo pipefail
export LC_ALL=C

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${UNHOST_BENCH_BUILD:-$root/build/bench-scale}"
big="${1:-500000}"
[[ $big =~ ^[1-9][0-9]*$ ]] || { echo "usage: bench/scale_bench.sh [BIG_COUNT]"; exit 1; }
small=2000

. "$root/bench/common.sh"
need_tools curl openssl basenc awk sed xargs
build_emulator_run

# start_emulator NAME BATCH LATENCY: an emulator over a fresh root seeded with
# the batch; the tool's configuration in $work/NAME.json.
start_emulator() {
  start_emulator_over "$1" "$work/$2.seed" "$work/$2.keys" --latency "$3"
  domain=$(member "$1" domain)
  management=$(member "$1" management_host)
  upload=$(member "$1" upload_host)
}

# run_unhost NAME BATCH LATENCY JOBS: one whole run on a fresh emulator;
# leaves "wall user sys maxrss_kb" in $figures.
run_unhost() {
  local name=$1 batch=$2 latency=$3 jobs=$4 status=0
  start_emulator "$name" "$batch" "$latency"
  local start=$EPOCHREALTIME
  /usr/bin/time -o "$work/$name.time" -f '%U %S %M' "$unhost" --jobs "$jobs" "$work/$name.json" \
    >"$work/$name.stdout" || status=$?
  local end=$EPOCHREALTIME
  stop_emulator
  if [ "$status" -ne 0 ] || [ -s "$work/$name.stdout" ]; then
    echo "unhost ended with status $status:"
    head -n 5 "$work/$name.stdout"
    exit 1
  fi
  rm -rf "$work/$name.root"
  figures="$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }') $(tail -n 1 "$work/$name.time")"
}

generate_batch small "$small"

echo
echo "== 1. --latency 20, $small keys, half rewritten, backup on"
printf "%6s %9s %9s %10s\n" jobs "wall s" "keys/s" "of N x j1"
rate1=""
rate16=""
for jobs in 1 4 16 64 256; do
  run_unhost "lat$jobs" small 20 "$jobs"
  read -r wall user sys rss <<<"$figures"
  rate=$(awk -v n="$small" -v w="$wall" 'BEGIN { printf "%.1f", n / w }')
  [ -n "$rate1" ] || rate1=$rate
  [ "$jobs" -ne 16 ] || rate16=$rate
  awk -v j="$jobs" -v w="$wall" -v r="$rate" -v r1="$rate1" \
    'BEGIN { printf "%6d %9.2f %9.1f %10.2f\n", j, w, r, r / (j * r1) }'
done

echo
echo "== 2. no latency, $small keys: CPU per key"
printf "%6s %9s %9s %12s %12s %10s\n" jobs "wall s" "keys/s" "user us/key" "sys us/key" "RSS MiB"
for jobs in 1 4 16; do
  run_unhost "fast$jobs" small 0 "$jobs"
  read -r wall user sys rss <<<"$figures"
  awk -v n="$small" -v j="$jobs" -v w="$wall" -v u="$user" -v s="$sys" -v m="$rss" \
    'BEGIN { printf "%6d %9.3f %9.0f %12.1f %12.1f %10.1f\n", j, w, n / w, u / n * 1e6, s / n * 1e6, m / 1024 }'
done

echo
echo "== 3. no latency, $big keys at --jobs 16"
make_batch big "$big"
run_unhost big big 0 16
read -r wall user sys rss <<<"$figures"
awk -v n="$big" -v w="$wall" -v u="$user" -v s="$sys" -v m="$rss" \
  'BEGIN { printf "wall %.1f s, %.0f keys/s, peak RSS %.1f MiB, user %.1f us/key, sys %.1f us/key\n", w, n / w, m / 1024, u / n * 1e6, s / n * 1e6 }'
rm -rf "$work/big.seed" "$work/big.keys"

echo
echo "== 4. --latency 20, $small keys through xargs -P 16 over curl (one key per call)"
start_emulator xargs small 20
mkdir -p "$work/xargs.work"
start=$EPOCHREALTIME
status=0
# Each call handles one key (the last argument) with the curl loop, in a
# folder of its own.
/usr/bin/time -o "$work/xargs.time" -f '%U %S' xargs -d '\n' -P 16 -n 1 bash -c '
  dir=$(mktemp -d "$0/k.XXXXXX")
  printf "%s\n" "$9" >"$dir/key"
  bash "$1" "$dir/key" "$2" "$3" "$4" "$5" "$6" "$7" "$8" "$dir"
' "$work/xargs.work" "$root/bench/batch/curl_loop.sh" "$domain" "$management" "$upload" \
  "$access_key" "$secret_key" "$bucket" "$backup" <"$work/small.keys" || status=$?
end=$EPOCHREALTIME
stop_emulator
[ "$status" -eq 0 ] || { echo "xargs ended with status $status"; exit 1; }
read -r user sys < <(tail -n 1 "$work/xargs.time")
awk -v n="$small" -v a="$start" -v b="$end" -v u="$user" -v s="$sys" -v r16="$rate16" '
  BEGIN {
    w = b - a
    printf "wall %.2f s, %.1f keys/s, CPU user %.2f s + sys %.2f s\n", w, n / w, u, s
    printf "unhost --jobs 16 / xargs -P 16 keys/s: %.1fx\n", r16 / (n / w)
  }'
