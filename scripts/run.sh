#!/usr/bin/env bash
# Installs what is missing and builds unhost (release build in build/release).
#   scripts/run.sh [OPTIONS] CONFIG   runs unhost on your configuration file,
#                           the paths taken from the directory it is called in;
#   scripts/run.sh          shows the tool at work on the bundled sample bucket,
#                           against unhost-emulator on loopback ports.
set -euo pipefail
# The configuration (and a relative keys_file_loc in it) is the caller's, so
# it is looked up from where the script was called, not from the repository.
caller=$(pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/install-deps.sh
# Said on standard error, so that standard output stays the tool's messages.
if [ ! -x build/release/unhost ]; then
  echo "building unhost in build/release (the first run takes a minute)..." >&2
fi
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DUNHOST_TESTS=OFF \
  -DUNHOST_BENCHMARKS=OFF >/dev/null
cmake --build build/release >/dev/null

if [ $# -ge 1 ]; then
  cd "$caller"
  exec "$root/build/release/unhost" "$@"
fi

work=$(mktemp -d)
emulator_pid=""
cleanup() {
  [ -n "$emulator_pid" ] && kill "$emulator_pid" 2>/dev/null && wait "$emulator_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# A throwaway key pair for the local emulator only. Its buckets: the sample
# playlists and their backups.
printf 'demo-secret-key' >"$work/secret"
build/release/unhost-emulator --root "$work/store" --bucket videos --bucket videos-backup \
  --access-key demo-access-key --secret-key-file "$work/secret" --seed sample/bucket \
  >"$work/emulator.out" &
emulator_pid=$!
for _ in $(seq 100); do
  grep -q '^ready' "$work/emulator.out" 2>/dev/null && break
  sleep 0.1
done
grep -q '^ready' "$work/emulator.out" || { cat "$work/emulator.out"; exit 1; }

# The emulator prints the whole configuration (the secret named by its file);
# only the keys file is left to fill in, relative to the repository where the
# tool runs.
sed -n '/^{$/,/^}$/p' "$work/emulator.out" |
  sed 's|"keys_file_loc": ""|"keys_file_loc": "sample/keys.txt"|' >"$work/config.json"
echo "== the emulator says:"
cat "$work/emulator.out"
echo
echo "== configuration (keys_file_loc filled in)"
cat "$work/config.json"

show() {  # bucket
  while IFS= read -r key || [ -n "$key" ]; do
    key=${key%$'\r'}
    echo "--- $1:$key"
    build/release/unhost-emulator --root "$work/store" --cat "$1" "$key" | cat -A | sed 's/\$$//' || true
  done <sample/keys.txt
}

echo
echo "(in the playlists below, ^M stands for a CR)"
echo "== before"
show videos
echo
echo "== build/release/unhost --dry-run --verbose config.json (what would change; nothing is sent)"
build/release/unhost --dry-run --verbose "$work/config.json" || true
echo
echo "== build/release/unhost --verbose --summary config.json"
status=0
build/release/unhost --verbose --summary "$work/config.json" || status=$?
echo "(exit status $status)"
echo
echo "== after"
show videos
echo
echo "== backup bucket"
show videos-backup
exit "$status"
