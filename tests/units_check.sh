#!/usr/bin/env bash
# The units of the nightly run, as the package installs them, in a scratch root that holds the
# system's own units, zub (argument 1) as /usr/bin/zub and its manual page (argument 2); the
# units are the remaining arguments. systemd-analyze verify: every message fails the check, also
# those it only warns about. systemd-analyze security: an instance of the service must be rated
# 2.0 or below; verify again with a drop-in that sets the board's user. Exit 77 (skipped) without
# systemd-analyze.
set -euo pipefail
zub=$1
page=$2
shift 2
system_units=/lib/systemd/system
# skip WHY: exit 77, or fail under FB_REQUIRE_JUDGES=1 (make package-check).
skip() {
  [ "${FB_REQUIRE_JUDGES:-}" != 1 ] || { echo "FAIL: $*"; exit 1; }
  echo "skipped: $*"
  exit 77
}
command -v systemd-analyze > /dev/null || skip "systemd-analyze not installed"
[ -f $system_units/sysinit.target ] || skip "no units in $system_units"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
root=$scratch/root
mkdir -p "$root/usr/lib/systemd/system" "$root/usr/bin" "$root/usr/share/man/man1"
cp -a $system_units/. "$root/usr/lib/systemd/system/"
cp "$@" "$root/usr/lib/systemd/system/"
cp "$zub" "$root/usr/bin/zub"
cp "$page" "$root/usr/share/man/man1/"

# An instance for a board in /srv/my-board, named as systemd-escape names it.
instance=srv-my\\x2dboard
cd "$scratch"
MANPATH=$root/usr/share/man systemd-analyze verify --root="$root" \
  "zub@$instance.service" "zub@$instance.timer" > messages 2>&1 || { cat messages; exit 1; }
if [ -s messages ]; then cat messages; exit 1; fi

# The board's own user, as a sysop sets it with `systemctl edit zub@BOARD.service`: a drop-in of
# the instance that replaces User=. The units with it pass the same check.
dropin=$root/etc/systemd/system/zub@$instance.service.d
mkdir -p "$dropin"
printf '[Service]\nUser=fido\n' > "$dropin/override.conf"
MANPATH=$root/usr/share/man systemd-analyze verify --root="$root" \
  "zub@$instance.service" > messages 2>&1 || { cat messages; echo "FAIL: with a drop-in"; exit 1; }
if [ -s messages ]; then cat messages; echo "FAIL: with a drop-in"; exit 1; fi
rm -r "$dropin"

# The exposure of the confined service, 0.0 (safe) to 10.0 (exposed), from its last line:
# "-> Overall exposure level for zub@....service: 0.7 SAFE".
systemd-analyze security --offline=true --root="$root" "zub@$instance.service" > rating 2>&1 \
  || { cat rating; echo "FAIL: systemd-analyze security"; exit 1; }
level=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9][0-9]*\.[0-9]\).*/\1/p' rating)
[ -n "$level" ] || { cat rating; echo "FAIL: no exposure level"; exit 1; }
echo "exposure level of zub@$instance.service: $level (at most 2.0)"
if ! awk -v level="$level" 'BEGIN { exit !(level <= 2.0) }'; then
  grep -v '^✓' rating
  echo "FAIL: zub@.service is rated $level, above 2.0"
  exit 1
fi
echo "units ok"
