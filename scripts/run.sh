#!/usr/bin/env bash
# Runs the application against emulated drives: installs the Debian packages
# that are missing, builds in Release (its own build folder), starts the drive
# simulator with a farm, prepares a home folder whose configuration has
# simulator mode on (kept between runs: <build folder>/run-home unless --home
# names one), and starts the application there, on $DISPLAY or, when there is
# none, on a virtual display. Once the window shows, a screenshot of the screen
# is written. Everything started here is stopped when the application ends or
# on Ctrl-C. RUN_JOBS sets the build's parallel jobs (default: every core).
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
  sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'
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

# The home folder is kept, so that the first-start question is answered once.
[ -n "$HOME_DIR" ] || HOME_DIR=$BUILD/run-home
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
  exec 4>&- 2>/dev/null || true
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

# The drive simulator. Its channel (fifos, semaphore) has fixed names that
# the application knows: one simulator per machine. One that runs already,
# from another run, answers on this user's control socket; one of another
# user is refused by the simulator itself, which names the path and its owner.
if "$BUILD/rdsk_simulator" --send list >/dev/null 2>&1; then
  others=$(pgrep -u "$(id -u)" -x rdsk_simulator | tr '\n' ' ' || true)
  echo "run.sh: a drive simulator of this user already runs${others:+ (process ${others% })}" \
       "and holds the simulator channel (/tmp/rdsk_*_fifo); stop it, or the run.sh that" \
       "started it, first" >&2
  exit 1
fi
"$BUILD/rdsk_simulator" --farm "$FARM" >"$RUN_LOGS/simulator.log" 2>&1 &
SIM_PID=$!
pids+=("$SIM_PID")
ready=0
for _ in $(seq 100); do
  kill -0 "$SIM_PID" 2>/dev/null || { cat "$RUN_LOGS/simulator.log" >&2; exit 1; }
  if "$BUILD/rdsk_simulator" --send list >/dev/null 2>&1; then ready=1; break; fi
  sleep 0.1
done
# The answer must have come from the simulator started here.
if [ "$ready" -ne 1 ] || ! kill -0 "$SIM_PID" 2>/dev/null; then
  echo "run.sh: the drive simulator did not start; its output:" >&2
  cat "$RUN_LOGS/simulator.log" >&2
  exit 1
fi
echo "Simulator serves the farm $FARM:"
"$BUILD/rdsk_simulator" --send list

# The local update server: HTTPS on 127.0.0.1:443 (the development build's
# update address), packages over HTTP on 127.0.0.1:8080. Its certificate comes
# from the test CA, which the application is given below. One firmware update
# (1 MiB) is offered for every drive of the farm. The keys stay in files of
# the run's private folder and in the server's environment; none is printed.
UPDATES=0
if [ "$(id -u)" -ne 0 ] &&
   [ "$(cat /proc/sys/net/ipv4/ip_unprivileged_port_start 2>/dev/null || echo 1024)" -gt 443 ]; then
  echo "run.sh: port 443 needs root here; running without the update server" >&2
elif python3 -c 'import socket; socket.create_connection(("127.0.0.1", 443), 1)' 2>/dev/null; then
  # Another program (another run's update server) answers there: its answers
  # would not be this run's.
  echo "run.sh: port 443 is taken by another program; running without the update server" >&2
else
  mkdir -p "$RUN_LOGS/served" "$RUN_LOGS/update-work"
  if python3 - "$FARM" "$BUILD/CMakeCache.txt" "$RUN_LOGS" "$ROOT/tests/update" <<'PY'
import base64, json, os, re, secrets, subprocess, sys
farm_file, cache_file, work, tools = sys.argv[1:5]
cache = dict(re.findall(r"^(RDSK_[A-Z0-9_]+):[A-Z]+=(.*)$", open(cache_file).read(), re.M))
table = bytes.fromhex(cache["RDSK_DATA_KEY_TABLE"])
data_key = bytes(((b >> 1) | (b << 7)) & 0xFF for b in table)[0::2]
with open(os.open(os.path.join(work, "server.env"), os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
    f.write(data_key.hex())
package_key = secrets.token_bytes(32)
# The firmware variant a drive takes is named after its drive code: the
# first two characters of its RBuf version written as 8 hexadecimal digits,
# which the application reads at every status refresh. The emulated bridges
# report 00010203 (SATA) and 01020304 (NVMe).
rbuf = {"sata": 0x00010203, "nvme": 0x01020304}
ssds = []
for drive in json.load(open(farm_file)).get("drives", []):
    code = ("%08X" % rbuf[drive.get("bridge", "sata")])[:2]
    # A drive without them gets the simulator's model, serial and firmware.
    drive["model"] = drive.get("model") or "Korvane Roaming Disk M10"
    drive["serial"] = drive.get("serial") or "RD2026000001"
    old = drive.get("firmware") or "RDFW0100"
    m = re.match(r"^(.*?)(\d+)$", old)
    if not m:
        continue  # no newer version can be named after this one
    new = m.group(1) + str(int(m.group(2)) + 1).zfill(len(m.group(2)))
    name = drive["name"] + "-fwup.zip"
    image = os.path.join(work, "served", name + ".payload")
    with open(image, "wb") as f:
        f.write(bytes((i * 131 + len(ssds)) & 0xFF for i in range(1 << 20)))
    digest = subprocess.run(
        ["python3", tools + "/make_update_package.py", "fwup", "--marker", cache["RDSK_CONTAINER_MARKER"],
         "--key", package_key.hex(), "--out", os.path.join(work, "served", name), "--image", image,
         "--drive-code", code, "--newfw", new], check=True, capture_output=True, text=True).stdout.strip()
    os.remove(image)
    ssds.append({"MODELNAME": drive["model"], "FW": old, "SN": drive["serial"],
                 "SSDFUNCLIST": [{"FUNCNAME": "FWUP", "VER": new + " " + digest,
                                  "URL": "http://127.0.0.1:8080/files/" + name,
                                  "FWKEY": base64.b64encode(package_key).decode(),
                                  "NOTICE": "Firmware " + new}]})
with open(os.open(os.path.join(work, "answer.json"), os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
    json.dump({"MSG": "R2", "SSDLIST": ssds}, f, separators=(",", ":"))
print("Update packages: " + ", ".join(s["MODELNAME"] + " " + s["FW"] + " -> " +
                                      s["SSDFUNCLIST"][0]["VER"].split()[0] for s in ssds))
PY
  then
    mkfifo "$RUN_LOGS/server.in"
    UPDATE_TEST_KEY=$(cat "$RUN_LOGS/server.env") python3 "$ROOT/tests/update/update_server.py" \
      --ca-dir "$ROOT/tests/update/ca" --work "$RUN_LOGS/update-work" \
      --answer-file "$RUN_LOGS/answer.json" --serve-dir "$RUN_LOGS/served" \
      <"$RUN_LOGS/server.in" >"$RUN_LOGS/update-server.log" 2>&1 &
    pids+=($!)
    exec 4>"$RUN_LOGS/server.in"  # the server runs while this stays open
    for _ in $(seq 100); do grep -q READY "$RUN_LOGS/update-server.log" 2>/dev/null && break; sleep 0.1; done
    if grep -q READY "$RUN_LOGS/update-server.log" &&
       python3 -c 'import socket; socket.create_connection(("127.0.0.1", 443), 2)' 2>/dev/null; then
      UPDATES=1
      echo "Update server: https://localhost (test CA), reports in $RUN_LOGS/update-work"
    else
      echo "run.sh: the update server did not start; running without it" >&2
      cat "$RUN_LOGS/update-server.log" >&2 || true
    fi
  else
    echo "run.sh: the update packages could not be made; running without the update server" >&2
  fi
fi

# The home folder: the application installed as its installer does, the
# driver in place, simulator mode on.
DATA=$HOME_DIR/Library/Application\ Support/Roaming_Disk
INSTALLED=$DATA/KorvaneRoamingDisk_1.0.app/Contents/MacOS/KorvaneRoamingDisk_1.0
# A kept home gets the application built now, not the one installed before.
if [ -x "$INSTALLED" ] && [ "$BUNDLE/Contents/MacOS/KorvaneRoamingDisk_1.0" -nt "$INSTALLED" ]; then
  rm -rf "$DATA/KorvaneRoamingDisk_1.0.app"
fi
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
# A screenshot run answers the first-start (European-resident) question when
# the home has no answer yet, "not resident", so that the screenshot shows the
# drive list; an interactive run asks it once and keeps the answer here.
if [ "$SHOT_AND_EXIT" -eq 1 ] && [ "$(HOME=$HOME_DIR "$BUILD/rdsk_config_tool" --get 5)" = "0" ]; then
  HOME=$HOME_DIR "$BUILD/rdsk_config_tool" --set 5=2
  echo "The first-start question was answered \"not resident\" in $HOME_DIR"
fi
# The update service trusts the CA files in the data folder; this run's
# server is signed by the test CA, whose digests the development build
# settings name.
if [ "$UPDATES" -eq 1 ]; then
  install -m 0600 "$ROOT/tests/update/ca/ComodoCA.crt" "$ROOT/tests/update/ca/RootCA.crt" "$DATA/"
fi

# The background agent, unless its launch job already runs it in this home.
AGENT_LABEL=$(sed -n 's/^RDSK_MONITOR_BUNDLE_ID:[A-Z]*=//p' "$BUILD/CMakeCache.txt")
AGENT_PIDFILE=$HOME_DIR/Library/LaunchJobs/$AGENT_LABEL.pid
agent_pid=$(cat "$AGENT_PIDFILE" 2>/dev/null || true)
if [[ "$agent_pid" =~ ^[0-9]+$ ]] && kill -0 "$agent_pid" 2>/dev/null; then
  echo "Agent runs ($agent_pid)"
else
  HOME=$HOME_DIR "$DATA/KorvaneRoamingDisk_1.0.app/Contents/Resources/KorvaneRoamingDiskMon_1.0" \
    >"$RUN_LOGS/agent.log" 2>&1 &
  pids+=($!)
  echo "Agent started ($!)"
fi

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
