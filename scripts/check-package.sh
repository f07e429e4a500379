#!/usr/bin/env bash
# Checks the Debian package that scripts/package.sh made, as an operator gets
# it: unpacked into a temporary root, it holds every file the install puts in
# place (and the emulator only when asked for), its Depends names libcurl, the
# unpacked program answers --version and --help, its manual page renders
# without a warning and bash-completion finds and loads its completion; the
# tarball holds the same files.
set -euo pipefail
cd "$(dirname "$0")/.."
fail() { echo "package check: $*" >&2; exit 1; }

version=$(sed -n 's/^project(unhost VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
name=unhost_${version}_$(dpkg --print-architecture)
deb=build/package/$name.deb
tarball=build/package/$name.tar.gz
[ -f "$deb" ] || fail "$deb is missing (scripts/package.sh makes it)"
[ -f "$tarball" ] || fail "$tarball is missing (scripts/package.sh makes it)"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root/deb"

files=(bin/unhost share/man/man1/unhost.1.gz share/bash-completion/completions/unhost
  share/doc/unhost/README.md)
expected=$(printf '%s\n' "${files[@]}" | sort)
in_deb=$(cd "$root/deb/usr" && find . -type f | sed 's|^\./||' | sort)
[ "$in_deb" = "$expected" ] || fail "$deb holds under usr/:"$'\n'"$in_deb"$'\n'"instead of:"$'\n'"$expected"
in_tarball=$(tar -tzf "$tarball" | grep -v '/$' | sed "s|^$name/||" | sort)
[ "$in_tarball" = "$expected" ] || fail "$tarball holds:"$'\n'"$in_tarball"$'\n'"instead of:"$'\n'"$expected"

control() { dpkg-deb -f "$deb" "$1"; }
[ "$(control Package)" = unhost ] || fail "Package is $(control Package)"
[ "$(control Version)" = "$version" ] || fail "Version is $(control Version), not $version"
control Depends | grep -Eq '(^|, )libcurl[^ ,]*( |,|$)' || fail "Depends names no libcurl: $(control Depends)"
[ -n "$(control Maintainer)" ] || fail "no Maintainer"
[ -n "$(control Description)" ] || fail "no Description"

unhost=$root/deb/usr/bin/unhost
out=$("$unhost" --version)
[ "$(head -n 1 <<<"$out")" = "unhost $version" ] || fail "--version says: $out"
for library in libcurl "TLS library" zlib; do
  grep -q "^$library: " <<<"$out" || fail "--version names no $library: $out"
done
"$unhost" --help | grep -q -- '--checkpoint FILE' || fail "--help lists no --checkpoint"

page=$root/deb/usr/share/man/man1/unhost.1.gz
# -ww: every warning groff knows; a page that renders cleanly prints none.
warnings=$(zcat "$page" | groff -man -Tutf8 -ww 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "groff warns about the manual page: $warnings"
warnings=$(MANWIDTH=80 man -l "$page" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man -l warns about the manual page: $warnings"
MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q 'EXIT STATUS' || fail "man -l shows no EXIT STATUS"

completion=$root/deb/usr/share/bash-completion/completions/unhost
bash -n "$completion" || fail "the bash completion does not parse"
# Where bash-completion looks for it: the completions folder under a data
# directory, loaded by the command's name when first completed.
offered=$(XDG_DATA_DIRS=$root/deb/usr/share bash --norc --noprofile -c '
  source /usr/share/bash-completion/bash_completion && __load_completion unhost || exit 1
  COMP_WORDS=(unhost --checkp) COMP_CWORD=1
  _unhost && echo "${COMPREPLY[*]}"') || fail "bash-completion does not load $completion"
[ "$offered" = --checkpoint ] || fail "the completion of --checkp is \"$offered\", not --checkpoint"

echo "package: $deb and $tarball hold ${#files[@]} files each; Depends: $(control Depends)"
