#!/usr/bin/env bash
# Configures and builds into build/ (the application folder is build/Vantrel/): every target, or only
# the targets named (scripts/run.sh names "app": the program, its modules, plug-ins and data). The build
# type is Release (-O3, the build the benchmarks measure) unless BUILD_TYPE names another; a folder
# configured for another type is configured again.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
BUILD_TYPE=${BUILD_TYPE:-Release}
if [ ! -f "$BUILD_DIR/build.ninja" ] || ! grep -qx "CMAKE_BUILD_TYPE:STRING=$BUILD_TYPE" "$BUILD_DIR/CMakeCache.txt"; then
  echo "build: configuring $BUILD_DIR/ ($BUILD_TYPE)" >&2
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="$BUILD_TYPE" ${CMAKE_ARGS:-} >/dev/null
fi
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$BUILD_DIR" -j "$(nproc)" "${targets[@]}"
