#!/usr/bin/env bash
# Configures and builds into build/ (Ninja, optimised, with line tables only: full debug
# information made the build a third slower, and stacks and profiles need no more).
# `--configure-only` stops after the configuration (scripts/test.sh times the two apart);
# any further arguments go to the configuration. The benchmarks are built unless an
# argument says otherwise, so a tree that the tests configured without them gets them back.
set -euo pipefail
cd "$(dirname "$0")/.."
configure_only=0
if [ "${1:-}" = "--configure-only" ]; then
  configure_only=1
  shift
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
  -DPLAVO_BUILD_BENCH=ON "$@"
[ "$configure_only" = 1 ] && exit 0
cmake --build build
