#!/bin/sh
# Runs the suite in the release build, then again in the sanitizer build, then the threading
# tests (fourth and fifth arguments: build folder and test names) under ThreadSanitizer, then
# the fuzz targets for a short fixed time (FUZZ_SECONDS each, 60 by default; 0 skips them).
# Each window test starts an Xvfb of its own (no shared display: screenshots of tests running
# side by side would cover each other).
set -e
BUILD=$1; ASAN=$2; JOBS=$3; TSAN=$4; TSAN_TESTS=$5
unset DISPLAY TARSEL_TEST_DISPLAY
echo "=== Release build tests ==="
(cd "$BUILD" && ctest -j "$JOBS" --output-on-failure)
echo "=== Sanitizer build tests ==="
# Leaks inside the GUI toolkit's own libraries (caches kept for the process) are suppressed.
LSAN_SUPP="$(cd "$(dirname "$0")/.." && pwd)/tests/lsan.supp"
(cd "$ASAN" && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 LSAN_OPTIONS=suppressions=$LSAN_SUPP:print_suppressions=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ctest -j "$JOBS" --output-on-failure)
if [ -n "$TSAN" ] && [ -n "$TSAN_TESTS" ]; then
  echo "=== ThreadSanitizer: threading tests ==="
  SUPP="$(cd "$(dirname "$0")/.." && pwd)/tests/tsan.supp"
  for t in $TSAN_TESTS; do
    (cd "$TSAN/tests" && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$SUPP" \
      TARSEL_GUI_TEST_TIMEOUT=300 "./$t")
  done
fi
if [ "${FUZZ_SECONDS:-60}" != "0" ]; then
  sh scripts/run-fuzz.sh build-fuzz "${FUZZ_SECONDS:-60}" "$JOBS"
fi
