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

# need_tools TOOL...: every one of them on PATH, and /usr/bin/time.
need_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "missing: $tool (run scripts/install-deps.sh)"; exit 1; }
  done
  [ -x /usr/bin/time ] || { echo "missing: /usr/bin/time (run scripts/install-deps.sh)"; exit 1; }
}
