#!/usr/bin/env bash
# End-to-end tests of the real program: installs e2e's npm packages, starts Xvfb and a
# private session bus, runs e2e/run.mjs against BUILD_DIR/app/plavo (default: build),
# and stops every process it started. Ends with "N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build}
program="$root/$build/app/plavo"
[ -x "$program" ] || program="$build/app/plavo"
if [ ! -x "$program" ]; then
  echo "no program at $build/app/plavo"
  echo "0 passed, 1 failed"
  exit 1
fi

(cd e2e && { [ -f node_modules/.package-lock.json ] && [ ! package-lock.json -nt node_modules/.package-lock.json ] \
  || npm ci --no-audit --no-fund --ignore-scripts >/dev/null; }) || { echo "0 passed, 1 failed"; exit 1; }

work=$(mktemp -d /tmp/plavo-e2e-run.XXXXXX)
xvfb_pid=""
bus_pid=""
cleanup() {
  [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

# A free display number.
display=99
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1920x1080x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
export DISPLAY=":$display"

dbus-daemon --session --nofork --print-address=3 --address="unix:path=$work/bus" 3>"$work/bus.address" \
  >"$work/dbus.log" 2>&1 &
bus_pid=$!
for _ in $(seq 50); do [ -s "$work/bus.address" ] && break; sleep 0.1; done
export DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/bus.address")

export PLAVO_PROGRAM="$program"
export GDK_BACKEND=x11
export LIBGL_ALWAYS_SOFTWARE=1
# Each run's data folder goes away with it; a shader cache there only makes noise.
export MESA_SHADER_CACHE_DISABLE=true
timeout "${PLAVO_E2E_TIMEOUT:-900}" node e2e/run.mjs "${2:-}"
status=$?
if [ $status -eq 124 ]; then
  echo "0 passed, 1 failed"
fi
exit $status
