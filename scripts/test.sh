#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite,
# then every fuzz target for a few seconds (scripts/fuzz.sh).
#
# SANITIZE=address builds in build-asan with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs the whole suite there; SANITIZE=thread
# builds in build-tsan with ThreadSanitizer and runs the tests of the code
# that hands data between threads: the toolkit's timer and cross-thread queue,
# the driver's name lookups and waits. Neither runs the fuzz targets.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-debian.sh
# Compiler cache entries shared by every checkout of the tree, wherever it lies.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
jobs="$(nproc)"
configure() { cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVOLEN_SANITIZE="${SANITIZE:-}"; }
run_suite() { (cd "$1" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$jobs" --timeout 900 "${@:2}"); }

case "${SANITIZE:-}" in
"")
  configure build
  cmake --build build -j"$jobs"
  run_suite build
  bash scripts/fuzz.sh
  ;;
address)
  configure build-asan
  cmake --build build-asan -j"$jobs"
  export UBSAN_OPTIONS=print_stacktrace=1 LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
  run_suite build-asan
  ;;
thread)
  configure build-tsan
  cmake --build build-tsan -j"$jobs" --target toolkit_test driver_resolve_test driver_wait_test
  export TSAN_OPTIONS=second_deadlock_stack=1
  GTEST_FILTER='TimerTest.*:EventLoopTest.*' run_suite build-tsan -R '^toolkit_test$'
  run_suite build-tsan -R '^driver_(resolve|wait)_test$'
  ;;
*)
  echo "SANITIZE is address or thread, not '$SANITIZE'" >&2
  exit 2
  ;;
esac
