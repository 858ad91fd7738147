#!/usr/bin/env bash
# Takes the screenshots of the bench's states: the program on the simulated
# bench under Xvfb with a real window manager (openbox), at 1366x768 and
# 1920x1080, idle, running, done, resumed, stopped by a limit, with an
# instrument that went silent mid-campaign, and with the power meter missing
# at start-up.
# The whole screen is captured, whatever the main window shows and wherever
# the window manager puts it.
#
# The states are reached by tarvolen_posed (tests/e2e/posed_main.cpp): the
# program itself with an operator at its widgets, who says "posed: <state>"
# once the state holds. Builds nothing: build tarvolen_posed and benchsim first.
# Each wait is bounded and the whole run ends by itself after SCREEN_DEADLINE
# seconds (scripts/screen_lib.sh), its processes ended by their pids.
# Usage: scripts/status_screenshots.sh [build directory] [output directory]
#        (defaults: build, docs/screenshots)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$(realpath "${1:-build}")
out=$(realpath -m "${2:-$root/docs/screenshots}")
scratch=$build/status_screenshots
mkdir -p "$out" "$scratch"

source scripts/screen_lib.sh

# shoot <state> <width>x<height>: states idle, running, done, resumed, limit, fault, missing.
shoot() {
  local state=$1 size=$2
  local name=status-$state-$size work=$scratch/$state-$size
  rm -rf "$work"; mkdir -p "$work"
  screen_display "$size" wm
  screen_bench "$work" --control --noise 0.001 --transcript "$work/transcript.txt"
  cp scripts/demo/consigne.xml "$work/"
  local pose=$state
  if [ "$state" = missing ]; then pose=idle; screen_control "SILENT PM 1" >/dev/null; fi
  screen_program "$work" env TARVOLEN_POSE=$pose TARVOLEN_BENCH_CONTROL=$bench_port "$build/app/tarvolen_posed"
  if [ "$state" = fault ]; then
    screen_wait_line "$work/tarvolen.out" '^posed: applied' 60
    screen_control "SILENT PM 1" >/dev/null
    touch "$work/go"
  fi
  screen_wait_line "$work/tarvolen.out" "^posed: $pose" 120
  sleep 1.5  # the last repaints
  screen_shot "$out/$name.png"
  echo "$out/$name.png"
  screen_cleanup  # this display's program, window manager, benchsim and X server
}

for size in 1366x768 1920x1080; do
  for state in idle running done resumed limit fault missing; do
    shoot "$state" "$size"
  done
done
