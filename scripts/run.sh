#!/usr/bin/env bash
# Installs what is needed, builds the program and starts it with the options given.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh >/dev/null
exec "${BUILD_DIR:-build}/Vantrel/vantrel" "$@"
