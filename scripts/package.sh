#!/usr/bin/env bash
# Builds unhost for release and packs what `cmake --install` puts in place:
#   build/package/unhost_<version>_<arch>.deb     (Depends computed from the binary)
#   build/package/unhost_<version>_<arch>.tar.gz  (the same tree)
# Arguments go to CMake, e.g. the service's endpoints for a region:
#   scripts/package.sh -DUNHOST_MANAGEMENT_HOST=http://rs.example-region.example
# Needs the build's Debian packages (scripts/install-deps.sh installs them).
set -euo pipefail
cd "$(dirname "$0")/.."
for tool in cmake cpack dpkg-shlibdeps; do
  command -v "$tool" >/dev/null || { echo "package: $tool is missing (run scripts/install-deps.sh)" >&2; exit 1; }
done
# A fresh tree each time, so that the package holds what these arguments ask
# for and no setting left in the cache by an earlier build (another region's
# endpoints, the emulator).
rm -rf build/package
cmake -S . -B build/package -G Ninja -DCMAKE_BUILD_TYPE=Release -DUNHOST_TESTS=OFF \
  -DUNHOST_BENCHMARKS=OFF "$@" >/dev/null
cmake --build build/package
cpack --config build/package/CPackConfig.cmake -B "$PWD/build/package" >/dev/null
ls build/package/unhost_*.deb build/package/unhost_*.tar.gz
