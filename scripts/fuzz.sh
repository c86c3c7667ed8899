#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and fuzzes each for a bounded time, starting from the corpus
# in tests/data/fuzz. Usage: scripts/fuzz.sh [seconds per target, default 300] [target ...]
# (default: compound midi profile hitlog record)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-300}"
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then targets=(compound midi profile hitlog record); fi
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DVANTREL_FUZZ=ON -DVANTREL_BUILD_GUI=OFF >/dev/null
cmake --build build-fuzz -j4 $(printf -- '--target fuzz_%s ' "${targets[@]}")
for t in "${targets[@]}"; do
  work="build-fuzz/corpus/$t"
  mkdir -p "$work" build-fuzz/artifacts
  cp -n tests/data/fuzz/"$t"/* "$work"/
  build-fuzz/fuzz/fuzz_"$t" "$work" -max_total_time="$seconds" -rss_limit_mb=2048 \
    -artifact_prefix=build-fuzz/artifacts/"$t"- 2>&1 | tail -n 3
done
