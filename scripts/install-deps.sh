#!/usr/bin/env bash
# Installs, with apt-get, whatever of the build's Debian packages is missing.
# Safe to run again: it does nothing when everything is there.
# expat reads XML (DASH manifests, the service's listings). clang 16 and its
# runtime bring libFuzzer for the fuzz targets (clang 14, the default clang, cannot compile libstdc++'s std::expected); libxml2 is the
# reference of the DASH manifest fuzz target; clang-format checks
# the layout of the sources; universal-ctags finds the functions that
# scripts/long-functions.sh measures. dpkg-dev (dpkg-shlibdeps) and file let CPack
# compute the package's dependencies; groff, man and bash-completion check the
# manual page and the completion. radosgw, ceph-mon and ceph-osd make the S3
# tests' local server (scripts/s3-server.sh); s3cmd and python3-boto3 are the
# independent clients that read back what the tool stored, and the benchmark's
# reference.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libcurl4-openssl-dev libssl-dev zlib1g-dev libexpat1-dev
  libgtest-dev libbenchmark-dev libcpp-httplib-dev
  curl openssl time
  clang-format universal-ctags clang-16 libclang-rt-16-dev libxml2-dev
  dpkg-dev file groff-base man-db bash-completion
  radosgw ceph-mon ceph-osd s3cmd python3-boto3
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
