#!/usr/bin/env bash
# Runs the application against emulated drives: installs the Debian packages
# that are missing, builds in Release (its own build folder), starts the drive
# simulator with a farm, prepares a home folder whose configuration has
# simulator mode on, and starts the application there, on $DISPLAY or, when
# there is none, on a virtual display. Once the window shows, a screenshot of
# the screen is written. Everything started here is stopped when the
# application ends or on Ctrl-C.
#
#   scripts/run.sh [--farm FILE] [--home DIR] [--screenshot FILE]
#                  [--screenshot-and-exit] [--build-dir DIR]
set -euo pipefail

ROOT=$(realpath "$(dirname "$0")/..")
BUILD_DIR=${BUILD_DIR:-$ROOT/build-run}
FARM=$ROOT/emulator/farms/default.json
HOME_DIR=""
SHOT=""
SHOT_AND_EXIT=0

usage() {
  sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
}
while [ $# -gt 0 ]; do
  case "$1" in
    --farm) [ $# -ge 2 ] || usage; FARM=$(realpath -m "$2"); shift 2 ;;
    --home) [ $# -ge 2 ] || usage; HOME_DIR=$(realpath -m "$2"); shift 2 ;;
    --screenshot) [ $# -ge 2 ] || usage; SHOT=$(realpath -m "$2"); shift 2 ;;
    --screenshot-and-exit) SHOT_AND_EXIT=1; shift ;;
    --build-dir) [ $# -ge 2 ] || usage; BUILD_DIR=$(realpath -m "$2"); shift 2 ;;
    -h|--help) usage ;;
    *) echo "run.sh: unknown option $1" >&2; usage ;;
  esac
done
[ -f "$FARM" ] || { echo "run.sh: no farm file $FARM" >&2; exit 2; }
cd "$ROOT"

scripts/install-packages.sh

jobs=${RUN_JOBS:-$(nproc)}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DRDSK_SANITIZE=OFF \
      -DRDSK_BUILD_TESTS=OFF -DRDSK_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$BUILD_DIR" -j "$jobs" --target rdsk_bundle rdsk_simulator rdsk_config_tool
BUILD=$(realpath "$BUILD_DIR")
BUNDLE=$BUILD/KorvaneRoamingDisk_1.0.app

TEMP_HOME=0
if [ -z "$HOME_DIR" ]; then
  HOME_DIR=$(mktemp -d -t rdsk-home.XXXXXX)
  TEMP_HOME=1
fi
mkdir -p "$HOME_DIR"
HOME_DIR=$(realpath "$HOME_DIR")
[ -n "$SHOT" ] || SHOT=$BUILD/rdsk-screenshot.png
SHOT=$(realpath -m "$SHOT")
RUN_LOGS=$(mktemp -d -t rdsk-run.XXXXXX)

pids=()
XVFB_PID=""
cleanup() {
  trap - EXIT INT TERM
  local pid
  # Whatever the application's launch jobs started in this home.
  for file in "$HOME_DIR"/Library/LaunchJobs/*.pid; do
    [ -f "$file" ] || continue
    pid=$(cat "$file" 2>/dev/null || true)
    [[ "$pid" =~ ^[0-9]+$ ]] && kill "$pid" 2>/dev/null || true
  done
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  if [ -n "$XVFB_PID" ]; then
    kill "$XVFB_PID" 2>/dev/null || true
    wait "$XVFB_PID" 2>/dev/null || true
  fi
  [ "$TEMP_HOME" -eq 1 ] && rm -rf "$HOME_DIR"
  rm -rf "$RUN_LOGS"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# A display: the user's, else a virtual one.
if [ -z "${DISPLAY:-}" ] || ! xwininfo -root >/dev/null 2>&1; then
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$RUN_LOGS/display" 2>"$RUN_LOGS/xvfb.log" &
  XVFB_PID=$!
  for _ in $(seq 100); do [ -s "$RUN_LOGS/display" ] && break; sleep 0.1; done
  [ -s "$RUN_LOGS/display" ] || { echo "run.sh: the virtual display did not start" >&2; exit 1; }
  export DISPLAY=:$(head -n1 "$RUN_LOGS/display")
  echo "No display: using the virtual display $DISPLAY"
fi

# The drive simulator.
"$BUILD/rdsk_simulator" --farm "$FARM" >"$RUN_LOGS/simulator.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  "$BUILD/rdsk_simulator" --send list >/dev/null 2>&1 && break
  kill -0 "${pids[0]}" 2>/dev/null || { cat "$RUN_LOGS/simulator.log" >&2; exit 1; }
  sleep 0.1
done
echo "Simulator serves the farm $FARM:"
"$BUILD/rdsk_simulator" --send list

# The home folder: the application installed as its installer does, the
# driver in place, simulator mode on.
DATA=$HOME_DIR/Library/Application\ Support/Roaming_Disk
INSTALLED=$DATA/KorvaneRoamingDisk_1.0.app/Contents/MacOS/KorvaneRoamingDisk_1.0
if [ ! -x "$INSTALLED" ]; then
  HOME=$HOME_DIR timeout 120 "$BUNDLE/Contents/MacOS/KorvaneRoamingDisk_1.0" --i \
    >"$RUN_LOGS/install.log" 2>&1 || true
  [ -x "$INSTALLED" ] || { echo "run.sh: installing into $HOME_DIR failed" >&2;
                           cat "$RUN_LOGS/install.log" >&2; exit 1; }
fi
DRIVER_PLIST=Library/Extensions/KorvaneRoamingDiskDriver.kext/Contents/Info.plist
mkdir -p "$(dirname "$HOME_DIR/SystemRoot/$DRIVER_PLIST")"
cp "$BUNDLE/Contents/Resources/KorvaneRoamingDiskDriver1.7.0.pkg/Payload/$DRIVER_PLIST" \
   "$HOME_DIR/SystemRoot/$DRIVER_PLIST"
HOME=$HOME_DIR "$BUILD/rdsk_config_tool" --set 4=1

# The application.
HOME=$HOME_DIR "$INSTALLED" >"$RUN_LOGS/app.log" 2>&1 &
APP_PID=$!
pids+=("$APP_PID")
TITLE="Korvane Roaming Disk Software 1.0"
shown=0
for _ in $(seq 600); do
  if xwininfo -root -tree 2>/dev/null | grep -qF "\"$TITLE\""; then shown=1; break; fi
  kill -0 "$APP_PID" 2>/dev/null || break
  sleep 0.1
done
if [ "$shown" -ne 1 ]; then
  echo "run.sh: the application's window did not show; its log:" >&2
  cat "$DATA/KorvaneRoamingDisk_1.0.log" "$RUN_LOGS/app.log" >&2 2>/dev/null || true
  exit 1
fi
sleep 1  # let it draw
import -window root "$SHOT"
echo "The application runs in $HOME_DIR on $DISPLAY; screenshot: $SHOT"

if [ "$SHOT_AND_EXIT" -eq 1 ]; then
  kill -TERM "$APP_PID" 2>/dev/null || true
fi
status=0
wait "$APP_PID" || status=$?
echo "The application ended ($status)."
exit "$status"
