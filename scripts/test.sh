#!/usr/bin/env bash
# Installs what the build, the tests and the benchmarks need, builds everything and runs every test
# with CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --tests
bash scripts/build.sh
cd "${BUILD_DIR:-build}"
ctest --output-on-failure -j "$(nproc)" "$@"
