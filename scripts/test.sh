#!/usr/bin/env bash
# The one test command: installs the Debian packages the project needs when
# they are missing, configures, builds with every core and runs every test.
# Exits non-zero on any failure.
set -euo pipefail

cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}

scripts/install-packages.sh

jobs=$(nproc)
# Read by the sanitizers before a test's main runs.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Debug -DRDSK_SANITIZE=ON
cmake --build "$BUILD_DIR" -j "$jobs"
# GUI tests need a display: the whole run gets a virtual one.
(cd "$BUILD_DIR" && xvfb-run -a ctest --output-on-failure -j "$jobs" --timeout 600)

# Thread code once under ThreadSanitizer: the test programs listed in
# tests/tsan-programs.txt (one name a line, # starts a comment) are built in a
# second tree and only their tests run there.
TSAN_BUILD_DIR=${TSAN_BUILD_DIR:-build-tsan}
mapfile -t tsan_programs < <(sed -e 's/#.*//' -e 's/[[:space:]]//g' tests/tsan-programs.txt | grep -v '^$' || true)
if [ ${#tsan_programs[@]} -gt 0 ]; then
  cmake -S . -B "$TSAN_BUILD_DIR" -DCMAKE_BUILD_TYPE=Debug -DRDSK_SANITIZE=OFF -DRDSK_TSAN=ON \
        -DRDSK_BUILD_BENCHMARKS=OFF
  cmake --build "$TSAN_BUILD_DIR" -j "$jobs" --target "${tsan_programs[@]}"
  labels=$(IFS='|'; echo "${tsan_programs[*]}")
  (cd "$TSAN_BUILD_DIR" && TSAN_OPTIONS=halt_on_error=1 \
     ctest --output-on-failure -j "$jobs" --timeout 600 --no-tests=error -L "^(${labels})\$")
fi
