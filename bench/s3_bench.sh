#!/usr/bin/env bash
# The rewrite with a backup over S3, against a local radosgw
# (scripts/s3-server.sh): unhost at --jobs 16 and 64 side by side with a
# boto3 program whose thread pool of the same size does the work of each key
# (bench/s3_boto3_bench.py), once with the exchanges of a script over an SDK
# (CopyObject into the backup, GET, a conditional PUT) and once with the very
# exchanges of unhost (the backup's stat, GET and PUT with If-None-Match, the
# download, the object's stat, the PUT with If-Match). Every run gets fresh
# buckets holding the same playlists, each with lines to rewrite, and a
# sample of its keys is read back with boto3 afterwards. Prints figures only;
# nothing here judges them.
#
# Usage: bench/s3_bench.sh [KEY_COUNT]   (default 5000; JOBS="16 64" to change the jobs)
# The build goes to build/bench-s3, or to $UNHOST_BENCH_BUILD when set;
# $UNHOST_BENCH_BINARY, when set, is the unhost that runs instead.
set -euo pipefail
export LC_ALL=C

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${UNHOST_BENCH_BUILD:-$root/build/bench-s3}"
count="${1:-5000}"
jobs_list="${JOBS:-16 64}"
[[ $count =~ ^[1-9][0-9]*$ ]] || { echo "usage: bench/s3_bench.sh [KEY_COUNT]"; exit 1; }

. "$root/bench/common.sh"
need_tools awk
# Debian's interpreter, which python3-boto3 is installed for.
python=/usr/bin/python3
"$python" -c 'import boto3' 2>/dev/null ||
  { echo "missing: python3-boto3 (run scripts/install-deps.sh)"; exit 1; }
bench_py="$root/bench/s3_boto3_bench.py"
build_release "$build" unhost
unhost="${UNHOST_BENCH_BINARY:-$build/unhost}"

work="$(mktemp -d)"
server="$work/server"
trap '"$root/scripts/s3-server.sh" stop "$server" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

echo "== starting a local radosgw"
"$root/scripts/s3-server.sh" start "$server" --until-gone $$
. "$server/server.env"
host_port=${S3_ENDPOINT#http://}

# Keys of several shapes: nested folders, a blank, non-ASCII letters, a "+".
keys="$work/keys.txt"
awk -v n="$count" 'BEGIN {
  for (i = 0; i < n; i++) {
    s = i % 4
    if (s == 0) print "vod/" i "/index.m3u8"
    else if (s == 1) print "live/ch " i "/programme.m3u8"
    else if (s == 2) print "music/k\303\274nstler_" i "/track.m3u8"
    else print "flat-" i "+x.m3u8"
  }
}' >"$keys"

run=0
# fresh_buckets: a new bucket and backup bucket holding the playlists, in
# $bucket and $backup.
fresh_buckets() {
  run=$((run + 1))
  bucket="videos-$run"
  backup="videos-$run-bak"
  local client="$root/testing/boto3_client.py"
  "$python" "$client" create-bucket "$bucket"
  "$python" "$client" create-bucket "$backup"
  # unhost downloads through the bucket's public address.
  "$python" "$client" allow-anonymous-reads "$bucket"
  "$python" "$bench_py" populate "$bucket" "$keys"
}

# check_run NAME: every 97th key rewritten with its headers, its backup the
# original.
check_run() {
  local result
  result=$("$python" "$bench_py" check "$bucket" "$backup" "$keys" 97) ||
    { echo "$1: $result"; exit 1; }
  echo "   $1: $result"
}

# The tool speaks S3 when its --check passes on such a configuration.
unhost_config() {
  cat >"$work/unhost.json" <<EOF
{
  "service": "s3",
  "endpoint": "$S3_ENDPOINT",
  "region": "$S3_REGION",
  "path_style": true,
  "access_key": "$AWS_ACCESS_KEY_ID",
  "secret_key": "$AWS_SECRET_ACCESS_KEY",
  "bucket": "$bucket",
  "bucket_bak": "$backup",
  "domain": "$host_port/$bucket",
  "keys_file_loc": "$keys"
}
EOF
  chmod 600 "$work/unhost.json"
}

rows=()
speaks_s3=1
# row CLIENT JOBS SECONDS CPU_SECONDS [NOTE]: a line of the table.
row() {
  rows+=("$(awk -v c="$1" -v j="$2" -v s="$3" -v cpu="$4" -v n="$count" -v note="${5:-}" \
    'BEGIN { printf "%-16s %5s %9.2f %8.0f %11.2f  %s", c, j, s, n / s, cpu * 1000 / n, note }')")
}
for jobs in $jobs_list; do
  declare -A boto3_rate=()
  for exchanges in script unhost; do
    echo "== boto3 ($exchanges exchanges), $jobs threads, $count keys"
    fresh_buckets
    figures=$("$python" "$bench_py" rewrite "$bucket" "$backup" "$keys" "$jobs" "$exchanges" \
      2>"$work/boto3.err")
    failed=$(sed -E 's/.*failed=([0-9]+).*/\1/' <<<"$figures")
    seconds=$(sed -E 's/.*seconds=([0-9.]+).*/\1/' <<<"$figures")
    cpu=$(sed -E 's/.*cpu=([0-9.]+).*/\1/' <<<"$figures")
    [ "$failed" = 0 ] || { echo "boto3: $failed keys failed"; head -n 5 "$work/boto3.err"; exit 1; }
    check_run boto3
    boto3_rate[$exchanges]=$(awk -v n="$count" -v s="$seconds" 'BEGIN { print n / s }')
    row "boto3 ($exchanges)" "$jobs" "$seconds" "$cpu"
  done

  [ "$speaks_s3" = 1 ] || continue
  echo "== unhost --jobs $jobs, $count keys"
  fresh_buckets
  unhost_config
  if ! "$unhost" --check "$work/unhost.json" >"$work/check.out" 2>&1; then
    echo "   unhost does not take this S3 configuration; its --check said:"
    sed 's/^/     /' "$work/check.out" | head -n 8
    speaks_s3=0
    continue
  fi
  start=$EPOCHREALTIME
  status=0
  /usr/bin/time -o "$work/unhost.time" -f '%U %S %M' \
    "$unhost" --jobs "$jobs" "$work/unhost.json" >"$work/unhost.out" 2>&1 || status=$?
  end=$EPOCHREALTIME
  if [ "$status" -ne 0 ]; then
    echo "unhost ended with status $status:"
    head -n 10 "$work/unhost.out"
    exit 1
  fi
  check_run unhost
  read -r user sys rss_kb < <(tail -n 1 "$work/unhost.time")
  seconds=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
  row unhost "$jobs" "$seconds" "$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')" \
    "$(awk -v n="$count" -v s="$seconds" -v a="${boto3_rate[unhost]}" -v b="${boto3_rate[script]}" \
      -v rss="$rss_kb" 'BEGIN {
        printf "%.1fx boto3 with its exchanges, %.1fx as a script; peak RSS %d MB",
          n / s / a, n / s / b, rss / 1024 }')"
done

echo
echo "== $count keys, rewrite with backup on a local radosgw ($(nproc) cores)"
printf '%-16s %5s %9s %8s %11s\n' client jobs seconds keys/s "CPU ms/key"
printf '%s\n' "${rows[@]}"
[ "$speaks_s3" = 1 ] || echo "(unhost: no S3 figures, as said above)"
