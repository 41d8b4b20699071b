#!/bin/sh
# Builds the libFuzzer targets of tests/fuzz with clang (into BUILD) and runs each one for a
# fixed time on its seed corpus (tests/fuzz/corpus/<target>), all at once. Fails on any
# crash, sanitizer report, leak, timeout or broken promise of a target; the input that
# failed is kept in BUILD/fuzz-run/<target>/artifacts/.
# The seed is fixed (FUZZ_SEED, default 1), so that a run goes through the inputs of the run
# before it; FUZZ_SEED=0 lets libFuzzer choose one.
# Usage: sh scripts/run-fuzz.sh [BUILD [SECONDS_EACH [JOBS]]]
set -e
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD=${1:-build-fuzz}
SECONDS_EACH=${2:-60}
JOBS=${3:-4}
SEED=${FUZZ_SEED:-1}
TARGETS="fuzz_XMLLoad fuzz_CIF fuzz_Import fuzz_ZMatrix"
echo "=== Fuzz targets (${SECONDS_EACH} s each) ==="
cmake -S . -B "$BUILD" -DTARSEL_FUZZ=ON -DTARSEL_GUI=OFF -DTARSEL_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target $TARGETS
BUILD=$(cd "$BUILD" && pwd)
PIDS=""
for t in $TARGETS; do
  work="$BUILD/fuzz-run/$t"
  rm -rf "$work"
  mkdir -p "$work/new" "$work/artifacts"
  # New inputs go to a folder of the build; the corpus in the tree is only read.
  (cd "$work" && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "$BUILD/tests/fuzz/$t" -max_total_time="$SECONDS_EACH" -seed="$SEED" -timeout=25 -rss_limit_mb=2560 -max_len=65536 \
    -print_final_stats=1 -artifact_prefix=artifacts/ new "$ROOT/tests/fuzz/corpus/$t" >log.txt 2>&1) &
  PIDS="$PIDS $t:$!"
done
PASSED=0
FAILED=0
for entry in $PIDS; do
  t=${entry%%:*}
  pid=${entry#*:}
  if wait "$pid"; then
    PASSED=$((PASSED + 1))
    echo "$t: ok ($(grep -a -m1 'stat::number_of_executed_units' "$BUILD/fuzz-run/$t/log.txt" | awk '{print $2}') inputs)"
  else
    FAILED=$((FAILED + 1))
    echo "$t: FAILED; end of its log:"
    tail -n 60 "$BUILD/fuzz-run/$t/log.txt"
    ls "$BUILD/fuzz-run/$t/artifacts/"
  fi
done
echo "fuzz: $PASSED passed, $FAILED failed"
[ "$FAILED" -eq 0 ]
