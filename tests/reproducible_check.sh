#!/usr/bin/env bash
# The same commit gives the same Debian package, byte for byte: two clean clones of the
# checkout's last commit ($1, default the checkout this script is in), at two different paths,
# each built (the programs only) and packaged a few seconds apart, the second cloned and built
# under umask 077, must give identical .deb files. cpack runs under umask 022, as make package
# runs it: it gives the archive's own members (debian-binary, control.tar, data.tar) its umask's
# modes in their ar headers, which dpkg does not read; the modes of the files inside are fixed
# (tests/package_check.sh packs under umask 077). On a difference, diffoscope shows it
# where installed, else the archives' listings.
set -euo pipefail
source=$(realpath "${1:-$(dirname "$0")/..}")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
unset SOURCE_DATE_EPOCH
jobs=$(nproc)

# package NAME UMASK: a clean clone in $scratch/NAME, cloned and built under UMASK, then
# packaged; prints the .deb's path.
package() {
  local clone=$scratch/$1
  umask "$2"
  git clone -q "$source" "$clone"
  { cmake -S "$clone" -B "$clone/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF &&
    cmake --build "$clone/build" -j "$jobs" &&
    (cd "$clone/build" && umask 022 && cpack); } > "$scratch/$1.log" 2>&1 \
    || { tail -30 "$scratch/$1.log"; fail "building the package in $clone"; }
  echo "$clone"/build/*.deb
}
first=$(package one 022)
sleep 2
second=$(package other-place 077)
if ! cmp "$first" "$second"; then
  if command -v diffoscope > /dev/null; then diffoscope "$first" "$second" || true; fi
  for deb in "$first" "$second"; do dpkg-deb -c "$deb"; done
  fail "two builds of $(git -C "$source" log -1 --format=%h) differ"
fi
echo "reproducible: $(basename "$first") the same from two clones, under umask 022 and 077" \
  "($(stat -c %s "$first") bytes)"
