#!/usr/bin/env bash
# Compares two builds of zub and garno on the same inputs, run in turn round after round so that
# the machine's load meets both alike: the nightly run (zub -D) on a base of a million index
# entries, its index put back before each run so that every run rebuilds and replaces it, and
# garno on a files.dat of a million records. Prints each build's median wall time and their
# ratio. Figures only: nothing fails.
#   bench/compare.sh OLD_BIN NEW_BIN [ROUNDS]   (directories holding zub, garno and fbgen)
set -euo pipefail
old=$(realpath "$1")
new=$(realpath "$2")
rounds=${3:-7}
work=$(mktemp -d "${BENCH_DIR:-$(dirname "$0")/..}/compare.XXXXXX")
trap 'rm -rf "$work"' EXIT
export XDG_RUNTIME_DIR=$work/.run
mkdir -m 700 "$XDG_RUNTIME_DIR"

"$new/fbgen" "$work/base" --quiet --seed 7 --areas 200 --entries 1000000 --missing 0 \
  --no-dot 2 --dupes 5
cp "$work/base/maxfiles.idx" "$work/pristine.idx"
"$new/fbgen" "$work/g" --quiet --seed 7 --areas 16 --entries 1000000 --missing 0
cat "$work"/g/areas/*/files.dat > "$work/pristine.dat"
rm -rf "$work/g"

# seconds BIN: the wall time of one run, its inputs put back first.
zub_run() {
  cp "$work/pristine.idx" "$work/base/maxfiles.idx"
  rm -f "$work/base/maxfiles.old" "$work/base/request.idx" "$work/base/Dupe.txt" \
    "$work/base/zub.log"
  local start end
  start=$(date +%s.%N)
  (cd "$work/base" && "$1/zub" -D > /dev/null 2>&1) || true
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { print e - s }'
}
garno_run() {
  cp "$work/pristine.dat" "$work/files.dat"
  sync "$work/files.dat"
  local start end
  start=$(date +%s.%N)
  "$1/garno" "$work/files.dat" > /dev/null || true
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { print e - s }'
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

for program in zub garno; do
  : > "$work/old.times"
  : > "$work/new.times"
  ${program}_run "$old" > /dev/null  # warm the cache
  for ((round = 0; round < rounds; ++round)); do
    ${program}_run "$old" >> "$work/old.times"
    ${program}_run "$new" >> "$work/new.times"
  done
  a=$(median < "$work/old.times")
  b=$(median < "$work/new.times")
  printf '%-6s old %.3f s  new %.3f s  new/old %.3f  (median of %d, load %s)\n' "$program" \
    "$a" "$b" "$(awk -v a="$a" -v b="$b" 'BEGIN { print b / a }')" "$rounds" "$(cut -d' ' -f1 /proc/loadavg)"
done
