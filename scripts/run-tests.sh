#!/bin/sh
# Runs the suite in the release build, then again in the sanitizer build, then the threading
# tests (fourth and fifth arguments: build folder and test names) under ThreadSanitizer, then
# the fuzz targets for a short fixed time (FUZZ_SECONDS each, 60 by default; 0 skips them).
# GUI tests need a display: start Xvfb when there is none.
set -e
BUILD=$1; ASAN=$2; JOBS=$3; TSAN=$4; TSAN_TESTS=$5
if [ -z "$DISPLAY" ] && command -v Xvfb >/dev/null 2>&1; then
  Xvfb :97 -screen 0 1920x1200x24 -nolisten tcp >/dev/null 2>&1 &
  XPID=$!
  trap 'kill $XPID 2>/dev/null || true' EXIT
  export TARSEL_TEST_DISPLAY=:97
fi
echo "=== Release build tests ==="
(cd "$BUILD" && ctest -j "$JOBS" --output-on-failure)
echo "=== Sanitizer build tests ==="
(cd "$ASAN" && ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ctest -j "$JOBS" --output-on-failure)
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
