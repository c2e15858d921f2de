#!/usr/bin/env bash
# The Debian package of build directory $1: built by cpack ($2) into a scratch directory, listed,
# judged by lintian (where installed), unpacked into a scratch root, and the installed zub, garno
# and manual pages run from there. Exit 77 (skipped) where the Debian tools are missing. The
# judges (lintian, hardening-check, logrotate) judge where they are installed and are said to be
# skipped otherwise; with FB_REQUIRE_JUDGES=1 (make package-check) a missing one fails the check.
set -euo pipefail
build=$1
cpack=$2
for tool in dpkg-deb dpkg-shlibdeps dpkg-parsechangelog man gzip; do
  if ! command -v "$tool" > /dev/null; then
    [ "${FB_REQUIRE_JUDGES:-}" != 1 ] || { echo "FAIL: no $tool"; exit 1; }
    echo "skipped: no $tool (scripts/install-deps.sh)"
    exit 77
  fi
done
# judge_with TOOL: whether TOOL is there to judge; says so when it is not.
judge_with() {
  command -v "$1" > /dev/null && return 0
  [ "${FB_REQUIRE_JUDGES:-}" != 1 ] || fail "$1 not installed (scripts/install-deps.sh package)"
  echo "skipped: $1 not installed"
  return 1
}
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
grep -qxF -e "-rw-r--r-- root/root ./etc/logrotate.d/zub" "$scratch/listing" \
  || { cat "$scratch/listing"; fail "no ./etc/logrotate.d/zub"; }
if grep -v '^d' "$scratch/listing" | grep -v -e ' root/root ./usr/' \
  -e ' root/root ./etc/logrotate.d/zub$'; then
  fail "files outside /usr or not root's"
fi
dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles > "$scratch/conffiles" 2> /dev/null || true
[ "$(cat "$scratch/conffiles")" = /etc/logrotate.d/zub ] || fail "conffiles: $(cat "$scratch/conffiles")"

# Dependencies computed from the programs: the C and C++ runtime with their versions.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libc6 libstdc++6; do
  [[ ", $depends" == *", $lib (>= "* ]] || fail "Depends lacks $lib: $depends"
done

# Debian's judgement. Built with the placeholder address (FB_PACKAGE_CONTACT unless set), the
# package gets from lintian that address called bogus, as Maintainer and in the changelog's
# trailer, and nothing else; the same package with a real address gets no finding at all.
if judge_with lintian; then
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
  # With the tags of information too: nothing on hardening or on sections nobody needs.
  informed=$(lintian -I "$deb" 2>&1 | grep -e hardening- -e binary-has-unneeded-section || true)
  [ -z "$informed" ] || { echo "$informed"; fail "lintian -I"; }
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
# Each page carries the date of the changelog's latest entry.
released=$(date -u -d "$(dpkg-parsechangelog -l "$changelog" -S Date)" +%Y-%m-%d)
for page in zub garno fbdump fbgen; do
  dated=$(zcat "$scratch/root/usr/share/man/man1/$page.1.gz" | sed -n '1s/^\.TH [^ ]* [^ ]* "\([^"]*\)".*/\1/p')
  [ "$dated" = "$released" ] || fail "$page(1) is dated $dated, the changelog $released"
done
# The binaries are hardened as a distribution builds them. Control-flow protection is asked of
# the compiler, but a program has it only when every object linked in has it, and the C
# library's start files of this release do not: it is not required here.
if judge_with hardening-check; then
  for program in zub garno fbdump fbgen; do
    hardening-check --nocfprotection "$scratch/root/usr/bin/$program" \
      || fail "hardening-check $program"
  done
fi
# logrotate takes the rule of the nightly run's log.
if judge_with logrotate; then
  logrotate -d -s "$scratch/logrotate.state" "$scratch/root/etc/logrotate.d/zub" \
    > "$scratch/logrotate.log" 2>&1 || { cat "$scratch/logrotate.log"; fail "logrotate -d"; }
  ! grep -qi error "$scratch/logrotate.log" || { cat "$scratch/logrotate.log"; fail "logrotate -d"; }
fi
echo "package ok"
