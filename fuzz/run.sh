#!/usr/bin/env bash
# Builds each fuzz target with libFuzzer, ASan and UBSan and runs it for a
# while (default 60 s each): fuzz/run.sh [seconds]
# clang 16 is needed: clang 14 cannot compile libstdc++'s std::expected.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
if ! command -v clang++-16 >/dev/null; then
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq clang-16 libclang-rt-16-dev >/dev/null
fi
out=build/fuzz
mkdir -p "$out"
flags=(-std=c++2b -U__cpp_concepts -D__cpp_concepts=202002L -O1 -g
       -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -I.)
declare -A sources=(
  [config]="fuzz/config_fuzz.cc platform/json_reader.cc m3u8/config.cc platform/file.cc"
  [playlist]="fuzz/playlist_fuzz.cc m3u8/rewrite.cc"
  [url]="fuzz/url_fuzz.cc platform/url.cc"
  [keys_reader]="fuzz/keys_reader_fuzz.cc m3u8/keys_reader.cc platform/file.cc"
)
for name in "${!sources[@]}"; do
  # shellcheck disable=SC2086
  clang++-16 "${flags[@]}" ${sources[$name]} -o "$out/$name"
  mkdir -p "$out/$name-corpus"
  echo "== $name"
  "$out/$name" -max_total_time="$seconds" -print_final_stats=1 "$out/$name-corpus" 2>&1 |
    grep -E "stat::number_of_executed_units|ERROR|SUMMARY|Done" || true
done
