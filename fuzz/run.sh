#!/usr/bin/env bash
# Runs every fuzz target of build-fuzz. "smoke": a fixed number of inputs per target from the
# seed corpus, with a fixed seed (for CI). "long": FUZZ_SECONDS (default 600) per target on the
# corpus kept in build-fuzz/corpus, which grows from run to run. Inputs that fail are kept in
# build-fuzz/artifacts. Files of the runs go to /dev/shm when it is there: the programs sync.
set -euo pipefail
mode=${1:-smoke}
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-fuzz"
bin="$build/bin"
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
mkdir -p "$build/artifacts"
rm -rf "$build/seeds"
"$bin/fuzz_seeds" "$build/seeds"

# target and its number of inputs in the smoke run
targets=(
  "options_fuzzer 20000"
  "records_fuzzer 20000"
  "area_table_fuzzer 400"
  "files_dat_fuzzer 1500"
  "zub_run_fuzzer 1000"
  "garno_run_fuzzer 1500"
)
status=0
for line in "${targets[@]}"; do
  read -r target runs <<<"$line"
  if [ "$mode" = smoke ]; then
    corpus=$(mktemp -d)
    cp "$build/seeds/$target"/* "$corpus"/
    limit=(-runs="$runs" -seed=1)
  else
    corpus="$build/corpus/$target"
    mkdir -p "$corpus"
    cp -n "$build/seeds/$target"/* "$corpus"/
    limit=(-max_total_time="${FUZZ_SECONDS:-600}")
  fi
  start=$SECONDS
  if "$bin/$target" "${limit[@]}" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
      -artifact_prefix="$build/artifacts/$target-" "$corpus" >"$build/$target.log" 2>&1; then
    printf '%-20s ok    %s (%ds)\n' "$target" "$(grep -o 'Done [0-9]* runs' "$build/$target.log" | tail -1)" $((SECONDS - start))
  else
    printf '%-20s FAILED, see %s\n' "$target" "$build/$target.log"
    tail -30 "$build/$target.log"
    status=1
  fi
  if [ "$mode" = smoke ]; then rm -rf "$corpus"; fi
done
exit $status
