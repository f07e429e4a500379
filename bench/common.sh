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
