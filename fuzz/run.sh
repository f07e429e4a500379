#!/usr/bin/env bash
# Builds the fuzz targets (the CMake targets of UNHOST_FUZZ, with clang 16,
# libFuzzer, ASan and UBSan) and runs each for a while on its seed corpus
# (default 60 s each): fuzz/run.sh [seconds]
# clang 16 is needed: clang 14 cannot compile libstdc++'s std::expected.
# scripts/test.sh runs the same targets for a fixed 2000 inputs each.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
scripts/install-deps.sh
out=build/fuzz
cmake -S . -B "$out" -G Ninja -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DUNHOST_FUZZ=ON -DUNHOST_TESTS=OFF -DUNHOST_BENCHMARKS=OFF >/dev/null
cmake --build "$out" --target unhost_fuzz >/dev/null
for source in fuzz/*_fuzz.cc; do
  target=$(basename "$source" .cc)
  name=${target%_fuzz}
  # New inputs are kept in the build folder, not in the checked-in seeds.
  mkdir -p "$out/$name-corpus"
  echo "== $name"
  "$out/$target" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$out/$name-" \
    "$out/$name-corpus" "fuzz/corpus/$name" 2>&1 |
    grep -E "stat::number_of_executed_units|ERROR|SUMMARY|Done" || true
done
