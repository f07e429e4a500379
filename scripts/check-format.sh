#!/usr/bin/env bash
# Fails, naming the files, when a .h or .cc of the repository differs from what
# clang-format (with the repository's .clang-format) makes of it.
set -euo pipefail
cd "$(dirname "$0")/.."
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files --cached --others --exclude-standard -- '*.h' '*.cc')
else
  mapfile -t files < <(find . -path ./build -prune -o -path './build-*' -prune -o \
    -type f \( -name '*.h' -o -name '*.cc' \) -print | sort)
fi
differ=()
for file in "${files[@]}"; do
  [ -f "$file" ] || continue  # deleted but not yet committed
  if ! clang-format --style=file "$file" | cmp -s - "$file"; then differ+=("$file"); fi
done
if [ ${#differ[@]} -gt 0 ]; then
  echo "not formatted as clang-format would (run clang-format -i on them):"
  printf '  %s\n' "${differ[@]}"
  exit 1
fi
echo "formatting: ${#files[@]} files as clang-format makes them"
