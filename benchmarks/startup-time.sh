#!/usr/bin/env bash
# Measures the start of the application to its first drive list, in a build
# made with the benchmarks (Release, no sanitizers):
#
#   benchmarks/startup-time.sh [--build-dir DIR] [--farm FILE] [--runs N] [--timeline]
#
# It installs the application into a temporary home folder (simulator mode
# on, the European-resident question already answered, so that the first
# window is the drive list), starts the drive simulator with the farm (the
# benchmarks' four-drive farm unless told otherwise) on the application's channel, uses
# $DISPLAY or a virtual display, and runs rdsk_startup_benchmark, which
# starts the application N times and times each start up to the map of its
# main window, with the phases of each start (process, language wait, pages,
# first scan: see StartupBenchmark.cpp); --timeline prints the events each
# start was split by. The installation starts the background agent through its
# launch job, as a user's installation does; it runs during the measurement.
# Everything started here is stopped at the end.
set -euo pipefail

ROOT=$(realpath "$(dirname "$0")/..")
BUILD=$ROOT/build-rel
FARM=$ROOT/benchmarks/farms/four-drives.json
RUNS=7
TIMELINE=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) BUILD=$(realpath -m "$2"); shift 2 ;;
    --farm) FARM=$(realpath -m "$2"); shift 2 ;;
    --runs) RUNS=$2; shift 2 ;;
    --timeline) TIMELINE=(--timeline); shift ;;
    *) sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
  esac
done
BUNDLE=$BUILD/KorvaneRoamingDisk_1.0.app
for file in "$BUNDLE/Contents/MacOS/KorvaneRoamingDisk_1.0" "$BUILD/rdsk_simulator" \
            "$BUILD/rdsk_config_tool" "$BUILD/benchmarks/rdsk_startup_benchmark"; do
  [ -x "$file" ] || { echo "startup-time.sh: $file is not built" >&2; exit 2; }
done
# The application talks to the simulator on fixed fifos: another simulator
# serving them would answer instead of ours.
if [ -e /tmp/rdsk_server_to_client_fifo ] || [ -e /tmp/rdsk_client_to_server_fifo ]; then
  echo "startup-time.sh: another simulator holds the application's channel (/tmp/rdsk_*_fifo)" >&2
  exit 1
fi

WORK=$(mktemp -d -t rdsk-startup.XXXXXX)
HOME_DIR=$WORK/home
mkdir -p "$HOME_DIR"
pids=()
cleanup() {
  trap - EXIT INT TERM
  local pid file
  # Whatever the installation's launch jobs started in this home (the agent).
  for file in "$HOME_DIR"/Library/LaunchJobs/*.pid; do
    [ -f "$file" ] || continue
    pid=$(cat "$file" 2>/dev/null || true)
    [[ "$pid" =~ ^[0-9]+$ ]] && kill "$pid" 2>/dev/null || true
  done
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

if [ -z "${DISPLAY:-}" ] || ! xwininfo -root >/dev/null 2>&1; then
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$WORK/display" 2>"$WORK/xvfb.log" &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$WORK/display" ] && break; sleep 0.1; done
  [ -s "$WORK/display" ] || { echo "startup-time.sh: the virtual display did not start" >&2; exit 1; }
  export DISPLAY=:$(head -n1 "$WORK/display")
fi

"$BUILD/rdsk_simulator" --farm "$FARM" --control "$WORK/control" --events "$WORK/events" \
  >"$WORK/simulator.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  "$BUILD/rdsk_simulator" --control "$WORK/control" --send list >/dev/null 2>&1 && break
  sleep 0.1
done
"$BUILD/rdsk_simulator" --control "$WORK/control" --send list

DATA=$HOME_DIR/Library/Application\ Support/Roaming_Disk
INSTALLED=$DATA/KorvaneRoamingDisk_1.0.app/Contents/MacOS/KorvaneRoamingDisk_1.0
HOME=$HOME_DIR timeout 120 "$BUNDLE/Contents/MacOS/KorvaneRoamingDisk_1.0" --i >"$WORK/install.log" 2>&1 || true
[ -x "$INSTALLED" ] || { echo "startup-time.sh: installing failed" >&2; cat "$WORK/install.log" >&2; exit 1; }
DRIVER_PLIST=Library/Extensions/KorvaneRoamingDiskDriver.kext/Contents/Info.plist
mkdir -p "$(dirname "$HOME_DIR/SystemRoot/$DRIVER_PLIST")"
cp "$BUNDLE/Contents/Resources/KorvaneRoamingDiskDriver1.7.0.pkg/Payload/$DRIVER_PLIST" \
   "$HOME_DIR/SystemRoot/$DRIVER_PLIST"
# Simulator mode on; the European-resident question answered ("not resident").
HOME=$HOME_DIR "$BUILD/rdsk_config_tool" --set 4=1 --set 5=2

echo "Farm $FARM, display $DISPLAY, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
"$BUILD/benchmarks/rdsk_startup_benchmark" --app "$INSTALLED" --home "$HOME_DIR" --runs "$RUNS" \
  "${TIMELINE[@]}"
echo "load after the runs $(cut -d' ' -f1-3 /proc/loadavg)"
