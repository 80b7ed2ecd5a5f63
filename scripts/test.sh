#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the C++ unit and integration
# tests (CTest), the page tests (Vitest) and the end-to-end tests of the real program.
# Ends with a time line of its stages, so every log shows where the time went.
set -euo pipefail
cd "$(dirname "$0")/.."

stage_names=()
stage_seconds=()
run_started=$(date +%s)
stage_started=$run_started
# Closes the stage under way (if any) and opens the next one.
stage() {
  local now
  now=$(date +%s)
  if [ ${#stage_names[@]} -gt 0 ]; then
    stage_seconds+=($((now - stage_started)))
  fi
  stage_started=$now
  [ $# -gt 0 ] && stage_names+=("$1")
  return 0
}
print_time_line() {
  stage
  echo "Time line:"
  local i
  for i in "${!stage_seconds[@]}"; do
    printf '  %-22s %5d s\n' "${stage_names[$i]}" "${stage_seconds[$i]}"
  done
  printf '  %-22s %5d s\n' "whole run" $(($(date +%s) - run_started))
}
sanitize_build=
on_exit() {
  # A run that ends early stops the build beside it (its own process group).
  [ -n "$sanitize_build" ] && kill -- "-$sanitize_build" 2>/dev/null
  print_time_line
}
trap on_exit EXIT

stage install
bash scripts/install-deps.sh
stage build
bash scripts/build.sh
status=0
# The sanitized fuzz driver needs nothing the tests below build. It builds beside them in
# the idle scheduling class, so they always come first: it takes the processor time they
# leave (waits on the disk, on timers, on the program under test) and slows them only
# through the memory and caches it shares, less than building it after them would cost.
# The fuzzing itself comes last.
sanitize_log=build/sanitize-build.log
CMAKE_BUILD_PARALLEL_LEVEL=$(nproc) setsid chrt --idle 0 nice -n 19 \
  bash scripts/sanitize.sh --build-only >"$sanitize_log" 2>&1 &
sanitize_build=$!
stage "C++ tests"
# CTest starts the tests it knows to be slow first, from the times of its last run in this
# build folder; a fresh folder takes them from .ci/ctest-costs.txt, so the Argon2id tests
# at the floor costs do not start last and end the run alone. (To refresh that file, keep
# the lines of a whole run's CTestCostData.txt for tests of a second or more.)
costs=build/Testing/Temporary/CTestCostData.txt
if [ ! -f "$costs" ]; then
  mkdir -p "$(dirname "$costs")"
  cp .ci/ctest-costs.txt "$costs"
fi
ctest --test-dir build --output-on-failure -j "$(nproc)" || status=1
if [ -f web/package.json ]; then
  stage "page tests"
  # The build has just installed web/'s packages for the pages; install them again only
  # when the lock file has changed since.
  (cd web && { [ -f node_modules/.package-lock.json ] && [ ! package-lock.json -nt node_modules/.package-lock.json ] \
    || npm ci --no-audit --no-fund; } && npm test) || status=1
fi
if [ -x scripts/e2e.sh ]; then
  stage end-to-end
  bash scripts/e2e.sh build || status=1
fi
stage "sanitizer build, fuzz"
sanitize_status=0
wait "$sanitize_build" || sanitize_status=$?
sanitize_build=
if [ "$sanitize_status" = 0 ]; then
  sanitize_built=$(grep -o 'build [0-9]* s' "$sanitize_log" | tail -n1)
  echo "sanitizer build, beside the tests: ${sanitize_built#build }"
  bash scripts/sanitize.sh --fuzz-only 30 || status=1
else
  echo "the sanitizer build failed:"
  tail -n 80 "$sanitize_log"
  status=1
fi
exit $status
