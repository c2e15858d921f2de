#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need, where missing.
set -euo pipefail
# dpkg-dev (dpkg-shlibdeps), man-db, systemd (systemd-analyze) and lintian: the package and its
# units.
packages=(cmake make g++ libgtest-dev libbenchmark-dev clang libclang-rt-14-dev strace dpkg-dev
          man-db systemd lintian)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}"
fi
