#!/usr/bin/env bash
# scripts/sanitize.sh [SECONDS]: the sanitizer build. Builds the core, the command
# library, plavo-invoke, the sync server, their tests, the fuzz driver and the benchmarks
# (built, so that they keep building, not run) into build-sanitize/ with AddressSanitizer
# and UndefinedBehaviorSanitizer (no pages, no desktop program), and the sync server with
# its tests again into build-tsan/ with ThreadSanitizer; runs the C++ tests of both (the
# server's checks start the sanitized server, and a report in its log fails them), then
# fuzzes the readers of outside input for SECONDS (60 unless given). Any test failure,
# sanitizer report or fuzz fault fails the script; the fuzz driver's last line counts the
# inputs it tried.
# Needs only what scripts/install-deps.sh installs.
set -euo pipefail
cd "$(dirname "$0")/.."

# --fuzz-only builds just the fuzz driver (and the libraries under it) and skips the
# tests: the short form, when only a reader has changed.
fuzz_only=0
case "${1:-}" in
  --fuzz-only) fuzz_only=1; shift ;;
esac
fuzz_seconds="${1:-60}"
if ! [[ "$fuzz_seconds" =~ ^[0-9]+$ ]]; then
  echo "usage: scripts/sanitize.sh [--fuzz-only] [SECONDS]" >&2
  exit 2
fi
build_dir=build-sanitize
tsan_dir=build-tsan

# Leaks count as faults; undefined behaviour stops the process with its stack. A race is
# reported in the log and fails the process at its end (the server's checks read the log).
export ASAN_OPTIONS="detect_leaks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="second_deadlock_stack=1"

# Tests left out under the sanitizers, one per line as a GoogleTest filter pattern, each
# with its reason:
excluded=(
  # The fork-and-SIGKILL loop over SQLite writes: 300 s under the sanitizers here, most of
  # the whole test time, for a check of SQLite's durability that the normal build runs.
  "CrashTest.KilledWriterLosesNoCommittedStep"
)
# and under ThreadSanitizer alone (AddressSanitizer runs them):
tsan_excluded=(
  # Its premise is a crowd of one account that keeps every waiting place at the writer full,
  # so that a push is refused on its header. Under ThreadSanitizer the server parses the
  # crowd's pushes so slowly that the places are seldom full: in each of four runs one of
  # its cases found no refusal, in 40 tries or in two or three minutes of them, with the
  # crowd twice as large too.
  "Crowded.APushRefusedForTheWriterOnItsHeaderKeepsItsConnectionWhenItsRestIsSmall"
)

started=$(date +%s)
# Debug, for the assertions, at -O1 (the sanitizers' own advice for speed) with line
# tables only, which is all their stacks need and keeps the objects small.
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" "-DCMAKE_C_FLAGS_DEBUG=-O1 -g1" \
  -DPLAVO_SANITIZE=ON -DPLAVO_FUZZ=ON \
  -DPLAVO_BUILD_SHELL=OFF -DPLAVO_BUILD_BENCH=ON
if [ "$fuzz_only" = 1 ]; then
  cmake --build "$build_dir" --target fuzz_readers
else
  cmake --build "$build_dir"
  # ThreadSanitizer cannot share a process with AddressSanitizer: the server and its checks,
  # which are where the threads are, have a tree of their own.
  cmake -S . -B "$tsan_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" "-DCMAKE_C_FLAGS_DEBUG=-O1 -g1" \
    -DPLAVO_TSAN=ON -DPLAVO_BUILD_SHELL=OFF -DPLAVO_BUILD_BENCH=OFF
  cmake --build "$tsan_dir" --target sync_server_tests sync_store_tests plavo-sync-server
fi
built=$(date +%s)

# Each test program runs once with all its cases: a sanitized process takes seconds to
# start, which one process per case (as CTest runs them) would pay a thousand times.
status=0
if [ "$fuzz_only" = 0 ]; then
  filter="-$(IFS=:; echo "${excluded[*]}")"
  tsan_filter="$filter:$(IFS=:; echo "${tsan_excluded[*]}")"
  mapfile -t programs < <(find "$PWD/$build_dir" -name '*_tests' -type f -perm -u+x | sort
                          ls "$PWD/$tsan_dir/server/sync_server_tests" "$PWD/$tsan_dir/server/sync_store_tests")
  export filter tsan_filter tsan_dir
  printf '%s\n' "${programs[@]}" | xargs -P "$(nproc)" -I{} bash -c \
    'f=$filter; [[ "$1" == */$tsan_dir/* ]] && f=$tsan_filter
     cd "$(dirname "$1")" && "$1" --gtest_brief=1 --gtest_filter="$f" >"$1.log" 2>&1 \
       || { echo "sanitize: $1 failed:"; tail -n 60 "$1.log"; exit 1; }' _ {} || status=1
  echo "sanitize: ${#programs[@]} test programs run"
fi
tested=$(date +%s)

bash scripts/fuzz.sh "$build_dir" "$fuzz_seconds" || status=1
fuzzed=$(date +%s)

echo "sanitize: build $((built - started)) s, tests $((tested - built)) s, fuzz $((fuzzed - tested)) s"
exit $status
