#!/usr/bin/env bash
# Whether the emulator keeps up with many jobs: unhost over COUNT keys (half to
# rewrite, backup on) at --jobs 8, 32 and 256 against an emulator at
# --latency 0. For each, the run's wall time and the CPU time the emulator
# spent serving it (user and system, from /proc), and its peak connections.
# Prints figures only; nothing here judges them.
#
# Usage: bench/emulator_jobs_bench.sh [COUNT] [JOBS...]   (default 3000; 8 32 256)
# The build goes to build/bench-scale, or to $UNHOST_BENCH_BUILD when set.
set -euo pipefail
export LC_ALL=C

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${UNHOST_BENCH_BUILD:-$root/build/bench-scale}"
count="${1:-3000}"
[[ $count =~ ^[1-9][0-9]*$ ]] || { echo "usage: bench/emulator_jobs_bench.sh [COUNT] [JOBS...]"; exit 1; }
shift || true
jobs_list=("$@")
[ ${#jobs_list[@]} -gt 0 ] || jobs_list=(8 32 256)

. "$root/bench/common.sh"
need_tools awk sed
build_emulator_run

# cpu_seconds PID: user and system CPU seconds the process has used so far.
cpu_seconds() {
  awk -v tick="$(getconf CLK_TCK)" '{
    sub(/^.*\) /, "")  # the name in parentheses may hold blanks
    printf "%.2f %.2f", $12 / tick, $13 / tick
  }' "/proc/$1/stat"
}

generate_batch keys "$count"

echo
echo "== --latency 0, $count keys, half rewritten, backup on"
printf "%6s %9s %9s %14s %14s %11s\n" jobs "wall s" "keys/s" "emulator usr s" "emulator sys s" "peak conns"
for jobs in "${jobs_list[@]}"; do
  start_emulator_over "j$jobs" "$work/keys.seed" "$work/keys.keys" --latency 0
  read -r user0 sys0 <<<"$(cpu_seconds "$emulator_pid")"
  status=0
  start=$EPOCHREALTIME
  "$unhost" --jobs "$jobs" "$work/j$jobs.json" >"$work/j$jobs.stdout" || status=$?
  end=$EPOCHREALTIME
  read -r user1 sys1 <<<"$(cpu_seconds "$emulator_pid")"
  stop_emulator
  if [ "$status" -ne 0 ] || [ -s "$work/j$jobs.stdout" ]; then
    echo "unhost ended with status $status:"
    head -n 5 "$work/j$jobs.stdout"
    exit 1
  fi
  # The counts the emulator prints as it stops: the download endpoint's peak.
  peak=$(tail -n 1 "$work/j$jobs.out" | sed -nE 's/^\{"download":\{[^}]*"peak_connections":([0-9]+).*/\1/p')
  rm -rf "$work/j$jobs.root"
  awk -v j="$jobs" -v n="$count" -v a="$start" -v b="$end" -v u0="$user0" -v u1="$user1" \
    -v s0="$sys0" -v s1="$sys1" -v p="$peak" \
    'BEGIN { w = b - a; printf "%6d %9.2f %9.0f %14.2f %14.2f %11s\n", j, w, n / w, u1 - u0, s1 - s0, p }'
done
