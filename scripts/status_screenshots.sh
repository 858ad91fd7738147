#!/usr/bin/env bash
# Takes the screenshots of the bench's states: the program on the simulated
# bench under Xvfb with a real window manager (openbox), at 1366x768 and
# 1920x1080, idle, running, done, stopped by a limit, with an instrument that
# went silent mid-campaign, and with the power meter missing at start-up.
# The whole screen is captured, whatever the main window shows and wherever
# the window manager puts it.
#
# The states are reached by tarvolen_posed (tests/e2e/posed_main.cpp): the
# program itself with an operator at its widgets, who says "posed: <state>"
# once the state holds. Builds nothing: build tarvolen_posed and benchsim first.
# Usage: scripts/status_screenshots.sh [build directory] [output directory]
#        (defaults: build, docs)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$(realpath "${1:-build}")
out=$(realpath -m "${2:-$root/docs}")
scratch=$build/status_screenshots
mkdir -p "$out" "$scratch"

pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done; }
trap cleanup EXIT

# Waits until a file holds a line matching a pattern; $3 tenths of a second at most.
wait_for_line() {
  for _ in $(seq "$3"); do grep -qs "$2" "$1" && return 0; sleep 0.1; done
  echo "no \"$2\" in $1" >&2; return 1
}

# One line to benchsim's control socket; $1 its port.
control() { python3 - "$1" "$2" <<'PY'
import socket, sys
with socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=5) as s:
    s.sendall((sys.argv[2] + "\n").encode())
    print(s.makefile().readline().strip())
PY
}

# shoot <state> <width>x<height>: states idle, running, done, limit, fault, missing.
shoot() {
  local state=$1 size=$2
  local name=status-$state-$size work=$scratch/$state-$size display=:$((70 + ${#pids[@]}))
  rm -rf "$work"; mkdir -p "$work"
  Xvfb "$display" -screen 0 "${size}x24" -nolisten tcp >"$work/xvfb.out" 2>&1 &
  pids+=($!)
  sleep 0.5
  DISPLAY=$display openbox >"$work/openbox.out" 2>&1 &
  pids+=($!)
  "$build/sim/benchsim" --control --noise 0.001 --transcript "$work/transcript.txt" >"$work/benchsim.out" &
  pids+=($!)
  wait_for_line "$work/benchsim.out" '^READY' 100
  local port
  port=$(sed -n 's/^CONTROL //p' "$work/benchsim.out")
  python3 scripts/demo_config.py "$work" <"$work/benchsim.out" >/dev/null
  cp scripts/demo/consigne.xml "$work/"
  local pose=$state
  if [ "$state" = missing ]; then pose=idle; control "$port" "SILENT PM 1" >/dev/null; fi
  (cd "$work" && DISPLAY=$display TARVOLEN_POSE=$pose exec "$build/app/tarvolen_posed" >"$work/tarvolen.out" 2>&1) &
  local program=$!
  pids+=($program)
  if [ "$state" = fault ]; then
    wait_for_line "$work/tarvolen.out" '^posed: applied' 600
    control "$port" "SILENT PM 1" >/dev/null
    touch "$work/go"
  fi
  wait_for_line "$work/tarvolen.out" "^posed: $pose" 1200
  sleep 1.5  # the last repaints
  DISPLAY=$display import -window root "$out/$name.png"
  echo "$out/$name.png"
  kill "$program" 2>/dev/null || true
  wait "$program" 2>/dev/null || true
}

for size in 1366x768 1920x1080; do
  for state in idle running done limit fault missing; do
    shoot "$state" "$size"
  done
done
