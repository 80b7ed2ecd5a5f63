#!/usr/bin/env bash
# scripts/fuzz.sh BUILD_DIR SECONDS: fuzzes the readers of outside input with the driver
# built in BUILD_DIR (configured with -DPLAVO_FUZZ=ON) for SECONDS of processor time,
# shared out over every processor: one driver per processor, each with its own seed,
# for its part of SECONDS, counted in its own processor time (so that a driver at a low
# priority beside other work fuzzes as much as one alone). A fault fails the script and
# leaves the input at fault in BUILD_DIR/fuzz-crashes/DRIVER; each driver's last line
# counts the inputs it tried.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -ne 2 ] || ! [[ "$2" =~ ^[0-9]+$ ]]; then
  echo "usage: scripts/fuzz.sh BUILD_DIR SECONDS" >&2
  exit 2
fi
build_dir=$1
drivers=$(nproc)
seconds=$(( $2 / drivers ))
[ "$seconds" -ge 1 ] || seconds=1
crash_dir="$build_dir/fuzz-crashes"
rm -rf "$crash_dir"
seed=$(date +%s%N)
pids=()
for i in $(seq 1 "$drivers"); do
  mkdir -p "$crash_dir/$i"
  "$build_dir/fuzz/fuzz_readers" "$seconds" --processor-time --seed $((seed + i)) --crash-dir "$crash_dir/$i" &
  pids+=($!)
done
status=0
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" && continue
  status=1
  echo "fuzz: driver $((i + 1)) found a fault; replay it with" \
    "$build_dir/fuzz/fuzz_readers --replay READER $crash_dir/$((i + 1))/crash-READER" >&2
done
exit $status
