#!/usr/bin/env bash
# scripts/fuzz.sh BUILD_DIR SECONDS: fuzzes the readers of outside input with the driver
# built in BUILD_DIR (configured with -DPLAVO_FUZZ=ON) for SECONDS. A fault fails the
# script and leaves the input at fault in BUILD_DIR/fuzz-crashes; the driver's last line
# counts the inputs it tried.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -ne 2 ] || ! [[ "$2" =~ ^[0-9]+$ ]]; then
  echo "usage: scripts/fuzz.sh BUILD_DIR SECONDS" >&2
  exit 2
fi
build_dir=$1
crash_dir="$build_dir/fuzz-crashes"
rm -rf "$crash_dir"
"$build_dir/fuzz/fuzz_readers" "$2" --crash-dir "$crash_dir" || {
  echo "fuzz: the fuzz driver found a fault; replay it with" \
    "$build_dir/fuzz/fuzz_readers --replay READER $crash_dir/crash-READER" >&2
  exit 1
}
