#!/usr/bin/env bash
# The demo behind `make demo`: a small file base in BUILD/demo (made fresh), fbdump --check of
# it, a run of zub -D there and of garno on one files.dat, then what a sysop would look at: the
# console output, the run log, the duplicate report, request.idx, the changed files.dat and the
# check once more. Then a base whose
# area.dat holds drive paths as the original platform writes them (F:\AREAS\A000\), run once
# with drive F: missing from the drive map and once with it mapped. The drive map folder is
# BUILD/demo/wine/dosdevices (WINEPREFIX): nothing outside the build tree is touched.
# Usage: tools/demo.sh [BUILD]   (BUILD defaults to build; its bin/ holds the programs)
set -u
build=$(cd "${1:-build}" && pwd) || exit 1
bin=$build/bin
demo=$build/demo

step() { printf '\n==== %s ====\n' "$*"; }
show() {  # show FILE: the file as it is, or a note that the run left none
  if [ -f "$1" ]; then cat "$1"; else echo "($1 was not written)"; fi
}

rm -rf "$demo"
export WINEPREFIX=$demo/wine
# About a dozen areas, a few hundred entries: runs of equal names, faulty entries (no '.' and
# the NoFile flag) and an area whose files.dat is missing.
"$bin/fbgen" "$demo" --seed 6 --areas 12 --entries 240 --no-dot 15 --nofile 15 --dupes 30 \
  --run-length 4 --missing 10 --limited 60 || exit 1
cd "$demo" || exit 1

step "area.dat: the areas and where their files.dat lie"
"$bin/fbdump" area.dat

step "fbdump --check: what zub cannot see (it changes nothing)"
"$bin/fbdump" --check
echo "[fbdump --check exit code: $? (1: findings; 3: among them entries zub drops or cannot test)]"

step "zub -D  (in $demo)"
"$bin/zub" -D | tr -d '\r'
zub_rc=${PIPESTATUS[0]}
echo "[zub exit code: $zub_rc]"

# garno on the first area that has a files.dat with records
files_dat=""
for f in areas/*/files.dat; do
  if [ -s "$f" ]; then files_dat=$f; break; fi
done
step "garno $files_dat"
"$bin/garno" "$files_dat" | tr -d '\r'
garno_rc=${PIPESTATUS[0]}
echo "[garno exit code: $garno_rc]"

step "zub.log: the run log"
show zub.log
step "Dupe.txt: the duplicate report"
show Dupe.txt
step "fbdump request.idx: one entry per file name"
if [ -f request.idx ]; then "$bin/fbdump" request.idx; else echo "(request.idx was not written)"; fi
step "fbdump $files_dat: after garno, flags 0x0041 are now 0x0071"
"$bin/fbdump" "$files_dat"
step "fbdump --check after zub: the dropped entries' records are now reached by no entry"
"$bin/fbdump" --check | sed -n 1,15p

platform=$demo/platform
step "A file base from the original platform: fbgen --drive F $platform"
"$bin/fbgen" "$platform" --drive F --seed 7 --areas 4 --entries 60 --no-dot 25 --nofile 40 \
  --dupes 30 --missing 0 || exit 1
cd "$platform" || exit 1
step "zub -D  (in $platform), drive F: not in the drive map yet"
"$bin/zub" -D | tr -d '\r'
echo "[zub exit code: ${PIPESTATUS[0]}]"
echo "-- zub.log, the first lines: code 15 is \"invalid drive\""
head -5 zub.log
rm -f zub.log Dupe.txt

step "the one-line set-up: the link that fbgen printed"
echo "mkdir -p $WINEPREFIX/dosdevices && ln -sfn $platform $WINEPREFIX/dosdevices/f:"
mkdir -p "$WINEPREFIX/dosdevices" && ln -sfn "$platform" "$WINEPREFIX/dosdevices/f:"
"$bin/fbdump" area.dat
step "zub -D  (in $platform), drive F: mapped"
"$bin/zub" -D | tr -d '\r'
drive_zub_rc=${PIPESTATUS[0]}
echo "[zub exit code: $drive_zub_rc]"
show zub.log
echo "-- Dupe.txt, the first lines: the paths as area.dat stores them"
head -8 Dupe.txt
step "garno 'F:\AREAS\A001\FILES.DAT'"
"$bin/garno" 'F:\AREAS\A001\FILES.DAT' | tr -d '\r' | sed -n 1,5p
drive_garno_rc=${PIPESTATUS[0]}
echo "[garno exit code: $drive_garno_rc]"

echo
echo "The demo bases stay in $demo and $platform; run the programs there again, or look with"
echo "fbdump (for the second, with WINEPREFIX=$WINEPREFIX)."
[ "$zub_rc" -eq 0 ] && [ "$garno_rc" -eq 0 ] && [ "$drive_zub_rc" -eq 0 ] &&
  [ "$drive_garno_rc" -eq 0 ]
