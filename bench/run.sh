#!/usr/bin/env bash
# make bench: builds the programs in build-bench, makes file bases with fbgen and prints, per
# case, wall time, peak memory (RSS) and system calls (strace -f -c), each beside its target
# and the floor measured in the same run. Figures only: no case fails the command.
#   BENCH_REPEAT  timed runs per figure, the best one counts (default 3)
#   BENCH_PAIRS   paired runs of zub and zub -D on each base, the median ratio counts (default 7)
#   BENCH_DIR     where the bases are made (default build-bench/work; on a real disk, since
#                 the programs sync what they write)
#   BENCH_FLOORS  1: only zub on 1000000 entries and garno, each against its one-process floor
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-bench"
bin="$build/bin"
work="${BENCH_DIR:-$build/work}"
repeat="${BENCH_REPEAT:-3}"
pairs="${BENCH_PAIRS:-7}"
floors="${BENCH_FLOORS:-0}"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DFB_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target zub garno fbgen fbdump floor_reader garno_floor measure >/dev/null
command -v strace >/dev/null || { echo "strace is missing: run scripts/install-deps.sh" >&2; exit 1; }

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at the start"
rm -rf "$work"
mkdir -p "$work/.run"
chmod 700 "$work/.run"
export XDG_RUNTIME_DIR="$work/.run"  # a semaphore registry of our own: no other zub meets ours

# ---------------------------------------------------------------------------------------------
# Measuring. `prepare` is called before every run: it puts the inputs back as they were.

prepare() { :; }
CALLS=0 FUTEX=0

# One timed run of the command after `prepare`: keeps, under NAME, the best wall time (s) and
# the highest peak RSS (KiB) seen so far, and in LAST the wall time of this run. Cases time
# their commands in turn, round after round, so that a change of the machine's load meets all
# of them alike.
declare -A BEST PEAK LAST work_units
measure_once() {
  local name=$1 line wall rss
  shift
  prepare
  "$bin/measure" /dev/null "$@" 2>"$work/measure.txt" || true
  line=$(tail -1 "$work/measure.txt")
  wall=$(sed -E 's/.*wall_s=([0-9.]+).*/\1/' <<<"$line")
  rss=$(sed -E 's/.*rss_kib=([0-9]+).*/\1/' <<<"$line")
  LAST[$name]=$wall
  if [ -z "${BEST[$name]:-}" ] || awk -v a="$wall" -v b="${BEST[$name]}" 'BEGIN { exit !(a < b) }'; then
    BEST[$name]=$wall
  fi
  if ((rss > ${PEAK[$name]:-0})); then PEAK[$name]=$rss; fi
}

# system calls of one run of the command, all threads and children counted; FUTEX: of them
# the futex calls (the report hand-off's)
syscalls() {
  prepare
  strace -f -c -o "$work/strace.txt" "$@" >/dev/null 2>&1 || true
  CALLS=$(awk '$NF == "total" { print $4 }' "$work/strace.txt")
  FUTEX=$(awk '$NF == "futex" { print $4 } END { print 0 }' "$work/strace.txt" | head -1)
}

# "met" or "MISSED" for a measured value against its bound; every verdict is also counted
verdict() {
  awk -v a="$1" -v b="$2" 'BEGIN { print (a <= b ? "met" : "MISSED") }' | tee -a "$work/verdicts"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
median() { tr ' ' '\n' <<<"$1" | grep . | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }

# figure, measured value, target, verdict
row() {
  if [ -n "$3" ]; then
    printf '  %-36s %14s   target %-24s %s\n' "$1" "$2" "$3" "$4"
  else
    printf '  %-36s %14s\n' "$1" "$2"
  fi
}

three_cp() { cp "$1" "$work/cp1"; cp "$1" "$work/cp2"; cp "$1" "$work/cp3"; }
synced_cp() { cp "$1" "$2" && sync "$2"; }
# The file work of a run that leaves its files on the disk, with the four syncs zub makes: the
# copy of the index synced with its directory, the new index synced and renamed over the old
# one, the directory synced again, and request.idx written.
durable_files() {
  cp "$1" "$work/d.old" && sync "$work/d.old" "$work" && cp "$1" "$work/d.new" &&
    sync "$work/d.new" && mv "$work/d.new" "$work/d.idx" && sync "$work" && cp "$1" "$work/d.req"
}
export -f three_cp synced_cp durable_files
export work

# ---------------------------------------------------------------------------------------------
# zub

# fbgen DIR ENTRIES SHARES... : a base of 200 areas, every files.dat present
make_base() {
  local dir=$1 entries=$2
  shift 2
  "$bin/fbgen" "$dir" --quiet --seed 7 --areas 200 --entries "$entries" --missing 0 "$@"
  cp "$dir/maxfiles.idx" "$dir/pristine.idx"
}

zub_prepare() {
  cp "$base/pristine.idx" "$base/maxfiles.idx"
  rm -f "$base/maxfiles.old" "$base/request.idx" "$base/Dupe.txt" "$base/zub.log"
}

# zub's fixed cost: a run on the same areas with an empty index, with and without -D
zub_constant() {
  local empty="$work/empty"
  make_base "$empty" 0
  base=$empty
  prepare() { zub_prepare; }
  cd "$empty"
  syscalls "$bin/zub"
  CONST_PLAIN=$CALLS
  syscalls "$bin/zub" -D
  CONST_REPORT=$CALLS CONST_FUTEX=$FUTEX
}

# Counts of a base from floor_reader: TESTED, PAIRS, ENTRIES.
base_counts() {
  prepare
  local counts
  counts=$("$bin/floor_reader")
  TESTED=$(sed -E 's/.*tested=([0-9]+).*/\1/' <<<"$counts")
  PAIRS=$(sed -E 's/.* pairs=([0-9]+).*/\1/' <<<"$counts")
  ENTRIES=$(sed -E 's/.* entries=([0-9]+).*/\1/' <<<"$counts")
}

# Times the floor (three cp of the index, floor_reader), the durable floor (the synced file work
# of durable_files, floor_reader taking the board's lock at each read), the one-process durable
# floor (floor_reader --durable: the same work in one process) and zub with and without -D on
# $base, BENCH_PAIRS rounds; RATIOS[KEY] gets the ratio of zub -D to zub of every round.
declare -A RATIOS
time_zub_base() {  # time_zub_base KEY
  local key=$1
  prepare() { zub_prepare; }
  cd "$base"
  for ((round = 0; round < pairs; round++)); do
    measure_once "cp3-$key" bash -c 'three_cp "$0"' "$base/maxfiles.idx"
    measure_once "reader-$key" "$bin/floor_reader"
    measure_once "durable-$key" bash -c 'durable_files "$0"' "$base/maxfiles.idx"
    measure_once "locked-$key" "$bin/floor_reader" --lock
    measure_once "onedurable-$key" "$bin/floor_reader" --durable
    measure_once "plain-$key" "$bin/zub"
    measure_once "report-$key" "$bin/zub" -D
    RATIOS[$key]+=" $(ratio "${LAST[report-$key]}" "${LAST[plain-$key]}")"
  done
}

zub_case() {  # zub_case KEY KIND PER_PAIR CONSTANT [-D]
  local key=$1 kind=$2 perPair=$3 constant=$4
  shift 4
  prepare() { zub_prepare; }
  cd "$base"
  syscalls "$bin/zub" "$@"
  local indexBytes callTarget rssTarget floor wall rss
  indexBytes=$(stat -c %s "$base/pristine.idx")
  callTarget=$((6 * TESTED + perPair * PAIRS + (indexBytes + 4095) / 4096 + constant))
  row "system calls" "$CALLS" "<= $callTarget" "$(verdict "$CALLS" "$callTarget")"
  rss=${PEAK[$kind-$key]}
  rssTarget=$((16 * ENTRIES / 1024 + 8192))
  row "peak RSS" "$(mib "$rss")" "<= $(mib "$rssTarget")" "$(verdict "$rss" "$rssTarget")"
  floor=$(awk -v a="${BEST[cp3-$key]}" -v b="${BEST[reader-$key]}" 'BEGIN { print a + b }')
  wall=${BEST[$kind-$key]}
  row "wall time / floor" "$(ratio "$wall" "$floor")" "<= 2.00" \
    "$(verdict "$wall" "$(awk -v f="$floor" 'BEGIN { print 2 * f }')")"
  floor=$(awk -v a="${BEST[durable-$key]}" -v b="${BEST[locked-$key]}" 'BEGIN { print a + b }')
  row "wall time / durable floor" "$(ratio "$wall" "$floor")" "" ""
  floor=${BEST[onedurable-$key]}
  if ((key == 1000000)); then
    row "wall time / one-process durable floor" "$(ratio "$wall" "$floor")" "<= 1.05" \
      "$(verdict "$wall" "$(awk -v f="$floor" 'BEGIN { print 1.05 * f }')")"
  else
    row "wall time / one-process durable floor" "$(ratio "$wall" "$floor")" "" ""
  fi
}

echo "== zub: fixed cost (empty index, 200 areas)"
zub_constant
row "system calls without -D (constant)" "$CONST_PLAIN" "" ""
row "system calls with -D (constant)" "$CONST_REPORT" "" ""

sizes="100000 1000000"
[ "$floors" != 1 ] || sizes=1000000
for entries in $sizes; do
  base="$work/base$entries"
  make_base "$base" "$entries" --no-dot 2 --dupes 5
  prepare() { zub_prepare; }
  cd "$base"
  base_counts
  work_units[$entries]=$((TESTED + 2 * PAIRS))
  time_zub_base "$entries"
  echo
  echo "== zub, $ENTRIES entries, 2 % without '.', 5 % in duplicate runs: $TESTED tested, $PAIRS pairs"
  row "floor: 3 x cp of the index" "${BEST[cp3-$entries]} s" "" ""
  row "floor: floor_reader" "${BEST[reader-$entries]} s" "" ""
  row "durable floor: synced file work" "${BEST[durable-$entries]} s" "" ""
  row "durable floor: floor_reader --lock" "${BEST[locked-$entries]} s" "" ""
  row "one-process durable floor" "${BEST[onedurable-$entries]} s" "" ""
  echo " without -D"
  zub_case "$entries" plain 12 "$CONST_PLAIN"
  echo " with -D"
  zub_case "$entries" report 20 "$CONST_REPORT" -D
  r=$(median "${RATIOS[$entries]}")
  if ((entries == 1000000)); then
    row "wall time / zub without -D" "$r" "<= 1.20" "$(verdict "$r" 1.2)"
  else
    row "wall time / zub without -D" "$r" "" ""
  fi
  echo "    (median of $pairs paired runs:${RATIOS[$entries]})"
  perPair=$(awk -v f="$FUTEX" -v c="$CONST_FUTEX" -v p="$PAIRS" 'BEGIN { printf "%.2f", (f - c) / p }')
  row "hand-off system calls per pair" "$perPair" "<= 4" "$(verdict "$perPair" 4)"
done
if [ "$floors" != 1 ]; then
echo
echo "== zub, linear growth: 1000000 against 100000 entries"
for kind in plain report; do
  r=$(ratio "${BEST[$kind-1000000]}" "${BEST[$kind-100000]}")
  row "time ratio, $([ $kind = plain ] && echo without || echo with) -D" "$r" "<= 11.00" "$(verdict "$r" 11)"
done
row "files.dat reads, 1000000 / 100000" "$(ratio "${work_units[1000000]}" "${work_units[100000]}")" "" ""

# ---------------------------------------------------------------------------------------------
# fbdump --check on the two bases above, timed in turn with zub on the same base. Its memory
# grows with the entries: the growth per entry comes from the two bases' peaks.

echo
prepare() { zub_prepare; }
for entries in 100000 1000000; do
  base="$work/base$entries"
  cd "$base"
  for ((round = 0; round < repeat; round++)); do
    measure_once "check-zub-$entries" "$bin/zub"
    measure_once "check-$entries" "$bin/fbdump" --check
  done
done
echo "== fbdump --check, the bases of 100000 and 1000000 entries above, against zub on each"
rssTarget=$((40 * 1000000 / 1024 + 8192))
for entries in 100000 1000000; do
  r=$(ratio "${BEST[check-$entries]}" "${BEST[check-zub-$entries]}")
  rss=${PEAK[check-$entries]}
  row "$entries: wall time, fbdump --check" "${BEST[check-$entries]} s" "" ""
  row "$entries: wall time, zub" "${BEST[check-zub-$entries]} s" "" ""
  if ((entries == 1000000)); then
    row "$entries: wall time, check / zub" "$r" "<= 2.00" "$(verdict "$r" 2)"
    row "$entries: peak RSS" "$(mib "$rss")" "<= $(mib "$rssTarget")" "$(verdict "$rss" "$rssTarget")"
  else
    row "$entries: wall time, check / zub" "$r" "" ""
    row "$entries: peak RSS" "$(mib "$rss")" "" ""
  fi
done
perEntry=$(awk -v a="${PEAK[check-1000000]}" -v b="${PEAK[check-100000]}" \
  'BEGIN { printf "%.1f", (a - b) * 1024 / 900000 }')
row "peak RSS growth per entry (bytes)" "$perEntry" "<= 40" "$(verdict "$perEntry" 40)"

# ---------------------------------------------------------------------------------------------
# zub on the 1M base with the paths of area.dat as the original platform stores them (drive F:,
# upper case over the lower-case files, '\'), against the same base with Linux paths above.
# The drive map lives in $work: no map of the user's is read.

echo
linuxBase="$work/base1000000"
driveBase="$work/drive1000000"
make_base "$driveBase" 1000000 --no-dot 2 --dupes 5 --drive F
mkdir -p "$work/wine/dosdevices"
ln -sfn "$driveBase" "$work/wine/dosdevices/f:"
export WINEPREFIX="$work/wine"
prepare() { zub_prepare; }
for ((round = 0; round < repeat; round++)); do
  base=$linuxBase && cd "$base" && measure_once zub-linux "$bin/zub"
  base=$driveBase && cd "$base" && measure_once zub-drive "$bin/zub"
done
base=$linuxBase && cd "$base" && syscalls "$bin/zub" && linuxCalls=$CALLS
base=$driveBase && cd "$base" && syscalls "$bin/zub" && driveCalls=$CALLS
echo "== zub, 1000000 entries, area.dat paths on drive F: against Linux paths"
row "wall time, Linux paths" "${BEST[zub-linux]} s" "" ""
row "wall time, drive paths" "${BEST[zub-drive]} s" "" ""
r=$(ratio "${BEST[zub-drive]}" "${BEST[zub-linux]}")
row "wall time, drive / Linux paths" "$r" "<= 1.10" "$(verdict "$r" 1.10)"
row "system calls, drive / Linux paths" "$driveCalls / $linuxCalls" "" ""
unset WINEPREFIX

echo
base="$work/clean"
make_base "$base" 1000000 --no-dot 0 --dupes 0
prepare() { zub_prepare; }
cd "$base"
for ((round = 0; round < repeat; round++)); do
  measure_once copy-clean bash -c 'synced_cp "$0" "$1"' "$base/maxfiles.idx" "$work/copy.idx"
  measure_once reader-clean "$bin/floor_reader"
  measure_once cat-clean cat area.dat maxfiles.idx
  measure_once zub-clean "$bin/zub"
done
floor=$(awk -v a="${BEST[copy-clean]}" -v b="${BEST[reader-clean]}" 'BEGIN { print a + b }')
wall=${BEST[zub-clean]}
echo "== zub, clean index of 1000000 entries (every name with '.', no duplicates)"
row "floor: cp and sync of the index" "${BEST[copy-clean]} s" "" ""
row "floor: floor_reader" "${BEST[reader-clean]} s" "" ""
syscalls "$bin/zub"
row "system calls" "$CALLS" "" ""
row "peak RSS" "$(mib "${PEAK[zub-clean]}")" "" ""
row "wall time / floor" "$(ratio "$wall" "$floor")" "<= 1.30" "$(verdict "$wall" "$(awk -v f="$floor" 'BEGIN { print 1.3 * f }')")"
bare=$(awk -v a="${BEST[copy-clean]}" -v b="${BEST[cat-clean]}" 'BEGIN { print a + b }')
row "wall time / (cp, sync, cat the index)" "$(ratio "$wall" "$bare")" "" ""
fi

# ---------------------------------------------------------------------------------------------
# garno: one files.dat of one million 64-byte records, put together from the files.dat of a
# base of 16 areas of 62500 records each.

echo
garnoDir="$work/garno"
"$bin/fbgen" "$garnoDir/base" --quiet --seed 7 --areas 16 --entries 1000000 --missing 0
cat "$garnoDir"/base/areas/*/files.dat >"$garnoDir/pristine.dat"
head -c 64 "$garnoDir/pristine.dat" >"$garnoDir/one.dat"
rm -rf "$garnoDir/base"
cd "$garnoDir"
fileBytes=$(stat -c %s pristine.dat)
prepare() { cp "$garnoDir/one.dat" "$garnoDir/files.dat"; }
syscalls "$bin/garno" files.dat
garnoConstant=$CALLS
prepare() { cp "$garnoDir/pristine.dat" "$garnoDir/files.dat"; rm -f "$garnoDir/files.new"; }
for ((round = 0; round < repeat; round++)); do
  measure_once cp-garno bash -c 'synced_cp files.dat files.new && mv files.new files.dat'
  measure_once floor-garno "$bin/garno_floor" files.dat files.new
  measure_once garno "$bin/garno" files.dat
done
cp1=${BEST[cp-garno]} wall=${BEST[garno]} floor=${BEST[floor-garno]}
echo "== garno, $((fileBytes / 64)) records of 64 bytes ($fileBytes bytes), output to /dev/null"
row "floor: cp, sync, mv over the file" "$cp1 s" "" ""
row "system calls, one record (constant)" "$garnoConstant" "" ""
syscalls "$bin/garno" files.dat
callTarget=$(((fileBytes + 16383) / 16384 + garnoConstant))
row "system calls" "$CALLS" "<= $callTarget" "$(verdict "$CALLS" "$callTarget")"
row "peak RSS" "$(mib "${PEAK[garno]}")" "<= 8.0 MiB" "$(verdict "${PEAK[garno]}" 8192)"
row "wall time / floor" "$(ratio "$wall" "$cp1")" "<= 1.30" "$(verdict "$wall" "$(awk -v c="$cp1" 'BEGIN { print 1.3 * c }')")"
row "one-process floor: garno_floor" "$floor s" "" ""
row "wall time / one-process floor" "$(ratio "$wall" "$floor")" "<= 1.15" "$(verdict "$wall" "$(awk -v c="$floor" 'BEGIN { print 1.15 * c }')")"

echo
echo "load average $(cut -d' ' -f1-3 /proc/loadavg) at the end; times are the best of $repeat runs"
echo "targets met: $(grep -c '^met$' "$work/verdicts"), missed: $(grep -c '^MISSED$' "$work/verdicts")"
