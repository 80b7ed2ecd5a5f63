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
# (beside the timed checks). The sanitized build of the same driver and of every test is
# the scheduled check, .ci/scheduled: built beside these tests, it made them half as slow
# again. The benchmarks, which no test runs, are built there too and not here: they were
# half a minute of this build on two cores. The libraries stay at -O2, as the program
# ships: at -O1 (a quarter less to compile) the server served a signed-in client beside a
# flood of failed logins slowly enough, on two cores, to fail its check in 2 runs of 9.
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
# bystander run after the rest, one at a time, and those that load two processors say so.
ctest_jobs=$(($(nproc) * 2))
[ "$ctest_jobs" -gt $(($(nproc) + 4)) ] && ctest_jobs=$(($(nproc) + 4))
ctest --test-dir build --output-on-failure -j "$ctest_jobs" -LE timed || status=1

# The checks that time a bystander (label "timed") run one at a time and mostly wait on
# their crowds' clocks: on two cores they left two fifths of the processors idle (113 of
# 188 processor-seconds in 94 s). Beside them, at the idle priority (the processor time
# they leave, and no more), goes the work that keeps no time limit of its own: the page
# sources' type check and lint, the end-to-end packages' install, and the fuzzing's 30
# processor-seconds, whatever of them is left when the checks end going on alone. Their
# output follows the checks'.
stage "timed checks"
if chrt --idle 0 true 2>/dev/null; then idle=(chrt --idle 0); else idle=(nice -n 19); fi
beside=$(mktemp -d)
besides=()
start_beside() {
  local name=$1
  shift
  "${idle[@]}" "$@" >"$beside/$name.log" 2>&1 &
  besides+=("$name:$!")
}
# The build installs web/'s packages for the pages (again only when the lock file has
# changed since); a build with the fallback pages does not.
[ -f web/package.json ] && start_beside "the page sources' checks" bash -c 'cd web && { { [ -f node_modules/.package-lock.json ] \
  && [ ! package-lock.json -nt node_modules/.package-lock.json ]; } || npm ci --no-audit --no-fund; } && npm run -s checks'
[ -x scripts/e2e.sh ] && start_beside "the end-to-end packages" bash scripts/e2e.sh --packages
start_beside "fuzzing" bash scripts/fuzz.sh build 30
ctest --test-dir build --output-on-failure -L timed || status=1
for entry in "${besides[@]}"; do
  name=${entry%%:*}
  if wait "${entry##*:}"; then
    echo "beside the timed checks, $name: passed"
  else
    echo "beside the timed checks, $name: FAILED"
    status=1
  fi
  cat "$beside/$name.log"
done
rm -rf "$beside"

if [ -f web/package.json ]; then
  stage "page tests"
  # They run after the C++ tests, not beside them: beside them, even at a lower priority,
  # they made those tests' times longer by more than their own on two cores; and at the
  # idle priority beside the timed checks a page test kept from the processors would
  # outlive its time limit.
  (cd web && npm run -s specs) || status=1
fi
if [ -x scripts/e2e.sh ]; then
  stage end-to-end
  bash scripts/e2e.sh build || status=1
fi
exit $status
