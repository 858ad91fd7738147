#!/usr/bin/env bash
# Takes the screenshots of docs/: the program on the simulated bench under
# Xvfb, every panel shown, in the Iout and the PWM control mode, at 1366x768
# and 1920x1080, the PORT dialog opened from the Instruments menu, and the
# demo campaign running (Apply and Start clicked where the factory layout puts them),
# and the dialog's Find instruments tab with a spare simulated power meter found
# at its socket address and chosen.
# Usage: scripts/screenshots.sh [build directory]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$(realpath "${1:-build}")
docs=$root/docs
scratch=$build/screenshots
mkdir -p "$docs" "$scratch"

source scripts/screen_lib.sh

# The set-points of the pictures; $2 is the control mode (0 Iout, 2 PWM).
write_setpoints() {
  local outer=(Vout_START=5 Vout_STOP=12 Vout_STEP=1)
  [ "$2" = 2 ] && outer=(Vout_START=20 Vout_STOP=60 Vout_STEP=10)
  screen_setpoints "$1" "${outer[@]}" Mode_Iout="$2" DELAY=2 DELAY_CAL=5.000E-01 Kp=1.000E-01 Ki=1.234E-03 \
    Vout_MAX=3.000E+01 PWM_MAX=9.000E+01 ACCURACY=1.000E-02
}

# On the open PORT dialog: the Find instruments tab, the serial and USB boxes
# unticked, the socket address of a spare benchsim's power meter typed in, Find,
# and the instrument found chosen. $1 work directory.
find_spare_meter() {
  "$build/sim/benchsim" --slots PM >"$1/spare.out" &
  screen_pids+=($!)
  screen_wait_line "$1/spare.out" '^READY' 10
  local port
  port=$(sed -n 's/^PM TCPIP0::127.0.0.1::\([0-9]*\)::SOCKET/\1/p' "$1/spare.out")
  screen_click 278 85; sleep 0.5
  screen_click 129 115; sleep 0.5
  screen_click 280 115; sleep 0.5
  screen_click 407 141; DISPLAY=$display timeout 30 xdotool type "127.0.0.1:$port"
  screen_click 703 141; sleep 2
  screen_click 207 185; sleep 0.5
}

# shoot <name> <width>x<height> <control mode> [port | find | campaign]
shoot() {
  local name=$1 size=$2 mode=$3 port=${4:-}
  local work=$scratch/$name
  rm -rf "$work"; mkdir -p "$work"
  screen_display "$size"
  screen_bench "$work" --noise 0.001 --transcript "$work/transcript.txt"
  if [ "$port" = campaign ]; then cp scripts/demo/consigne.xml "$work/"; else write_setpoints "$work" "$mode"; fi
  screen_program "$work" "$build/app/tarvolen"
  local window
  window=$(screen_window)
  # The instruments connect and the power meter calibrates before the event loop runs.
  screen_wait_line "$work/velmora.log" 'RUN GUI' 60
  sleep 1
  if [ "$port" = campaign ]; then  # Apply, Start, the directory offered, then a while of the campaign
    screen_click 497 328
    sleep 0.5
    screen_click 72 418
    sleep 2
    DISPLAY=$display timeout 10 xdotool key Return
    sleep 6
  elif [ -n "$port" ]; then  # Instruments > Config POWER, by the keyboard as an operator would
    DISPLAY=$display timeout 10 xdotool windowfocus --sync "$window" key alt+i
    sleep 0.5
    DISPLAY=$display timeout 10 xdotool key Return
    sleep 1
    if [ "$port" = find ]; then find_spare_meter "$work"; fi
  fi
  screen_shot "$docs/$name.png"
  echo "docs/$name.png"
  screen_cleanup
}

shoot iout-1366x768 1366x768 0
shoot pwm-1366x768 1366x768 2
shoot iout-1920x1080 1920x1080 0
shoot pwm-1920x1080 1920x1080 2
shoot port-1366x768 1366x768 0 port
shoot port-find-1366x768 1366x768 0 find
shoot campaign-1920x1080 1920x1080 0 campaign
