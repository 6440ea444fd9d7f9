#!/usr/bin/env bash
# Builds the libFuzzer targets of test/fuzz/ with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz/ and runs each for SECONDS
# seconds, starting from its seeds in test/fuzz/corpus/<target>/. Fails on any
# crash, leak, time-out or sanitizer report; the input that did it is kept in
# fuzz-artifacts/.
#
#   scripts/fuzz.sh SECONDS
set -euo pipefail
seconds=${1:?usage: scripts/fuzz.sh SECONDS}
case $seconds in '' | *[!0-9]*) echo "fuzz.sh: SECONDS must be a whole number" >&2; exit 2 ;; esac
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build-fuzz
artifacts=$root/fuzz-artifacts

echo "== building the fuzz targets (clang)"
CC=clang CXX=clang++ cmake -S . -B "$build" -DCORVIT_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >"$build.log" 2>&1 || { cat "$build.log"; exit 1; }
targets=()
for src in test/fuzz/*.cpp; do targets+=("$(basename "$src" .cpp)"); done
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}" >>"$build.log" 2>&1 || { cat "$build.log"; exit 1; }

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:symbolize=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
mkdir -p "$artifacts"
failed=0
for t in "${targets[@]}"; do
  seeds=$root/test/fuzz/corpus/$t
  work=$build/corpus/$t  # new inputs go here, never into the seeds
  log=$build/$t.log
  mkdir -p "$work"
  [ -d "$seeds" ] || { echo "fuzz.sh: no seeds for $t in $seeds" >&2; exit 1; }
  echo "== fuzzing $t for ${seconds}s"
  status=0
  "$build/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts/$t-" "$work" "$seeds" >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n1)
  echo "$t: ${runs:-?} executions, exit status $status"
  # A sanitizer report that did not stop the run still fails it.
  if [ "$status" -ne 0 ] || grep -qE 'ERROR: (Address|Leak|UndefinedBehavior)Sanitizer|runtime error:|==ERROR:' "$log"; then
    tail -n 60 "$log"
    failed=1
  fi
done
if [ "$failed" -ne 0 ]; then
  echo "fuzzing found a fault; inputs in $artifacts"
  exit 1
fi
echo "fuzzing: ${#targets[@]} targets clean"
