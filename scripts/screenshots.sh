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

pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done; }
trap cleanup EXIT

# A set-point file for the demo converter; $1 is the control mode (0 Iout, 2 PWM).
write_setpoints() {
  local outerStart=5 outerStop=12 outerStep=1
  [ "$2" = 2 ] && outerStart=20 outerStop=60 outerStep=10
  cat >"$1/consigne.xml" <<XML
<?xml version="1.0"?>
<CONFIG><FREQ>1.000E+05</FREQ><PHASE>2</PHASE><INTERLEAVING>1</INTERLEAVING>
<Vin_START>1.200E+01</Vin_START><Vin_STOP>2.400E+01</Vin_STOP><Vin_STEP>6.000E+00</Vin_STEP>
<Pout_START>5.000E-01</Pout_START><Pout_STOP>5.000E+00</Pout_STOP><Pout_STEP>5.000E-01</Pout_STEP>
<Vout_START>$outerStart</Vout_START><Vout_STOP>$outerStop</Vout_STOP><Vout_STEP>$outerStep</Vout_STEP>
<DELAY>2</DELAY><DELAY_CAL>5.000E-01</DELAY_CAL><Kp>1.000E-01</Kp><Ki>1.234E-03</Ki>
<Vout_MAX>3.000E+01</Vout_MAX><Iin_MAX>1.000E+01</Iin_MAX><PWM_MAX>9.000E+01</PWM_MAX>
<ACCURACY>1.000E-02</ACCURACY><NB_CYCLE>1</NB_CYCLE><Mode_Iout>$2</Mode_Iout></CONFIG>
XML
}

# Waits until the program's main window is mapped; prints its window id.
wait_for_window() {
  for _ in $(seq 200); do
    if window=$(xdotool search --onlyvisible --name '^Tarvolen' 2>/dev/null | head -n1) && [ -n "$window" ]; then
      echo "$window"; return 0
    fi
    sleep 0.1
  done
  echo "the program's window never appeared" >&2; return 1
}

# Clicks a button of the program's window by its position on the screen.
click_at() { DISPLAY=$1 xdotool mousemove --sync "$2" "$3" click 1; }

# On the open PORT dialog: the Find instruments tab, the serial and USB boxes
# unticked, the socket address of a spare benchsim's power meter typed in, Find,
# and the instrument found chosen. $1 display, $2 work directory.
find_spare_meter() {
  "$build/sim/benchsim" --slots PM >"$2/spare.out" &
  pids+=($!)
  for _ in $(seq 100); do grep -q '^READY' "$2/spare.out" && break; sleep 0.1; done
  local port
  port=$(sed -n 's/^PM TCPIP0::127.0.0.1::\([0-9]*\)::SOCKET/\1/p' "$2/spare.out")
  click_at "$1" 278 85; sleep 0.5
  click_at "$1" 129 115; sleep 0.5
  click_at "$1" 280 115; sleep 0.5
  click_at "$1" 407 141; DISPLAY=$1 xdotool type "127.0.0.1:$port"
  click_at "$1" 703 141; sleep 2
  click_at "$1" 207 185; sleep 0.5
}

# shoot <name> <width>x<height> <control mode> [port | find | campaign]
shoot() {
  local name=$1 size=$2 mode=$3 port=${4:-}
  local work=$scratch/$name display=:$((90 + ${#pids[@]}))
  rm -rf "$work"; mkdir -p "$work"
  Xvfb "$display" -screen 0 "${size}x24" -nolisten tcp >"$work/xvfb.out" 2>&1 &
  pids+=($!)
  "$build/sim/benchsim" --noise 0.001 --transcript "$work/transcript.txt" >"$work/benchsim.out" &
  pids+=($!)
  for _ in $(seq 100); do grep -q '^READY' "$work/benchsim.out" && break; sleep 0.1; done
  python3 scripts/demo_config.py "$work" <"$work/benchsim.out" >/dev/null
  if [ "$port" = campaign ]; then cp scripts/demo/consigne.xml "$work/"; else write_setpoints "$work" "$mode"; fi
  (cd "$work" && DISPLAY=$display exec "$build/app/tarvolen" >"$work/tarvolen.out" 2>&1) &
  local program=$!
  pids+=($program)
  local window
  window=$(DISPLAY=$display wait_for_window)
  # The instruments connect and the power meter calibrates before the event loop runs.
  for _ in $(seq 600); do grep -qs 'RUN GUI' "$work/velmora.log" && break; sleep 0.1; done
  sleep 1
  if [ "$port" = campaign ]; then  # Apply, Start, the directory offered, then a while of the campaign
    click_at "$display" 497 328
    sleep 0.5
    click_at "$display" 72 418
    sleep 2
    DISPLAY=$display xdotool key Return
    sleep 6
  elif [ -n "$port" ]; then  # Instruments > Config POWER, by the keyboard as an operator would
    DISPLAY=$display xdotool windowfocus --sync "$window" key alt+i
    sleep 0.5
    DISPLAY=$display xdotool key Return
    sleep 1
    if [ "$port" = find ]; then find_spare_meter "$display" "$work"; fi
  fi
  DISPLAY=$display import -window root "$docs/$name.png"
  echo "docs/$name.png"
  kill "$program" 2>/dev/null || true
}

shoot iout-1366x768 1366x768 0
shoot pwm-1366x768 1366x768 2
shoot iout-1920x1080 1920x1080 0
shoot pwm-1920x1080 1920x1080 2
shoot port-1366x768 1366x768 0 port
shoot port-find-1366x768 1366x768 0 find
shoot campaign-1920x1080 1920x1080 0 campaign
