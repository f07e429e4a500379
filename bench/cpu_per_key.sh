#!/usr/bin/env bash
# The tool's own CPU a key: unhost --jobs 16 over KEY_COUNT keys (half of them
# to rewrite, backup on) against the loopback emulator with no latency, RUNS
# times, each on a fresh emulator. Prints the user and system CPU a key of
# every run and the median user figure; the emulator's CPU is not counted.
# With PROFILE=1 one more run goes under `perf record` and the entries that
# take the most of the tool's own time are printed. Prints figures only;
# nothing here judges them.
#
# Usage: bench/cpu_per_key.sh [KEY_COUNT [RUNS]]   (default 5000, 5)
# The build goes to build/bench-scale, or to $UNHOST_BENCH_BUILD when set.
set -euo pipefail
export LC_ALL=C

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${UNHOST_BENCH_BUILD:-$root/build/bench-scale}"
count="${1:-5000}"
runs="${2:-5}"
[[ $count =~ ^[1-9][0-9]*$ && $runs =~ ^[1-9][0-9]*$ ]] ||
  { echo "usage: bench/cpu_per_key.sh [KEY_COUNT [RUNS]]"; exit 1; }
jobs=16

. "$root/bench/common.sh"
need_tools awk sed sort
[ "${PROFILE:-0}" != 1 ] || need_tools perf
build_emulator_run
generate_batch keys "$count"

# one_run NAME [PREFIX...]: unhost --jobs 16 on a fresh emulator, run under
# PREFIX... when given; leaves "user sys" (seconds) in $figures.
one_run() {
  local name=$1 status=0
  shift
  start_emulator_over "$name" "$work/keys.seed" "$work/keys.keys" --latency 0
  /usr/bin/time -o "$work/$name.time" -f '%U %S' "$@" "$unhost" --jobs "$jobs" \
    "$work/$name.json" >"$work/$name.stdout" 2>"$work/$name.stderr" || status=$?
  stop_emulator
  if [ "$status" -ne 0 ] || [ -s "$work/$name.stdout" ]; then
    echo "unhost ended with status $status:"
    head -n 5 "$work/$name.stdout" "$work/$name.stderr"
    exit 1
  fi
  rm -rf "$work/$name.root"
  figures="$(tail -n 1 "$work/$name.time")"
}

echo
echo "== $count keys, --jobs $jobs, no latency"
printf "%4s %12s %12s\n" run "user us/key" "sys us/key"
: >"$work/users"
for ((run = 1; run <= runs; run++)); do
  one_run "run$run"
  read -r user sys <<<"$figures"
  awk -v r="$run" -v n="$count" -v u="$user" -v s="$sys" \
    'BEGIN { printf "%4d %12.1f %12.1f\n", r, u / n * 1e6, s / n * 1e6 }'
  awk -v n="$count" -v u="$user" 'BEGIN { printf "%.1f\n", u / n * 1e6 }' >>"$work/users"
done
sort -n "$work/users" | awk '{ v[NR] = $1 } END {
  printf "median user CPU: %.1f us/key (lowest %.1f, highest %.1f)\n", v[int((NR + 1) / 2)], v[1], v[NR]
}'

if [ "${PROFILE:-0}" = 1 ]; then
  echo
  echo "== perf: where the tool's user time goes, by library, then by function (1 % and over)"
  one_run profile perf record -q -F 20000 -o "$work/perf.data" -e cpu-clock:u --
  for sort in dso dso,symbol; do
    perf report -i "$work/perf.data" --no-children --comm unhost --sort "$sort" \
      --percent-limit 1 --stdio 2>/dev/null | grep -E '^ +[0-9]' | head -n 40 | cut -c1-110
  done
fi
