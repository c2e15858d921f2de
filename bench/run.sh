#!/usr/bin/env bash
# make bench: builds the programs in build-bench, makes file bases with fbgen and prints, per
# case, wall time, peak memory (RSS) and system calls (strace -f -c), each beside its target
# and the floor measured in the same run. Figures only: no case fails the command.
#   BENCH_REPEAT  timed runs per figure, the best one counts (default 3)
#   BENCH_DIR     where the bases are made (default build-bench/work; on a real disk, since
#                 the programs sync what they write)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-bench"
bin="$build/bin"
work="${BENCH_DIR:-$build/work}"
repeat="${BENCH_REPEAT:-3}"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DFB_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target zub garno fbgen floor_reader measure >/dev/null
command -v strace >/dev/null || { echo "strace is missing: run scripts/install-deps.sh" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work/.run"
chmod 700 "$work/.run"
export XDG_RUNTIME_DIR="$work/.run"  # a semaphore registry of our own: no other zub meets ours

# ---------------------------------------------------------------------------------------------
# Measuring. `prepare` is called before every run: it puts the inputs back as they were.

prepare() { :; }
WALL=0 RSS=0 CALLS=0

# best wall time (s) and highest peak RSS (KiB) of $repeat runs of the command
timed() {
  local best="" rss=0 line wall r
  for ((i = 0; i < repeat; i++)); do
    prepare
    "$bin/measure" /dev/null "$@" 2>"$work/measure.txt" || true
    line=$(tail -1 "$work/measure.txt")
    wall=$(sed -E 's/.*wall_s=([0-9.]+).*/\1/' <<<"$line")
    r=$(sed -E 's/.*rss_kib=([0-9]+).*/\1/' <<<"$line")
    if [ -z "$best" ] || awk -v a="$wall" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$wall; fi
    ((r > rss)) && rss=$r
  done
  WALL=$best RSS=$rss
}

# system calls of one run of the command, all threads and children counted
syscalls() {
  prepare
  strace -f -c -o "$work/strace.txt" "$@" >/dev/null 2>&1 || true
  CALLS=$(awk '$NF == "total" { print $4 }' "$work/strace.txt")
}

verdict() { awk -v a="$1" -v b="$2" 'BEGIN { print (a <= b ? "met" : "MISSED") }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }

# figure, measured value, target, verdict
row() { printf '  %-34s %16s   target %-26s %s\n' "$1" "$2" "$3" "$4"; }

three_cp() { cp "$1" "$work/cp1"; cp "$1" "$work/cp2"; cp "$1" "$work/cp3"; }
export -f three_cp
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
  CONST_REPORT=$CALLS
}

# the floor of a base: three cp of the index and floor_reader; sets FLOOR, TESTED, PAIRS
zub_floor() {
  prepare() { zub_prepare; }
  cd "$base"
  timed bash -c 'three_cp "$0"' "$base/maxfiles.idx"
  CP3=$WALL
  prepare
  local counts
  counts=$("$bin/floor_reader")
  TESTED=$(sed -E 's/.*tested=([0-9]+).*/\1/' <<<"$counts")
  PAIRS=$(sed -E 's/.* pairs=([0-9]+).*/\1/' <<<"$counts")
  ENTRIES=$(sed -E 's/.* entries=([0-9]+).*/\1/' <<<"$counts")
  timed "$bin/floor_reader"
  READER=$WALL
  FLOOR=$(awk -v a="$CP3" -v b="$READER" 'BEGIN { print a + b }')
}

zub_case() {  # zub_case LABEL PER_PAIR CONSTANT [-D]
  local label=$1 perPair=$2 constant=$3
  shift 3
  prepare() { zub_prepare; }
  cd "$base"
  syscalls "$bin/zub" "$@"
  local indexBytes callTarget rssTarget wallTarget
  indexBytes=$(stat -c %s "$base/pristine.idx")
  callTarget=$((6 * TESTED + perPair * PAIRS + (indexBytes + 4095) / 4096 + constant))
  row "system calls" "$CALLS" "<= $callTarget" "$(verdict "$CALLS" "$callTarget")"
  timed "$bin/zub" "$@"
  rssTarget=$((16 * ENTRIES / 1024 + 8192))
  row "peak RSS" "$(mib "$RSS")" "<= $(mib "$rssTarget")" "$(verdict "$RSS" "$rssTarget")"
  wallTarget=$(awk -v f="$FLOOR" 'BEGIN { print 2 * f }')
  row "wall time / floor" "$(ratio "$WALL" "$FLOOR")" "<= 2.00" "$(verdict "$WALL" "$wallTarget")"
  LAST_WALL=$WALL
}

echo "== zub: fixed cost (empty index, 200 areas)"
zub_constant
row "system calls without -D" "$CONST_PLAIN" "(the constant)" ""
row "system calls with -D" "$CONST_REPORT" "(the constant)" ""

declare -A plainWall reportWall
for entries in 100000 1000000; do
  base="$work/base$entries"
  make_base "$base" "$entries" --no-dot 2 --dupes 5
  zub_floor
  echo
  echo "== zub, $ENTRIES entries, 2 % without '.', 5 % in duplicate runs: $TESTED tested, $PAIRS pairs"
  row "floor: 3 x cp of the index" "${CP3} s" "" ""
  row "floor: floor_reader" "${READER} s" "" ""
  echo " without -D"
  zub_case plain 12 "$CONST_PLAIN"
  plainWall[$entries]=$LAST_WALL
  echo " with -D"
  zub_case report 20 "$CONST_REPORT" -D
  reportWall[$entries]=$LAST_WALL
done
echo
echo "== zub, linear growth: 1000000 against 100000 entries"
for kind in plain report; do
  declare -n walls="${kind}Wall"
  r=$(ratio "${walls[1000000]}" "${walls[100000]}")
  row "time ratio, $([ $kind = plain ] && echo without || echo with) -D" "$r" "<= 11.00" "$(verdict "$r" 11)"
done

echo
base="$work/clean"
make_base "$base" 1000000 --no-dot 0 --dupes 0
prepare() { zub_prepare; }
cd "$base"
timed bash -c 'three_cp "$0"' "$base/maxfiles.idx"
CP3=$WALL
echo "== zub, clean index of 1000000 entries (every name with '.', no duplicates)"
row "floor: 3 x cp of the index" "${CP3} s" "" ""
syscalls "$bin/zub"
row "system calls" "$CALLS" "(no target)" ""
timed "$bin/zub"
row "peak RSS" "$(mib "$RSS")" "(no target)" ""
row "wall time / 3 x cp" "$(ratio "$WALL" "$CP3")" "<= 2.00" "$(verdict "$WALL" "$(awk -v c="$CP3" 'BEGIN { print 2 * c }')")"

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
prepare() { cp "$garnoDir/pristine.dat" "$garnoDir/files.dat"; }
timed cp pristine.dat copy.dat
CP1=$WALL
echo "== garno, $((fileBytes / 64)) records of 64 bytes ($fileBytes bytes), output to /dev/null"
row "floor: cp of the file" "${CP1} s" "" ""
row "system calls, one record" "$garnoConstant" "(the constant)" ""
syscalls "$bin/garno" files.dat
callTarget=$(((fileBytes + 16383) / 16384 + garnoConstant))
row "system calls" "$CALLS" "<= $callTarget" "$(verdict "$CALLS" "$callTarget")"
timed "$bin/garno" files.dat
row "peak RSS" "$(mib "$RSS")" "<= 8.0 MiB" "$(verdict "$RSS" 8192)"
row "wall time / cp" "$(ratio "$WALL" "$CP1")" "<= 3.00" "$(verdict "$WALL" "$(awk -v c="$CP1" 'BEGIN { print 3 * c }')")"
