#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the C++ unit and integration
# tests (CTest), the page tests (Vitest) and the end-to-end tests of the real program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
status=0
ctest --test-dir build --output-on-failure -j "$(nproc)" || status=1
if [ -f web/package.json ]; then
  (cd web && npm ci --no-audit --no-fund && npm test) || status=1
fi
if [ -x scripts/e2e.sh ]; then
  bash scripts/e2e.sh build || status=1
fi
bash scripts/sanitize.sh --fuzz-only 30 || status=1
exit $status
