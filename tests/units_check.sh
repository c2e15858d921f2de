#!/usr/bin/env bash
# systemd-analyze verify on the units of the nightly run, as the package installs them: in a
# scratch root that holds the system's own units, zub (argument 1) as /usr/bin/zub and its
# manual page (argument 2); the units are the remaining arguments. Every message fails the
# check, also those systemd-analyze only warns about. Exit 77 (skipped) without systemd.
set -euo pipefail
zub=$1
page=$2
shift 2
system_units=/lib/systemd/system
command -v systemd-analyze > /dev/null || { echo "skipped: no systemd-analyze"; exit 77; }
[ -f $system_units/sysinit.target ] || { echo "skipped: no units in $system_units"; exit 77; }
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
echo "units ok"
