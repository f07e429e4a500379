# Shared by the benchmark scripts: sourced, not run.

# build_release DIR TARGET...: a Release build of the targets in DIR, quiet
# unless it fails.
build_release() {
  local dir=$1
  shift
  echo "== building Release in ${dir#"$root"/}"
  local log
  log="$(mktemp)"
  if ! { cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DUNHOST_TESTS=OFF \
    -DUNHOST_BENCHMARKS=OFF && ninja -C "$dir" "$@"; } >"$log" 2>&1; then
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
