#!/usr/bin/env bash
# The Debian package of build directory $1: built by cpack ($2) into a scratch directory, listed,
# unpacked into a scratch root, and the installed zub, garno and manual pages run from there.
# Exit 77 (skipped) where the Debian tools are missing.
set -euo pipefail
build=$1
cpack=$2
for tool in dpkg-deb dpkg-shlibdeps man gzip; do
  if ! command -v "$tool" > /dev/null; then
    echo "skipped: no $tool (scripts/install-deps.sh)"
    exit 77
  fi
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

"$cpack" --config "$build/CPackConfig.cmake" -B "$scratch/out" > "$scratch/cpack.log" 2>&1 \
  || { cat "$scratch/cpack.log"; fail "cpack"; }
debs=("$scratch"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one .deb, got: ${debs[*]}"
deb=${debs[0]}
version=$(dpkg-deb -f "$deb" Version)
name=$(dpkg-deb -f "$deb" Package)
echo "$(basename "$deb"): $name $version"

# What the package holds, owned by root, with the modes Debian expects.
dpkg-deb -c "$deb" | awk '{ print $1, $2, $6 }' > "$scratch/listing"
expect() {
  grep -qxF -e "$1 root/root ./usr/$2" "$scratch/listing" \
    || { cat "$scratch/listing"; fail "no $1 ./usr/$2"; }
}
for program in zub garno fbdump fbgen; do expect -rwxr-xr-x "bin/$program"; done
for page in zub garno; do expect -rw-r--r-- "share/man/man1/$page.1.gz"; done
for icon in zub garno; do expect -rw-r--r-- "share/icons/hicolor/32x32/apps/$icon.xpm"; done
expect -rw-r--r-- "share/doc/$name/copyright"
for unit in zub@.service zub@.timer; do expect -rw-r--r-- "lib/systemd/system/$unit"; done
if grep -v '^d' "$scratch/listing" | grep -v ' root/root ./usr/'; then
  fail "files outside /usr or not root's"
fi

# Dependencies computed from the programs: the C and C++ runtime with their versions.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libc6 libstdc++6; do
  [[ ", $depends" == *", $lib (>= "* ]] || fail "Depends lacks $lib: $depends"
done

# The installed programs and manual pages, from a scratch root.
dpkg -x "$deb" "$scratch/root"
cd "$scratch"
for program in zub garno; do
  answer=$("$scratch/root/usr/bin/$program" --version)
  [ "$answer" = "$program (filebase) $version"$'\r' ] || fail "$program --version: $answer"
done
# Stripped, the programs still carry their icon, the same as the installed image.
if command -v objcopy > /dev/null; then
  for program in zub garno; do
    objcopy -O binary --only-section=.icon "$scratch/root/usr/bin/$program" "$scratch/icon"
    cmp "$scratch/icon" "$scratch/root/usr/share/icons/hicolor/32x32/apps/$program.xpm" \
      || fail "$program lost its icon"
  done
fi
for page in zub garno; do
  gzip -t "$scratch/root/usr/share/man/man1/$page.1.gz"
  MANWIDTH=80 man --warnings -l "$scratch/root/usr/share/man/man1/$page.1.gz" \
    > "$scratch/$page.txt" 2> "$scratch/$page.warnings" || fail "man -l $page.1.gz"
  [ ! -s "$scratch/$page.warnings" ] \
    || { cat "$scratch/$page.warnings"; fail "man warns on $page.1"; }
  grep -q "^NAME" "$scratch/$page.txt" || fail "man -l $page.1.gz shows no NAME"
  grep -q -- "--version" "$scratch/$page.txt" || fail "$page(1) does not name --version"
done
echo "package ok"
