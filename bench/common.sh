# Shared by the benchmark scripts: sourced, not run.

# build_release DIR TARGET...: a Release build of the targets in DIR, quiet
# unless it fails.
build_release() { release_build OFF "$@"; }

# build_release_with_benchmarks DIR TARGET...: the same, the benchmarks' own
# targets (bench/bench_server...) configured too.
build_release_with_benchmarks() { release_build ON "$@"; }

# release_build BENCHMARKS DIR TARGET...: what the two above share;
# BENCHMARKS is the value of UNHOST_BENCHMARKS.
release_build() {
  local benchmarks=$1 dir=$2
  shift 2
  echo "== building Release in ${dir#"$root"/}"
  local log
  log="$(mktemp)"
  if ! { cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DUNHOST_TESTS=OFF \
    -DUNHOST_BENCHMARKS="$benchmarks" && ninja -C "$dir" "$@"; } >"$log" 2>&1; then
    cat "$log"
    rm -f "$log"
    exit 1
  fi
  rm -f "$log"
}

# Stops the emulator started in the background whose pid is $emulator_pid.
emulator_pid=""
stop_emulator() {
  if [ -n "$emulator_pid" ]; then
    kill "$emulator_pid" 2>/dev/null || true
    wait "$emulator_pid" 2>/dev/null || true
    emulator_pid=""
  fi
}

# launch_emulator OUT ARG...: starts "$emulator" with ARG... in the background
# (its pid in $emulator_pid, what it prints in OUT) and waits until it says
# "ready" (a big seed takes a while).
launch_emulator() {
  local out=$1
  shift
  : >"$out"  # there before the emulator writes to it, for the wait below
  "$emulator" "$@" >"$out" &
  emulator_pid=$!
  local tries
  for ((tries = 0; tries < 12000; tries++)); do
    grep -qx ready "$out" && return 0
    kill -0 "$emulator_pid" 2>/dev/null || { cat "$out"; exit 1; }
    sleep 0.05
  done
  echo "emulator did not get ready"
  cat "$out"
  exit 1
}

# prepare_emulator_run: after the build, the programs, a scratch folder that
# goes with the script ($work, the emulator stopped first), and the bucket
# and keys every emulator run of the benchmarks uses. The emulator knows only
# the buckets it is started with: give it --bucket "$bucket" --bucket "$backup".
prepare_emulator_run() {
  unhost="$build/unhost"
  emulator="$build/unhost-emulator"
  work="$(mktemp -d)"
  trap 'stop_emulator; rm -rf "$work"' EXIT
  trap 'exit 130' INT TERM
  access_key="bench-access-key"
  secret_key="bench-secret-key"
  bucket="videos"
  backup="videos-bak"
}

# build_emulator_run: the Release build of unhost and the emulator in
# $build, then prepare_emulator_run.
build_emulator_run() {
  build_release "$build" unhost unhost-emulator
  prepare_emulator_run
}

# make_batch NAME COUNT: keys in $work/NAME.keys and their playlists in
# $work/NAME.seed; even keys need a rewrite, odd ones are clean.
make_batch() {
  local name=$1 count=$2
  mkdir -p "$work/$name.seed"
  awk -v n="$count" -v seed="$work/$name.seed" 'BEGIN {
    for (i = 0; i < n; i++) {
      dir = "d" int(i / 1000)
      if (i % 1000 == 0) system("mkdir -p " seed "/" dir)
      key = dir "/p " i ".m3u8"
      print key
      file = seed "/" key
      printf "#EXTM3U\n#EXT-X-TARGETDURATION:10\n" > file
      for (s = 1; s <= 4; s++) {
        printf "#EXTINF:10.0,\n" > file
        if (i % 2 == 0 && s % 2 == 1) printf "http://cdn.example.com:8080/seg/%d/%d.ts\n", i, s > file
        else printf "seg/%d/%d.ts\n", i, s > file
      }
      printf "#EXT-X-ENDLIST\n" > file
      close(file)
    }
  }' >"$work/$name.keys"
}

# generate_batch NAME COUNT: make_batch NAME COUNT, said first.
generate_batch() {
  echo "== generating $2 keys"
  make_batch "$1" "$2"
}

# start_emulator_over NAME SEED KEYS [ARG...]: an emulator over a fresh root
# ($work/NAME.root) seeded from the folder SEED, knowing the buckets $bucket
# and $backup, with ARG... added (--latency, --fail...). The configuration it
# prints, with KEYS as the keys file, goes to $work/NAME.json.
start_emulator_over() {
  local name=$1 seed=$2 keys=$3
  shift 3
  local out="$work/$name.out"
  rm -rf "$work/$name.root"
  launch_emulator "$out" --root "$work/$name.root" --bucket "$bucket" --bucket "$backup" \
    --access-key "$access_key" --secret-key "$secret_key" --listen 127.0.0.1 --seed "$seed" "$@"
  # The temporary folder's path holds nothing that sed or JSON would take for their own.
  sed -n '/^{$/,/^}$/p' "$out" |
    sed "s|\"keys_file_loc\": \"\"|\"keys_file_loc\": \"$keys\"|" >"$work/$name.json"
  chmod 600 "$work/$name.json"
}

# member NAME KEY: the string member KEY of $work/NAME.json.
member() { sed -nE "s/^ *\"$2\": \"(.*)\",?$/\\1/p" "$work/$1.json"; }

# need_tools TOOL...: every one of them on PATH, and /usr/bin/time.
need_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "missing: $tool (run scripts/install-deps.sh)"; exit 1; }
  done
  [ -x /usr/bin/time ] || { echo "missing: /usr/bin/time (run scripts/install-deps.sh)"; exit 1; }
}

# timed NAME ARG...: unhost ARG... "$work/NAME.json" (the emulator stopped
# after); leaves "wall maxrss_kb" in $figures and the output in $work/NAME.stdout.
timed() {
  local name=$1 status=0
  shift
  local start=$EPOCHREALTIME
  /usr/bin/time -o "$work/$name.time" -f '%M' "$unhost" "$@" "$work/$name.json" \
    >"$work/$name.stdout" || status=$?
  local end=$EPOCHREALTIME
  stop_emulator
  if [ "$status" -gt 2 ]; then
    echo "unhost ended with status $status:"
    head -n 5 "$work/$name.stdout"
    exit 1
  fi
  figures="$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }') $(tail -n 1 "$work/$name.time")"
}

# make_big_playlist SIZE_MB FILE: one playlist of whole lines just over
# SIZE_MB * 10^6 bytes: every segment line an absolute "http://host:port/"
# address with a long path (the rewrite strips about a fifth of the bytes),
# with a tag line before it.
make_big_playlist() {
  awk -v limit="$(($1 * 1000000))" 'BEGIN {
    n = 0
    printf "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:10\n"
    n += 43
    for (i = 0; n < limit; i++) {
      line = sprintf("#EXTINF:10.0,\nhttp://cdn%d.example.com:8080/vod/2024/channel-%02d/1080p/" \
        "segment_%07d.ts?token=0123456789abcdef\n", i % 4, i % 16, i)
      printf "%s", line
      n += length(line)
    }
    printf "#EXT-X-ENDLIST\n"
  }' >"$2"
}

# prepare_bench_server_run: a scratch folder that goes with the script
# ($work, the bench server stopped first) for the runs against
# bench/bench_server.
prepare_bench_server_run() {
  work="$(mktemp -d)"
  server_pid=""
  trap '[ -z "$server_pid" ] || kill "$server_pid" 2>/dev/null || true; rm -rf "$work"' EXIT
  trap 'exit 130' INT TERM
}

# start_bench_server [ARG...]: bench/bench_server with ARG... in the
# background, serving until fd 3, a FIFO held open here, closes; its pid in
# $server_pid, its port in $port, what it prints in $work/server.out.
start_bench_server() {
  rm -f "$work/control"
  mkfifo "$work/control"
  "$build/unhost_bench_server" "$@" <"$work/control" >"$work/server.out" &
  server_pid=$!
  exec 3>"$work/control"
  local tries
  for ((tries = 0; tries < 200; tries++)); do
    grep -q '^port ' "$work/server.out" && break
    sleep 0.05
  done
  port=$(sed -n 's/^port //p' "$work/server.out")
  [ -n "$port" ] || { echo "the server did not start"; exit 1; }
}

# stop_bench_server: closes fd 3 and waits for the server to end.
stop_bench_server() {
  exec 3>&-
  wait "$server_pid" || true
  server_pid=""
}

# write_bench_config BACKUP: $work/config.json for a run over
# $work/keys.txt against the bench server on $port, backing up into BACKUP
# (none when empty).
write_bench_config() {
  cat >"$work/config.json" <<JSON
{
  "domain": "127.0.0.1:$port",
  "access_key": "bench-access-key",
  "secret_key": "bench-secret-key",
  "bucket": "videos",
  "bucket_bak": "$1",
  "keys_file_loc": "$work/keys.txt",
  "management_host": "http://127.0.0.1:$port",
  "upload_host": "http://127.0.0.1:$port"
}
JSON
  chmod 600 "$work/config.json"
}
