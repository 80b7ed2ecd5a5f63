#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the C++ unit and integration
# tests (CTest), the page tests (Vitest), the end-to-end tests of the real program, and a
# fuzzing of the readers of outside input.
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
trap print_time_line EXIT

stage install
bash scripts/install-deps.sh
stage configure
# The fuzz driver comes with this build, so every run fuzzes the readers of outside input
# (at the end). The sanitized build of the same driver and of every test is the scheduled
# check, .ci/scheduled: built beside these tests, it made them half as slow again. The
# benchmarks, which no test runs, are built there too and not here: they were half a
# minute of this build on two cores.
bash scripts/build.sh --configure-only -DPLAVO_FUZZ=ON -DPLAVO_BUILD_BENCH=OFF
stage build
cmake --build build
status=0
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
# Twice as many tests as processors (at most four more): many of them wait on clocks, child
# processes and sockets, and one per processor left a third of the processors idle. On two
# cores: 450 s with two at a time, 395 with three, 324 with four. The checks that time a
# bystander run alone whatever the number, and those that load two processors say so.
ctest_jobs=$(($(nproc) * 2))
[ "$ctest_jobs" -gt $(($(nproc) + 4)) ] && ctest_jobs=$(($(nproc) + 4))
ctest --test-dir build --output-on-failure -j "$ctest_jobs" || status=1
if [ -f web/package.json ]; then
  stage "page tests"
  # The build has just installed web/'s packages for the pages; install them again only
  # when the lock file has changed since. They run after the C++ tests, not beside them:
  # beside them, even at a lower priority, they made those tests' times longer by more
  # than their own on two cores.
  (cd web && { [ -f node_modules/.package-lock.json ] && [ ! package-lock.json -nt node_modules/.package-lock.json ] \
    || npm ci --no-audit --no-fund; } && npm test) || status=1
fi
if [ -x scripts/e2e.sh ]; then
  stage end-to-end
  bash scripts/e2e.sh build || status=1
fi
stage fuzz
bash scripts/fuzz.sh build 30 || status=1
exit $status
