#!/usr/bin/env bash
# Runs the look walk with each fault of e2e/plants/ planted (e2e/lib/lookPlant.mjs), one at
# a time, in the end-to-end file the plant names, and says for each whether the walk gave the finding
# the plant expects. Ends with "N caught, N missed".
#   scripts/look-plants.sh [BUILD_DIR] [NAME...]    NAME: a plant file without .mjs
# PLAVO_PLANT_JOBS plants run side by side (default 2), each on one shard of its own.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift || true
names=("$@")
[ ${#names[@]} -eq 0 ] && names=($(cd e2e/plants && ls *.mjs | sed 's/\.mjs$//'))
work=$(mktemp -d /tmp/plavo-plants.XXXXXX)
trap 'rm -rf "$work"' EXIT
field() { (cd e2e && node --input-type=module -e "const p = (await import('./plants/$1.mjs')).default; console.log(String(p.$2 ?? ''));"); }
run() {
  local name=$1 spec
  spec=$(field "$name" spec)
  PLAVO_LOOK_PLANT=$name PLAVO_E2E_JOBS=1 bash scripts/e2e.sh "$build" "$spec" >"$work/$name.log" 2>&1
  # The finding of the plant among those the walk gave.
  local line
  if line=$(cd e2e && node --input-type=module -e "
    const p = (await import('./plants/$name.mjs')).default;
    const log = (await import('node:fs')).readFileSync('$work/$name.log', 'utf8');
    const hit = log.split('\n').find((l) => p.expect.test(l));
    if (!hit) process.exit(1);
    console.log(hit.trim().slice(0, 300));"); then
    echo "caught $name in $spec: $line"
  else
    cp "$work/$name.log" "/tmp/plavo-plant-$name.log"
    echo "MISSED $name in $spec: $(grep -c '^FAIL' "$work/$name.log") stops failed; the log is /tmp/plavo-plant-$name.log"
  fi
}
jobs=${PLAVO_PLANT_JOBS:-2}
for name in "${names[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n; done
  run "$name" >"$work/$name.result" &
done
wait
cat "$work"/*.result
caught=$(cat "$work"/*.result | grep -c '^caught')
missed=$(cat "$work"/*.result | grep -c '^MISSED')
echo "$caught caught, $missed missed"
[ "$missed" -eq 0 ]
