#!/usr/bin/env bash
# Whole-run benchmark: unhost over a batch of keys against the loopback
# emulator (backup on, half of the playlists to rewrite), then the same batch
# done by a shell loop around the curl command line on a fresh copy of the
# same bucket. Prints figures only; nothing here judges them.
#
# Usage: bench/batch_bench.sh [KEY_COUNT]   (default 10000)
# The build goes to build/bench-batch, or to $UNHOST_BENCH_BUILD when set.
set -euo pipefail
export LC_ALL=C  # keys are bytes; decimal points in figures are "."

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${UNHOST_BENCH_BUILD:-$root/build/bench-batch}"
count="${1:-10000}"
[[ $count =~ ^[1-9][0-9]*$ ]] || { echo "usage: bench/batch_bench.sh [KEY_COUNT]"; exit 1; }

. "$root/bench/common.sh"
need_tools curl openssl basenc awk sed cmp diff
build_emulator_run

# --- the batch ---------------------------------------------------------------
# Keys of several shapes: nested folders, blanks, non-ASCII (UTF-8) letters.
# Even keys name playlists with absolute "http://host:port/" segment lines (and
# https, relative and tag lines that stay), odd keys already clean ones; every
# seventh playlist ends its lines in CR LF.
echo "== generating $count keys and playlists"
seed="$work/seed"
keys="$work/keys.txt"
mkdir -p "$seed"
awk -v n="$count" 'BEGIN {
  for (i = 0; i < n; i++) {
    s = i % 5
    if (s == 0) k = "live/ch" (i % 50) "/index " i ".m3u8"
    else if (s == 1) k = "vod/" (2000 + i % 25) "/movie_" i ".m3u8"
    else if (s == 2) k = "flat-" i ".m3u8"
    else if (s == 3) k = "archive/a b/c/d/e/programme " i " \342\200\223 part 2.m3u8"
    else k = "music/k\303\274nstler_" i "/track.m3u8"
    print k
  }
}' >"$keys"
awk -v seed="$seed" -F '\n' '{ d = $0; if (sub(/\/[^\/]*$/, "", d)) print seed "/" d }' "$keys" |
  sort -u | xargs -r -d '\n' mkdir -p
awk -v seed="$seed" '{
  i = NR - 1
  eol = (i % 7 == 0) ? "\r\n" : "\n"
  file = seed "/" $0
  printf "#EXTM3U%s#EXT-X-VERSION:3%s#EXT-X-TARGETDURATION:10%s", eol, eol, eol > file
  printf "#EXT-X-KEY:METHOD=AES-128,URI=\"http://keys.example.com:8080/k/%d\"%s", i, eol > file
  for (s = 1; s <= 6; s++) {
    printf "#EXTINF:10.0,%s", eol > file
    if (i % 2 == 0 && s % 2 == 1)
      printf "http://cdn%d.example.com:8080/seg/%d/%04d.ts?start=%d%s", i % 3, i, s, s * 10,
        eol > file
    else if (s == 4)
      printf "https://cdn.example.com/seg/%d/%04d.ts%s", i, s, eol > file
    else printf "seg/%d/%04d.ts%s", i, s, eol > file
  }
  printf "#EXT-X-ENDLIST%s", eol > file
  close(file)
}' "$keys"
dirty=$(((count + 1) / 2))

# One endpoint's figure in the emulator's /_stats answer
# ({"download":{"requests":N,"connections":N,...},...}): $3 is 1 for the
# requests, 2 for the connections.
stats_figure() {
  grep -oE "\"$2\":\\{\"requests\":[0-9]+,\"connections\":[0-9]+" <<<"$1" |
    grep -oE '[0-9]+' | sed -n "$3p"
}

# Checks every 97th key (and the last one) of a run's root: a playlist that
# needed a rewrite now equals sed's rewrite of the original and holds no
# "http://" line, a clean one is unchanged, and the backup holds the original.
verify_sample() {
  local name=$1 checked=0 i=0 key after
  while IFS= read -r key; do
    if ((i % 97 == 0 || i == count - 1)); then
      after="$work/after"
      "$emulator" --root "$work/$name.root" --cat "$bucket" "$key" >"$after"
      if ((i % 2 == 0)); then
        if ! cmp -s "$after" <(sed -E 's#^http://[^/]*##' "$seed/$key") ||
          grep -q '^http://' "$after" || cmp -s "$after" "$seed/$key"; then
          echo "$name: key \"$key\" was not rewritten as expected"
          return 1
        fi
      else
        cmp -s "$after" "$seed/$key" || { echo "$name: clean key \"$key\" changed"; return 1; }
      fi
      "$emulator" --root "$work/$name.root" --cat "$backup" "$key" | cmp -s - "$seed/$key" ||
        { echo "$name: backup of key \"$key\" is not the original"; return 1; }
      checked=$((checked + 1))
    fi
    i=$((i + 1))
  done <"$keys"
  echo "$name: $checked sampled keys verified (rewrite, untouched clean playlist, backup)"
}

# --- run A: the tool -----------------------------------------------------------
echo "== run A: unhost"
start_emulator_over a "$seed" "$keys"
config="$work/a.json"
a_start=$EPOCHREALTIME
a_status=0
/usr/bin/time -o "$work/a.time" -f '%U %S %M' "$unhost" "$config" >"$work/a.stdout" || a_status=$?
a_end=$EPOCHREALTIME
if [ "$a_status" -ne 0 ] || [ -s "$work/a.stdout" ]; then
  echo "unhost ended with status $a_status:"
  cat "$work/a.stdout"
  exit 1
fi
stats=$(curl -s --max-time 10 "$(member a management_host)/_stats")
stop_emulator
read -r a_user a_sys a_rss_kb < <(tail -n 1 "$work/a.time")
verify_sample a

# --- run B: the shell loop -----------------------------------------------------
echo "== run B: shell loop around curl (this takes a while)"
start_emulator_over b "$seed" "$keys"
mkdir -p "$work/b.work"
b_start=$EPOCHREALTIME
b_status=0
/usr/bin/time -o "$work/b.time" -f '%U %S' bash "$root/bench/batch/curl_loop.sh" "$keys" \
  "$(member b domain)" "$(member b management_host)" "$(member b upload_host)" \
  "$access_key" "$secret_key" "$bucket" "$backup" "$work/b.work" || b_status=$?
b_end=$EPOCHREALTIME
stop_emulator
[ "$b_status" -eq 0 ] || { echo "the shell loop ended with status $b_status"; exit 1; }
read -r b_user b_sys < <(tail -n 1 "$work/b.time")
verify_sample b
if diff -rq "$work/a.root" "$work/b.root" >/dev/null; then
  echo "both runs left identical buckets and backups (all $count keys)"
else
  echo "the two runs left different buckets:"
  diff -rq "$work/a.root" "$work/b.root" | head -n 5
  exit 1
fi

# --- figures -------------------------------------------------------------------
# The /_stats query itself came over one new management connection; it is
# not the tool's. Run B's CPU time is that of the loop and every process it
# started.
awk -v n="$count" -v dirty="$dirty" -v a0="$a_start" -v a1="$a_end" -v b0="$b_start" \
  -v b1="$b_end" -v au="$a_user" -v as="$a_sys" -v rss="$a_rss_kb" -v bu="$b_user" \
  -v bs="$b_sys" -v stats="$(for endpoint in download management upload; do
    echo "$(stats_figure "$stats" "$endpoint" 2) $(stats_figure "$stats" "$endpoint" 1)"
  done)" '
  function run(name, wall, user, sys) {
    printf "%-18s wall %8.3f s  %7.0f keys/s  CPU %7.2f s (user %.2f + sys %.2f) = %.1f us/key\n",
      name, wall, n / wall, user + sys, user, sys, (user + sys) / n * 1e6
  }
  BEGIN {
    split(stats, f, /[ \n]/)
    a = a1 - a0; b = b1 - b0
    printf "\n== figures: %d keys, %d rewritten, backup on, loopback emulator\n", n, dirty
    run("run A, unhost:", a, au, as)
    printf "%18s peak RSS %.1f MiB\n", "", rss / 1024
    printf "%18s TCP connections: download %d, management %d, upload %d\n", "", f[1], f[3] - 1, f[5]
    printf "%18s requests:        download %d, management %d, upload %d\n", "", f[2], f[4], f[6]
    run("run B, curl loop:", b, bu, bs)
    printf "wall time ratio B / A: %.1fx\n", b / a
  }'
