#!/usr/bin/env bash
# The Debian package of build directory $1: built by cpack ($2) into a scratch directory, listed,
# judged by lintian (where installed), unpacked into a scratch root, and the installed zub, garno
# and manual pages run from there. Exit 77 (skipped) where the Debian tools are missing.
set -euo pipefail
build=$1
cpack=$2
for tool in dpkg-deb dpkg-shlibdeps dpkg-parsechangelog man gzip; do
  if ! command -v "$tool" > /dev/null; then
    echo "skipped: no $tool (scripts/install-deps.sh)"
    exit 77
  fi
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# pack CONFIG OUT: the package of CPack configuration CONFIG, built in OUT; prints its path.
pack() {
  "$cpack" --config "$1" -B "$2" > "$2.log" 2>&1 || { cat "$2.log"; fail "cpack $1"; }
  local debs=("$2"/*.deb)
  [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one .deb, got: ${debs[*]}"
  echo "${debs[0]}"
}
deb=$(pack "$build/CPackConfig.cmake" "$scratch/out")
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
for page in zub garno fbdump fbgen; do expect -rw-r--r-- "share/man/man1/$page.1.gz"; done
for icon in zub garno; do expect -rw-r--r-- "share/icons/hicolor/32x32/apps/$icon.xpm"; done
for doc in copyright changelog.gz; do expect -rw-r--r-- "share/doc/$name/$doc"; done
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

# Debian's judgement. Built with the placeholder address (FB_PACKAGE_CONTACT unless set), the
# package gets from lintian that address called bogus, as Maintainer and in the changelog's
# trailer, and nothing else; the same package with a real address gets no finding at all.
if command -v lintian > /dev/null; then
  judge() {  # judge DEB: lintian's findings, one a line, less its warning about running as root
    lintian "$1" 2>&1 | grep -v '^running with root privileges' || true
  }
  findings=$(judge "$deb")
  address=$(dpkg-deb -f "$deb" Maintainer | sed 's/.*<\(.*\)>.*/\1/')
  if grep -qF "E: $name: bogus-mail-host Maintainer $address" <<< "$findings"; then
    echo "$findings"
    others=$(grep -vF -e "E: $name: bogus-mail-host Maintainer $address" \
      -e "E: $name: bogus-mail-host-in-debian-changelog $address " <<< "$findings" || true)
    [ -z "$others" ] || fail "lintian, beyond the placeholder address: $others"
    real="Sysop <sysop@board.example.org>"
    cat > "$scratch/real.cmake" <<EOF
include("$build/CPackConfig.cmake")
set(CPACK_PACKAGE_CONTACT "$real")
EOF
    deb_real=$(pack "$scratch/real.cmake" "$scratch/real")
    [ "$(dpkg-deb -f "$deb_real" Maintainer)" = "$real" ] || fail "Maintainer is not $real"
    findings=$(judge "$deb_real")
    [ -z "$findings" ] || { echo "$findings"; fail "lintian, with a real address"; }
    echo "lintian: only the placeholder address $address; with $real nothing"
  else
    [ -z "$findings" ] || { echo "$findings"; fail "lintian"; }
    echo "lintian: nothing"
  fi
else
  echo "lintian not installed: not judged (scripts/install-deps.sh installs it)"
fi

# The installed programs, manual pages and changelog, from a scratch root.
dpkg -x "$deb" "$scratch/root"
cd "$scratch"
# The changelog's latest entry is the package's version, by the package's maintainer.
changelog=$scratch/root/usr/share/doc/$name/changelog.gz
[ "$(dpkg-parsechangelog -l "$changelog" -S Version)" = "$version" ] \
  || fail "the changelog's latest entry is not version $version: add one"
[ "$(dpkg-parsechangelog -l "$changelog" -S Maintainer)" = "$(dpkg-deb -f "$deb" Maintainer)" ] \
  || fail "the changelog's trailer does not name the package's maintainer"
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
for page in zub garno fbdump fbgen; do
  gzip -t "$scratch/root/usr/share/man/man1/$page.1.gz"
  MANWIDTH=80 man --warnings -l "$scratch/root/usr/share/man/man1/$page.1.gz" \
    > "$scratch/$page.txt" 2> "$scratch/$page.warnings" || fail "man -l $page.1.gz"
  [ ! -s "$scratch/$page.warnings" ] \
    || { cat "$scratch/$page.warnings"; fail "man warns on $page.1"; }
  grep -q "^NAME" "$scratch/$page.txt" || fail "man -l $page.1.gz shows no NAME"
done
for page in zub garno; do
  grep -q -- "--version" "$scratch/$page.txt" || fail "$page(1) does not name --version"
done
echo "package ok"
