#!/usr/bin/env bash
# Installs the Debian packages that are missing, says which, and installs nothing when none is.
#   scripts/install-deps.sh test     what `make test` and `make sanitize` need (make test runs this)
#   scripts/install-deps.sh package  also the judges of the package and the units, for
#                                    `make package-check`
#   scripts/install-deps.sh          all of it, also for `make bench` and `make fuzz` (CI)
# As root it runs apt-get itself; as another user through sudo, which may ask for a password.
set -euo pipefail
# cmake, make and g++: the programs. libgtest-dev: the tests. strace, dpkg-dev (dpkg-shlibdeps,
# dpkg-parsechangelog, dpkg-buildflags) and man-db: what the tests run themselves (the calls of
# real runs, the package built and its manual pages read). The package's judges, which the
# tests use where they are and skip otherwise: systemd (systemd-analyze), lintian, devscripts
# (hardening-check) and logrotate.
packages=(cmake make g++ libgtest-dev strace dpkg-dev man-db)
judges=(systemd lintian devscripts logrotate)
case "${1:-all}" in
  test) ;;
  package) packages+=("${judges[@]}") ;;
  all) packages+=("${judges[@]}" libbenchmark-dev clang libclang-rt-14-dev) ;;  # bench, fuzz
  *) echo "usage: $0 [test|package]" >&2; exit 2 ;;
esac
if ! command -v dpkg-query > /dev/null || ! command -v apt-get > /dev/null; then
  echo "install-deps.sh: not a Debian system; install these yourself: ${packages[*]}"
  exit 0
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo > /dev/null || {
    echo "install-deps.sh: missing ${missing[*]}; as root: apt-get install ${missing[*]}" >&2
    exit 1
  }
  as_root=(sudo)
fi
echo "install-deps.sh: installing ${missing[*]}${as_root:+ (through sudo)}"
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
# What is named and what it depends on, without the packages they only recommend: devscripts
# recommends about a hundred more (python, git and mail tools) that no check runs.
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
  "${missing[@]}"
