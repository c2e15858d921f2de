#!/usr/bin/env bash
# The units of the nightly run and of the weekly health check, as the package installs them, in
# a scratch root that holds the system's own units, /bin/sh, zub and fbdump from the directory of
# programs (argument 1) in /usr/bin and their manual pages from the directory of pages (argument
# 2), and the rotation of a board's log that zub@.service starts in /usr/lib/filebase; the units
# are the remaining arguments. systemd-analyze verify, for a board in /srv and one outside it:
# every message fails the check, also those it only warns about. systemd-analyze security: an
# instance of each service must be rated 2.0 or below; verify again with a drop-in that sets a
# user. Exit 77 (skipped) without systemd-analyze.
set -euo pipefail
bin=$1
pages=$2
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
mkdir -p "$root/usr/lib/systemd/system" "$root/usr/bin" "$root/bin" "$root/usr/share/man/man1" \
  "$root/usr/lib/filebase"
cp -a $system_units/. "$root/usr/lib/systemd/system/"
cp "$@" "$root/usr/lib/systemd/system/"
cp -L /bin/sh "$root/bin/sh"
cp "$(dirname "$0")/../packaging/rotate-log" "$root/usr/lib/filebase/rotate-log"
for program in zub fbdump; do
  cp "$bin/$program" "$root/usr/bin/$program"
  cp "$pages/$program.1.gz" "$root/usr/share/man/man1/"
done

# The services run as whoever owns the board (the programs take that identity): none names a
# user, which the package does not make, and none keeps a capability beyond taking another
# identity and, for zub, the lease on the files it replaces.
for service in "$root"/usr/lib/systemd/system/{zub,fbcheck}@.service; do
  if grep -n -e '^User=' -e '^Group=' -e '^DynamicUser=' "$service"; then
    echo "FAIL: $(basename "$service") names a user"
    exit 1
  fi
  capabilities=$(sed -n 's/^CapabilityBoundingSet=//p' "$service" | tr ' ' '\n' \
    | grep -v -x -e CAP_SETUID -e CAP_SETGID -e CAP_LEASE || true)
  if [ -n "$capabilities" ]; then
    echo "FAIL: $(basename "$service") keeps $capabilities"
    exit 1
  fi
done

# Instances for a board in /srv/my-board and for one in /home/fido/board-2, named as
# systemd-escape --path names them: the board's directory is the instance, and nothing else
# names it.
cd "$scratch"
for instance in 'srv-my\x2dboard' 'home-fido-board\x2d2'; do
  for unit in zub fbcheck; do
    MANPATH=$root/usr/share/man systemd-analyze verify --root="$root" \
      "$unit@$instance.service" "$unit@$instance.timer" > messages 2>&1 || { cat messages; exit 1; }
    if [ -s messages ]; then cat messages; exit 1; fi

    # A user of the sysop's choice, set with `systemctl edit zub@BOARD.service`: a drop-in of the
    # instance with User=. The units with it pass the same check.
    dropin=$root/etc/systemd/system/$unit@$instance.service.d
    mkdir -p "$dropin"
    printf '[Service]\nUser=fido\n' > "$dropin/override.conf"
    MANPATH=$root/usr/share/man systemd-analyze verify --root="$root" \
      "$unit@$instance.service" > messages 2>&1 \
      || { cat messages; echo "FAIL: with a drop-in"; exit 1; }
    if [ -s messages ]; then cat messages; echo "FAIL: with a drop-in"; exit 1; fi
    rm -r "$dropin"

    # The exposure of the confined service, 0.0 (safe) to 10.0 (exposed), from its last line:
    # "-> Overall exposure level for zub@....service: 0.7 SAFE".
    systemd-analyze security --offline=true --root="$root" "$unit@$instance.service" \
      > rating 2>&1 || { cat rating; echo "FAIL: systemd-analyze security"; exit 1; }
    level=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9][0-9]*\.[0-9]\).*/\1/p' rating)
    [ -n "$level" ] || { cat rating; echo "FAIL: no exposure level"; exit 1; }
    echo "exposure level of $unit@$instance.service: $level (at most 2.0)"
    if ! awk -v level="$level" 'BEGIN { exit !(level <= 2.0) }'; then
      grep -v '^✓' rating
      echo "FAIL: $unit@.service is rated $level, above 2.0"
      exit 1
    fi
  done
done
echo "units ok"
