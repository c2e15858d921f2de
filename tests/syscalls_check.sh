#!/usr/bin/env bash
# The system-call filter of zub@.service and fbcheck@.service (SystemCallFilter=@system-service)
# takes nothing away: every call that zub (argument 1), zub -D, garno (argument 2) and the health
# check's command (fbdump --check, argument 4, under sh with sed) make in real runs, as strace
# lists them, must be in the set that systemd-analyze gives for @system-service. The runs: on a
# small base made by fbgen (argument 3), on one whose area.dat holds drive paths, and one while
# another holder locks the board's directory. Exit 77 (skipped) without strace, a working
# ptrace or systemd-analyze.
set -euo pipefail
zub=$(realpath "$1")
garno=$(realpath "$2")
fbgen=$(realpath "$3")
fbdump=$(realpath "$4")
packaging=$(realpath "$(dirname "$0")/../packaging")
# skip WHY: exit 77, or fail under FB_REQUIRE_JUDGES=1 (make package-check).
skip() {
  [ "${FB_REQUIRE_JUDGES:-}" != 1 ] || { echo "FAIL: $*"; exit 1; }
  echo "skipped: $*"
  exit 77
}
for tool in strace systemd-analyze; do
  command -v "$tool" > /dev/null || skip "$tool not installed"
done
strace -f -qq -o /dev/null true 2> /dev/null || skip "strace cannot trace here"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# The filter's set: a group lists calls and further groups (@name), expanded here in turn.
allowed=$scratch/allowed
expand() {
  local name
  for name in $(systemd-analyze syscall-filter --no-pager "$1" | sed -n 's/^    \([-@a-z0-9_]*\)$/\1/p'); do
    if [[ $name == @* ]]; then
      grep -qxF -e "$name" "$scratch/groups" 2> /dev/null && continue
      echo "$name" >> "$scratch/groups"
      expand "$name"
    else
      echo "$name"
    fi
  done
}
expand @system-service | sort -u > "$allowed"
[ -s "$allowed" ] || fail "systemd-analyze lists no calls in @system-service"

# Each run as the unit makes it: no XDG_RUNTIME_DIR, a temporary directory of its own, no home
# to write in.
# hold: what runs the traced command, such as another holder of a lock; nothing by default.
mkdir "$scratch/tmp"
hold=()
run() {  # run LOGNAME EXPECTED-EXIT-CODE-OR-ANY COMMAND...
  local log=$scratch/trace.$1 expected=$2 code=0
  shift 2
  "${hold[@]}" env -u XDG_RUNTIME_DIR HOME="$scratch/nohome" TMPDIR="$scratch/tmp" strace -f -qq -o "$log" "$@" \
    > "$log.out" 2>&1 || code=$?
  if [ "$expected" != any ] && [ "$code" -ne "$expected" ]; then
    cat "$log.out"
    fail "$* ended with $code, not $expected"
  fi
}

base=$scratch/base
"$fbgen" "$base" --entries 200 --areas 5 --quiet
cd "$base"
run zub 0 "$zub"
run zub-D 0 "$zub" -D
run garno 0 "$garno" areas/a001/files.dat
# The command of fbcheck@.service (where "$" is written "$$"), with fbdump named by its path.
check='"$0" --check "$1" > /tmp/check; code=$?; sed -n "/^$/q;p" /tmp/check; exit $code'
unit=${check/\"\$0\"/fbdump}
grep -qxF "ExecStart=/bin/sh -c '${unit//\$/\$\$}' fbcheck %f" "$packaging/fbcheck@.service" \
  || fail "fbcheck@.service runs another command than: /bin/sh -c '$unit' fbcheck %f"
run fbcheck any /bin/sh -c "${check//\/tmp/$scratch/tmp}" "$fbdump" "$base"
# Another holder of the board's directory: zub refuses to run beside it.
if command -v flock > /dev/null; then
  hold=(flock "$base")
  run zub-locked any "$zub" -D
  hold=()
fi

# Drive paths in area.dat, through the drive map in WINEPREFIX.
drive=$scratch/drive
"$fbgen" "$drive" --entries 200 --areas 5 --drive F --quiet
mkdir -p "$scratch/wine/dosdevices"
ln -s "$drive" "$scratch/wine/dosdevices/f:"
cd "$drive"
export WINEPREFIX=$scratch/wine
run drive-zub-D 0 "$zub" -D
run drive-garno 0 "$garno" 'F:\AREAS\A001\FILES.DAT'

# The calls of every traced thread: "PID name(" opens each call's line.
cat "$scratch"/trace.* | sed -n 's/^[0-9]\+ \+\([a-z0-9_]\+\)(.*/\1/p' | sort -u > "$scratch/made"
[ -s "$scratch/made" ] || fail "strace listed no calls"
echo "system calls made: $(tr '\n' ' ' < "$scratch/made")"
outside=$(comm -23 "$scratch/made" "$allowed")
[ -z "$outside" ] || fail "not in @system-service: $(echo $outside)"
echo "all $(wc -l < "$scratch/made") calls are in @system-service ($(wc -l < "$allowed") calls)"
