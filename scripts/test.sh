#!/usr/bin/env bash
# The one test command: installs the Debian packages the project needs when
# they are missing, configures, builds with every core and runs every test.
# Exits non-zero on any failure. Each phase ends with a line
# "phase <name>: <seconds> s", so a slow run shows where its time went.
set -euo pipefail

cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}

# The GUI test programs take their X server from a pool: one Xvfb per
# parallel job, started here (-displayfd: each picks a free display number),
# named to ctest in a resource spec, and stopped when this script ends.
# Starting a server costs more than most GUI tests take.
xvfb_pids=()
stop_displays() {
  if [ ${#xvfb_pids[@]} -gt 0 ]; then
    kill "${xvfb_pids[@]}" 2>/dev/null || true
    wait "${xvfb_pids[@]}" 2>/dev/null || true
  fi
  xvfb_pids=()
}
# The ThreadSanitizer tree's build, while it runs beside the tests (below).
tsan_build_pid=
stop_background() {
  stop_displays
  if [ -n "$tsan_build_pid" ]; then
    kill -- "-$tsan_build_pid" 2>/dev/null || true
    wait "$tsan_build_pid" 2>/dev/null || true
  fi
}
trap stop_background EXIT
# start_displays <count> <spec file>
start_displays() {
  local count=$1 spec=$2 entries="" i fifo number
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  for ((i = 0; i < count; i++)); do
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$fifo" >/dev/null 2>&1 &
    xvfb_pids+=($!)
    # A server that does not start leaves no pool: each GUI test program
    # then starts an X server of its own, as it does outside this script.
    if ! read -r -t 60 number <"$fifo" || [ -z "$number" ]; then
      echo "test.sh: an X server of the pool did not start; the GUI tests start their own" >&2
      rm -f "$fifo"
      stop_displays
      return 1
    fi
    entries+="${entries:+,}{\"id\":\"$number\",\"slots\":1}"
  done
  rm -f "$fifo"
  printf '{"version":{"major":1,"minor":0},"local":[{"displays":[%s]}]}\n' "$entries" >"$spec"
}

phase_start=$SECONDS
phase() {
  echo "phase $1: $((SECONDS - phase_start)) s"
  phase_start=$SECONDS
}

scripts/install-packages.sh
phase install

jobs=$(nproc)
# Read by the sanitizers before a test's main runs.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Line tables only (-g1): the sanitizers' reports keep their files and lines,
# and the compiler writes a fraction of the debug information. Benchmarks are
# built and measured on their own, in a Release build (README).
# The test trees are compiled by clang, which compiles them in about half the
# time GCC takes, with the same sanitizers (the fuzz targets need it anyway).
tree_options=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1
              -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
              -DRDSK_BUILD_BENCHMARKS=OFF)
cmake -S . -B "$BUILD_DIR" "${tree_options[@]}" -DRDSK_SANITIZE=ON
phase configure
cmake --build "$BUILD_DIR" -j "$jobs"
phase build

# Thread code once under ThreadSanitizer: the test programs listed in
# tests/tsan-programs.txt (one name a line, # starts a comment) are built in a
# second tree (the target rdsk_tsan_programs: those programs and what they
# link, nothing else) and only their tests run there. That tree is configured
# and built while the first tree's tests run, at the lowest priority: the
# tests keep the processors they use, and the build takes the time their
# waits leave. Its output goes to a log, shown if it fails.
TSAN_BUILD_DIR=${TSAN_BUILD_DIR:-build-tsan}
mapfile -t tsan_programs < <(sed -e 's/#.*//' -e 's/[[:space:]]//g' tests/tsan-programs.txt | grep -v '^$' || true)
tsan_log=$BUILD_DIR/tsan-build.log
if [ ${#tsan_programs[@]} -gt 0 ]; then
  tsan_started=$SECONDS
  setsid nice -n 19 bash -c 'cmake -S . -B "$1" "${@:3}" -DRDSK_SANITIZE=OFF -DRDSK_TSAN=ON &&
                             cmake --build "$1" -j "$2" --target rdsk_tsan_programs' \
    tsan-build "$TSAN_BUILD_DIR" "$jobs" "${tree_options[@]}" >"$tsan_log" 2>&1 &
  tsan_build_pid=$!
fi

# GUI tests need a display: the whole run gets a virtual one, and the GUI
# test programs one each from the pool.
pool=()
start_displays "$jobs" "$BUILD_DIR/displays.json" && pool=(--resource-spec-file displays.json)
(cd "$BUILD_DIR" && xvfb-run -a ctest --output-on-failure -j "$jobs" --timeout 600 "${pool[@]}")
stop_displays
phase test

if [ -n "$tsan_build_pid" ]; then
  tsan_status=0
  wait "$tsan_build_pid" || tsan_status=$?
  tsan_build_pid=
  if [ "$tsan_status" -ne 0 ]; then
    tail -n 300 "$tsan_log"
    echo "test.sh: the ThreadSanitizer tree did not build (all of its output: $tsan_log)" >&2
    exit "$tsan_status"
  fi
  echo "ThreadSanitizer tree configured and built in $((SECONDS - tsan_started)) s, beside the tests"
  phase tsan-build
  labels=$(IFS='|'; echo "${tsan_programs[*]}")
  pool=()
  start_displays "$jobs" "$TSAN_BUILD_DIR/displays.json" && pool=(--resource-spec-file displays.json)
  (cd "$TSAN_BUILD_DIR" && TSAN_OPTIONS=halt_on_error=1 \
     ctest --output-on-failure -j "$jobs" --timeout 600 --no-tests=error -L "^(${labels})\$" \
       "${pool[@]}")
  stop_displays
  phase tsan-test
fi
