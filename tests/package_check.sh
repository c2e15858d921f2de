#!/usr/bin/env bash
# The Debian package of build directory $1: built by cpack ($2) into a scratch directory under
# umask 077, listed with its modes, its maintainer scripts read, judged by lintian (where
# installed), unpacked into a scratch root, and the installed zub, garno and manual pages run from
# there; installed, its units enabled, removed and purged under make package-check as root. Exit
# 77 (skipped) where the Debian tools are missing. The judges (lintian, hardening-check,
# logrotate) judge where they are installed; the check ends with 77 (skipped) when one is not,
# after everything else passed, and with FB_REQUIRE_JUDGES=1 (make package-check) a missing one
# fails it.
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
# judge_with TOOL: whether TOOL is there to judge; says so, and keeps it in `skipped`, when it is
# not.
skipped=()
judge_with() {
  command -v "$1" > /dev/null && return 0
  [ "${FB_REQUIRE_JUDGES:-}" != 1 ] || fail "$1 not installed (scripts/install-deps.sh package)"
  echo "skipped: $1 not installed"
  skipped+=("$1")
  return 1
}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# pack CONFIG OUT: the package of CPack configuration CONFIG, built in OUT; prints its path.
# Under umask 077, so that a mode the package took from the umask shows as one no one else may
# read.
pack() {
  (umask 077 && "$cpack" --config "$1" -B "$2" > "$2.log" 2>&1) || { cat "$2.log"; fail "cpack $1"; }
  local debs=("$2"/*.deb)
  [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one .deb, got: ${debs[*]}"
  echo "${debs[0]}"
}
deb=$(pack "$build/CPackConfig.cmake" "$scratch/out")
version=$(dpkg-deb -f "$deb" Version)
name=$(dpkg-deb -f "$deb" Package)
echo "$(basename "$deb"): $name $version"

# What the package holds, owned by root, with the modes Debian expects, though packed under
# umask 077: every directory 0755, the programs and the helper in /usr/lib/filebase 0755, every
# other file 0644.
dpkg-deb -c "$deb" | awk '{ print $1, $2, $6 }' > "$scratch/listing"
echo "dpkg-deb -c, packed under umask 077:"
sed 's/^/  /' "$scratch/listing"
if grep -v -e '^drwxr-xr-x root/root ./' -e '^-rw-r--r-- root/root ./' \
  -e '^-rwxr-xr-x root/root ./usr/bin/[^/]*$' -e '^-rwxr-xr-x root/root ./usr/lib/filebase/[^/]*$' \
  "$scratch/listing"; then
  fail "modes other than 0755 for directories and programs and 0644 for other files"
fi
expect() {
  grep -qxF -e "$1 root/root ./usr/$2" "$scratch/listing" \
    || { cat "$scratch/listing"; fail "no $1 ./usr/$2"; }
}
for program in zub garno fbdump fbgen; do expect -rwxr-xr-x "bin/$program"; done
for page in zub garno fbdump fbgen; do expect -rw-r--r-- "share/man/man1/$page.1.gz"; done
for icon in zub garno; do expect -rw-r--r-- "share/icons/hicolor/32x32/apps/$icon.xpm"; done
for doc in copyright changelog.gz; do expect -rw-r--r-- "share/doc/$name/$doc"; done
units=(zub@.service zub@.timer fbcheck@.service fbcheck@.timer)
for unit in "${units[@]}"; do expect -rw-r--r-- "lib/systemd/system/$unit"; done
expect -rwxr-xr-x lib/filebase/rotate-log
# Nothing in /etc: a board's log is rotated by its own zub@.service instance, wherever it lies.
if grep -v '^d' "$scratch/listing" | grep -v -e ' root/root ./usr/'; then
  fail "files outside /usr or not root's"
fi
# The control files: the maintainer scripts 0755, the others 0644.
dpkg-deb --ctrl-tarfile "$deb" | tar -tv | awk '{ print $1, $2, $6 }' | sort > "$scratch/control"
printf '%s\n' "-rw-r--r-- root/root ./control" \
  "-rw-r--r-- root/root ./md5sums" "-rwxr-xr-x root/root ./postinst" \
  "-rwxr-xr-x root/root ./postrm" "-rwxr-xr-x root/root ./prerm" | sort > "$scratch/control.expected"
diff "$scratch/control.expected" "$scratch/control" || fail "the control archive"

# The maintainer scripts, read: each a POSIX shell script that stops at its first failure, and
# calls what Debian's packaging helpers call for a package's systemd units. Their effect on a
# system is tried below, where the check may install the package.
dpkg-deb -e "$deb" "$scratch/DEBIAN"
for script in postinst prerm postrm; do
  file=$scratch/DEBIAN/$script
  sh -n "$file" || fail "$script: sh -n"
  [ "$(head -1 "$file")" = "#!/bin/sh" ] || fail "$script: not a #!/bin/sh script"
  grep -qx 'set -e' "$file" || fail "$script: no set -e"
done
# has SCRIPT PATTERN...: every PATTERN (grep -E) matches a line of SCRIPT that is no comment.
has() {
  local script=$1 pattern
  shift
  for pattern in "$@"; do
    grep -v '^ *#' "$scratch/DEBIAN/$script" | grep -qE -e "$pattern" \
      || fail "$script does not match: $pattern"
  done
}
reload='^ *systemctl --system daemon-reload'
has postinst '\[ -d /run/systemd/system \]' "$reload" '^ *configure \|'
has prerm '\[ "\$1" = remove \] && \[ -d /run/systemd/system \]' \
  "deb-systemd-invoke stop 'zub@\*\.timer' 'fbcheck@\*\.timer'" \
  "deb-systemd-invoke stop 'zub@\*\.service' 'fbcheck@\*\.service'"
has postrm '\[ -d /run/systemd/system \]' "$reload" '^ *remove \| purge\)' \
  '/etc/systemd/system/\*\.wants/zub@\*' \
  '/etc/systemd/system/\*\.wants/fbcheck@\*' 'rm -f "\$link"'
for unit in "${units[@]}"; do has postrm "/lib/systemd/system/$unit"; done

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
# The binaries are hardened as a distribution builds them: hardening-check says yes to every
# feature, but for two that it cannot see in every build.
# - Control-flow protection (-fcf-protection): a program has it only when every object linked in
#   has it, the C library's start files too, and those of Debian 12 do not. It is required where
#   an empty program, linked by the build's compiler with the flag, has it.
# - Stack clash protection (-fstack-clash-protection): hardening-check looks for the probing loop
#   of a stack allocation of variable size, which these programs do not make, and says "unknown".
#   The disassembly shows it instead: every stack frame of a page or more is taken a page at a
#   time, each page probed (sub rsp,0x1000 then or QWORD PTR [rsp],0x0), never in one step.
if judge_with hardening-check; then
  compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
  echo 'int main() { return 0; }' > "$scratch/empty.cpp"
  "$compiler" -fcf-protection "$scratch/empty.cpp" -o "$scratch/empty" 2> /dev/null || true
  cfi=no
  if [ -f "$scratch/empty" ] && readelf -n "$scratch/empty" | grep -q 'x86 feature: IBT, SHSTK'; then
    cfi=yes
  fi
  for program in zub garno fbdump fbgen; do
    path=$scratch/root/usr/bin/$program
    hardening-check "$path" > "$scratch/verdict" || true
    cat "$scratch/verdict"
    allowed=(-e '^ Stack clash protection: unknown, no -fstack-clash-protection instructions found$')
    [ $cfi = yes ] || allowed+=(-e '^ Control flow integrity: no, not found!$')
    others=$(sed 1d "$scratch/verdict" | grep -v -e ': yes' "${allowed[@]}" || true)
    [ -z "$others" ] || fail "hardening-check $program: $others"
    if [ "$(uname -m)" = x86_64 ]; then
      objdump -d --no-show-raw-insn -M intel "$path" | awk '
        probe { if ($0 ~ /[ \t]or +QWORD PTR \[rsp\],0x0$/) probes++; else bad++; probe = 0 }
        match($0, /[ \t]sub +rsp,0x[0-9a-f]+$/) {
          value = substr($0, RSTART); sub(/.*,0x/, "", value)
          if (value == "1000") probe = 1; else if (length(value) >= 4) bad++
        }
        END { print probes + 0, bad + 0 }' > "$scratch/probes"
      read -r probes unprobed < "$scratch/probes"
      [ "$unprobed" -eq 0 ] || fail "$program takes $unprobed stack frames of a page or more unprobed"
      echo "$program: $probes stack pages probed, none taken unprobed"
    fi
  done
  echo "hardening-check: yes to all but control-flow protection (the toolchain's start files:" \
    "$cfi) and stack clash protection (seen in the disassembly)"
fi
# The rotation zub@.service starts before each run, as it runs it there (the board's directory,
# a state file), on a board outside /srv whose path holds a blank, its directory writable by its
# group: a log last rotated long ago is rotated; one rotated within the week stays.
if judge_with logrotate; then
  board="$scratch/boards/my board"
  mkdir -p "$board"
  chmod 2775 "$board"
  echo "old run" > "$board/zub.log"
  printf 'logrotate state -- version 2\n"%s/zub.log" 2000-1-1-0:0:0\n' "$board" \
    > "$scratch/rotate.state"
  rotate() {
    "$scratch/root/usr/lib/filebase/rotate-log" "$board" "$scratch/rotate.state" \
      > "$scratch/rotate.log" 2>&1 || { cat "$scratch/rotate.log"; fail "rotate-log"; }
    [ ! -s "$scratch/rotate.log" ] || { cat "$scratch/rotate.log"; fail "rotate-log spoke"; }
  }
  rotate
  [ "$(cat "$board/zub.log.1" 2> /dev/null)" = "old run" ] && [ ! -e "$board/zub.log" ] \
    || { ls -l "$board"; fail "rotate-log did not rotate $board/zub.log"; }
  echo "new run" > "$board/zub.log"
  rotate
  [ "$(cat "$board/zub.log")" = "new run" ] || { ls -l "$board"; fail "rotated again at once"; }
  echo "rotate-log: $board/zub.log rotated, and not again within the week"
fi

# Installed on this machine, its units enabled, then removed and purged (dpkg -r, then --purge)
# or purged at once (dpkg --purge, as apt purge does): what the maintainer scripts do to a
# system. Only under make package-check (which installs packages anyway), as root, and where the
# package is not installed already; with systemd running, the instances are started too, and
# the removal must stop them.
if [ "${FB_REQUIRE_JUDGES:-}" = 1 ] && [ "$(id -u)" -eq 0 ] && command -v systemctl > /dev/null \
  && ! dpkg-query -W "$name" > /dev/null 2>&1; then
  trap 'dpkg --purge "$name" > /dev/null 2>&1 || true; rm -rf "$scratch"' EXIT
  wants=/etc/systemd/system/timers.target.wants
  # A board in /srv and one outside it (/opt/fbtest-board), named as systemd-escape --path
  # names them.
  instances=(srv-fbtest 'opt-fbtest\x2dboard')
  timers=()
  for instance in "${instances[@]}"; do
    timers+=("zub@$instance.timer" "fbcheck@$instance.timer")
  done
  systemd=no
  [ ! -d /run/systemd/system ] || systemd=yes
  # dpkg_do ARGS...: dpkg ARGS, its output shown when it fails.
  dpkg_do() {
    dpkg "$@" > "$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log"; fail "dpkg $*"; }
  }
  for removal in "-r --purge" "--purge"; do
    dpkg_do -i "$deb"
    systemctl enable "${timers[@]}" > "$scratch/enable.log" 2>&1 \
      || { cat "$scratch/enable.log"; fail "systemctl enable ${timers[*]}"; }
    for timer in "${timers[@]}"; do
      [ -L "$wants/$timer" ] || fail "enabling made no link $wants/$timer"
    done
    if [ $systemd = yes ]; then
      systemctl start "${timers[@]}" || fail "systemctl start ${timers[*]}"
    fi
    for action in $removal; do
      dpkg_do "$action" "$name"
      for timer in "${timers[@]}"; do
        [ ! -L "$wants/$timer" ] || fail "dpkg $action left $wants/$timer"
        if [ $systemd = yes ] && systemctl is-active --quiet "$timer"; then
          fail "dpkg $action left $timer running"
        fi
      done
    done
    for instance in "${instances[@]}"; do
      left=$(find /etc/systemd/system -name "*@$instance.*")
      [ -z "$left" ] || fail "dpkg $removal left $left"
    done
    echo "installed, ${timers[*]} enabled (started: $systemd), dpkg $removal: nothing left"
  done
  trap 'rm -rf "$scratch"' EXIT
else
  echo "not installed here (make package-check as root does it): the maintainer scripts were read"
fi

if [ ${#skipped[@]} -gt 0 ]; then
  echo "package ok, but skipped: ${skipped[*]} not installed"
  exit 77
fi
echo "package ok"
