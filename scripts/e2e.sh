#!/usr/bin/env bash
# End-to-end tests of the real program: installs e2e's npm packages, then runs the specs of
# e2e/specs in parallel shards, each against BUILD_DIR/app/plavo (default: build) under
# its own Xvfb, private session bus and unlocked key store, and stops every process it
# started. The shards share one list of the specs, longest first: each takes the next one
# no other has taken. Ends with "N passed, N failed" over all shards.
#   scripts/e2e.sh [BUILD_DIR] [FILTER]    FILTER: part of a spec file name
#   scripts/e2e.sh --packages              only installs the packages (scripts/test.sh
#                                          does it beside other work)
# PLAVO_E2E_JOBS sets the number of shards (default: three times the number of processors,
# 2 to 6); the specs are independent, and much of their time is spent waiting on the
# program: two shards on two cores left them 45 % idle, four took 393 s where two took 534,
# and six 362 s where four took 439.
# PLAVO_E2E_AT="2027-01-31 21:30" runs every process of the run (the program, its driver,
# node, the sync server) as if the clock had been set to that instant, read in TZ, through
# libfaketime; the monotonic clock stays real, so timeouts and animations keep their pace.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
# e2e's packages, installed again only when the lock file has changed since.
packages() {
  (cd e2e && { [ -f node_modules/.package-lock.json ] && [ ! package-lock.json -nt node_modules/.package-lock.json ] \
    || npm ci --no-audit --no-fund --ignore-scripts >/dev/null; })
}
if [ "${1:-}" = --packages ]; then
  packages
  exit
fi
build=${1:-build}
filter=${2:-}
program="$root/$build/app/plavo"
[ -x "$program" ] || program="$build/app/plavo"
if [ ! -x "$program" ]; then
  echo "no program at $build/app/plavo"
  echo "0 passed, 1 failed"
  exit 1
fi

packages || { echo "0 passed, 1 failed"; exit 1; }

jobs=${PLAVO_E2E_JOBS:-$(($(nproc) * 3))}
[ "$jobs" -lt 2 ] && jobs=2
[ "$jobs" -gt 6 ] && jobs=6
specs=$(cd e2e/specs && ls | grep -E '\.(mjs|js)$' | grep -F -- "$filter" | wc -l)
[ "$specs" -lt "$jobs" ] && jobs=$specs
[ "$jobs" -lt 1 ] && { echo "no spec matches \"$filter\""; echo "0 passed, 1 failed"; exit 1; }

work=$(mktemp -d /tmp/plavo-e2e-run.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  # A spec may have started a shard's key store again (key-store.mjs): the pid file names
  # the one running now.
  for file in "$work"/*/keyring.pid; do [ -f "$file" ] && kill "$(cat "$file")" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

if [ -n "${PLAVO_E2E_AT:-}" ]; then
  faketime_lib=/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1
  at=$(date -d "$PLAVO_E2E_AT" +%s) || { echo "PLAVO_E2E_AT: not an instant: $PLAVO_E2E_AT"; echo "0 passed, 1 failed"; exit 1; }
  [ -f "$faketime_lib" ] || { echo "PLAVO_E2E_AT needs libfaketime (Debian faketime)"; echo "0 passed, 1 failed"; exit 1; }
  # An offset, not a start time: a start time begins again in every process, and the
  # program started ten minutes into the run would stand ten minutes behind its driver.
  export FAKETIME="$(printf '%+d' $((at - $(date +%s))))"
  export FAKETIME_DONT_FAKE_MONOTONIC=1
  # Before it, condition variables as the C library makes them and waits on them
  # (e2e/lib/plain-condvars.c).
  cc -shared -fPIC -O2 -o "$work/plain-condvars.so" e2e/lib/plain-condvars.c -ldl \
    -Wl,--version-script=<(printf '%s\n' \
      'GLIBC_2.3.2 { global: pthread_cond_init; pthread_cond_destroy; pthread_cond_timedwait; local: *; };' \
      'GLIBC_2.30 { global: pthread_cond_clockwait; };' 'GLIBC_2.34 { global: pthread_cond_clockwait; };') \
    || { echo "cannot build e2e/lib/plain-condvars.c"; echo "0 passed, 1 failed"; exit 1; }
  # shellcheck disable=SC2046 # pkg-config's flags are words
  cc -O2 -o "$work/timed-waits" e2e/lib/timed-waits.c $(pkg-config --cflags --libs glib-2.0) -lpthread \
    || { echo "cannot build e2e/lib/timed-waits.c"; echo "0 passed, 1 failed"; exit 1; }
  export LD_PRELOAD="$work/plain-condvars.so:$faketime_lib${LD_PRELOAD:+:$LD_PRELOAD}"
  echo "the clock of the run: $(date '+%F %T %Z (%a)')"
  # A faked clock that moves timed waits would stretch every wait of the run (at an
  # instant in the past, by the whole offset: a spec then hangs) or cut them: each kind
  # the program and its driver wait with must take its 2 s first.
  waits=$("$work/timed-waits" 2>&1 &
    timeout 10 node e2e/lib/timedWaits.mjs 2>&1 || { [ $? -eq 124 ] && echo "node: still waiting after 10 s"; false; } && wait $!)
  waited=$?
  echo "timed waits under the faked clock:"
  sed 's/^/  /' <<<"$waits"
  [ "$waited" -eq 0 ] || { echo "0 passed, 1 failed"; exit 1; }
fi

export PLAVO_PROGRAM="$program"
export GDK_BACKEND=x11
export LIBGL_ALWAYS_SOFTWARE=1
# Each run's data folder goes away with it; a shader cache there only makes noise.
export MESA_SHADER_CACHE_DISABLE=true

for shard in $(seq 0 $((jobs - 1))); do
  dir="$work/$shard"
  mkdir -p "$dir"
  # Xvfb takes the first display no other server holds (its lock file decides, so two runs
  # started together never share one) and writes its number once it listens. It never
  # resets: by default it does whenever its last client leaves, and a program starting in
  # that moment, as the next spec's does, was refused the display. Its key repeat is off
  # (-r): the checks hold a key 30 ms, and a server kept from the processor past the repeat
  # delay between a press and its release typed the key twice.
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset -r 3>"$dir/display.number" >"$dir/xvfb.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$dir/display.number" ] && break; sleep 0.1; done
  [ -s "$dir/display.number" ] || { echo "Xvfb did not start:"; cat "$dir/xvfb.log"; echo "0 passed, 1 failed"; exit 1; }
  echo ":$(head -n1 "$dir/display.number")" >"$dir/display"
  # The Russian letters on keys of their own: xdotool then types them as a Russian keyboard
  # does, where it otherwise changes the keymap for each letter (e2e/lib/keymap.mjs).
  DISPLAY=$(cat "$dir/display") node e2e/lib/keymap.mjs >"$dir/keymap.log" 2>&1 \
    || { echo "the display's keymap was not given the Russian letters:"; cat "$dir/keymap.log"; echo "0 passed, 1 failed"; exit 1; }
  dbus-daemon --session --nofork --print-address=3 --address="unix:path=$dir/bus" 3>"$dir/bus.address" \
    >"$dir/dbus.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do [ -s "$dir/bus.address" ] && break; sleep 0.1; done
  # An unlocked key store on the shard's bus, as a desktop session has one. Its keyrings
  # live in the shard's own folder; the programs only reach it through the bus.
  mkdir -p "$dir/keyring/data" "$dir/keyring/run"
  chmod 700 "$dir/keyring/run"
  printf 'plavo-e2e' | env HOME="$dir/keyring" XDG_DATA_HOME="$dir/keyring/data" XDG_RUNTIME_DIR="$dir/keyring/run" \
    DBUS_SESSION_BUS_ADDRESS="$(head -n1 "$dir/bus.address")" \
    gnome-keyring-daemon --foreground --unlock --components=secrets >"$dir/keyring.log" 2>&1 &
  pids+=($!)
  echo $! >"$dir/keyring.pid"
  # Ask the bus whether the daemon owns the name before calling it: a call to an unowned
  # name makes the bus start a keyring of its own, which is locked, and the unlocked one
  # then gives up its place.
  for _ in $(seq 100); do
    DBUS_SESSION_BUS_ADDRESS="$(head -n1 "$dir/bus.address")" gdbus call --session --dest org.freedesktop.DBus \
      --object-path /org/freedesktop/DBus --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets \
      2>/dev/null | grep -q true \
      && DBUS_SESSION_BUS_ADDRESS="$(head -n1 "$dir/bus.address")" gdbus call --session --dest org.freedesktop.secrets \
        --object-path /org/freedesktop/secrets --method org.freedesktop.Secret.Service.ReadAlias default 2>/dev/null \
      | grep -q "/collection/" && break
    sleep 0.1
  done
done

mkdir -p "$work/claims"
runners=()
for shard in $(seq 0 $((jobs - 1))); do
  dir="$work/$shard"
  DISPLAY=$(cat "$dir/display") DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$dir/bus.address") \
    PLAVO_E2E_CLAIMS="$work/claims" PLAVO_E2E_SHARD=$shard PLAVO_E2E_KEYRING="$dir/keyring" \
    timeout "${PLAVO_E2E_TIMEOUT:-1200}" node e2e/run.mjs "$filter" >"$dir/out.log" 2>&1 &
  runners+=($!)
  pids+=($!)
done
status=0
for i in "${!runners[@]}"; do
  wait "${runners[$i]}" || status=1
done

passed=0
failed=0
for shard in $(seq 0 $((jobs - 1))); do
  out="$work/$shard/out.log"
  grep -v -E '^[0-9]+ passed, [0-9]+ failed$' "$out"
  summary=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$out" | tail -n1)
  if [ -z "$summary" ]; then
    echo "shard $shard ended without a summary (timed out or crashed)"
    failed=$((failed + 1))
    continue
  fi
  passed=$((passed + $(echo "$summary" | cut -d' ' -f1)))
  failed=$((failed + $(echo "$summary" | cut -d' ' -f3)))
done
echo "$passed passed, $failed failed"
[ "$status" -eq 0 ] && [ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
