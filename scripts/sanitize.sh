#!/usr/bin/env bash
# The suite under the sanitizers, after scripts/test.sh: every test built with AddressSanitizer and
# UndefinedBehaviorSanitizer (build-asan/), then the tests that run threads built with ThreadSanitizer
# (build-tsan/). Both keep their asserts on and compile -O1 with line tables only (cmake/Common.cmake).
# Benchmarks are neither built nor run. Ends non-zero when a build or a test fails; both
# passes run either way. "asan" or "tsan" as the argument runs that pass alone.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)
passes=${1:-asan tsan}

# The tests that start threads: hit batches of a profile load or a log parse, the thread helpers, hit
# loading and hit lines, report generation, the unattended run with its background save, MIDI playing.
# The ThreadSanitizer build has no windows module: the one of them that needs it is left out.
threaded='^(.*/)?(HitBatches|LocalLog|ProfileBytesTest|RunPieces|RunPiecesInOrder|HelperThreads|LoadHits|HitLines|ReportPlugin|ReportGeneratorTest|ReportDigests|Unattended|UnattendedRetrieval|StartUp|MidiTest|Midi)\.'
windowed='^Unattended\.ReportWithDisplay'

# Undefined behaviour ends the test; leaks inside fontconfig and D-Bus are theirs, not ours.
export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export LSAN_OPTIONS=suppressions=$root/scripts/lsan.supp:print_suppressions=0
export TSAN_OPTIONS=second_deadlock_stack=1

build() {  # folder, sanitizer, with the windows (ON/OFF), targets (none: all)...
  local dir=$1 sanitize=$2 gui=$3
  shift 3
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_SANITIZE="$sanitize" \
      -DVANTREL_BUILD_GUI="$gui" -DVANTREL_BUILD_BENCH=OFF ${CMAKE_ARGS:-} >/dev/null || return 1
  fi
  cmake --build "$dir" -j "$jobs" ${1:+--target "$@"}
}

status=0
for pass in $passes; do
  start=$SECONDS
  case $pass in
    asan)
      echo "== AddressSanitizer and UndefinedBehaviorSanitizer: every test"
      if build build-asan ON ON; then
        (cd build-asan && ctest --output-on-failure -j "$jobs" --timeout 900) || status=1
      else
        status=1
      fi ;;
    tsan)
      echo "== ThreadSanitizer: the tests that run threads"
      if build build-tsan thread OFF helper_thread_tests engine_tests engine_ftp_tests plugin_frame_tests report_tests \
          plugin_digest_tests shell_tests shell_run_tests utility_tests; then
        (cd build-tsan && ctest --output-on-failure -j "$jobs" --timeout 900 -R "$threaded" -E "$windowed") || status=1
      else
        status=1
      fi ;;
    *) echo "unknown pass: $pass" >&2; exit 2 ;;
  esac
  echo "== $pass: $((SECONDS - start)) s"
done
exit $status
