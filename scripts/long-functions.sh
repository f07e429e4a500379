#!/usr/bin/env bash
# Lists the functions outside the tests (every .cc and .h but *_test.cc and
# testing/) longer than LIMIT lines (default 60), longest first, as "lines
# file:line name", counted from the first to the last line ctags gives them
# (universal-ctags, --fields=+ne).
set -euo pipefail
cd "$(dirname "$0")/.."
limit=${1:-60}
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files --cached --others --exclude-standard -- '*.h' '*.cc' |
    grep -v -e '_test\.cc$' -e '^testing/')
else
  mapfile -t files < <(find . -path ./build -prune -o -path './build-*' -prune -o -path ./testing \
    -prune -o -type f \( -name '*.h' -o -name '*.cc' \) ! -name '*_test.cc' -print | sort)
fi
long=$(ctags --fields=+ne --kinds-C++=f --language-force=C++ -f - "${files[@]}" |
  awk -F '\t' -v limit="$limit" '{
    line = 0; end = 0
    for (i = 4; i <= NF; i++) {
      if ($i ~ /^line:/) line = substr($i, 6)
      else if ($i ~ /^end:/) end = substr($i, 5)
    }
    if (end > 0 && end - line + 1 > limit) print end - line + 1, $2 ":" line, $1
  }' | sort -rn)
[ -n "$long" ] && echo "$long"
echo "functions over $limit lines: $(printf '%s' "$long" | grep -c .) in ${#files[@]} files"
