#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
if [ -x build/app/plavo ]; then
  exec build/app/plavo "$@"
fi
# Until the desktop program exists: open the database headless and report on it.
exec build/app/plavo-invoke --data-dir "${XDG_DATA_HOME:-$HOME/.local/share}/com.quembly.app" <<<$'core_info\t{}'
