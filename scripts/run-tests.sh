#!/bin/sh
# Runs the suite in the release build, then again in the sanitizer build, then the fuzz
# targets for a short fixed time (FUZZ_SECONDS each, 60 by default; 0 skips them).
# Each window test starts an Xvfb of its own (no shared display: screenshots of tests running
# side by side would cover each other).
set -e
BUILD=$1; ASAN=$2; JOBS=$3
unset DISPLAY TARSEL_TEST_DISPLAY
echo "=== Release build tests ==="
(cd "$BUILD" && ctest -j "$JOBS" --output-on-failure)
echo "=== Sanitizer build tests ==="
(cd "$ASAN" && ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ctest -j "$JOBS" --output-on-failure)
if [ "${FUZZ_SECONDS:-60}" != "0" ]; then
  sh scripts/run-fuzz.sh build-fuzz "${FUZZ_SECONDS:-60}" "$JOBS"
fi
