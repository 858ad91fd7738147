#!/usr/bin/env bash
# Takes the screenshots of the results in docs/: the live plot with its error
# bars during a campaign, two campaigns overlaid on the Results panel (the
# same converter before and after a design change: lower phase resistance,
# faster switching), and the first screen of a campaign report as headless
# Chromium renders it. The two campaigns run on benchsim through the command
# line; the window runs under Xvfb and is driven by the keyboard and mouse as
# an operator would. Installs Chromium when it is missing (not needed by the
# tests, so not in setup-debian.sh).
# Usage: scripts/result_screenshots.sh [build directory]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$(realpath "${1:-build}")
docs=$root/docs
scratch=$build/result-screenshots
rm -rf "$scratch"
mkdir -p "$docs" "$scratch"

if ! command -v chromium >/dev/null; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends chromium </dev/null
fi

pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done; }
trap cleanup EXIT

# Three input voltages, ten load currents, 5 V out, no extra waits.
write_setpoints() {
  cat >"$1/consigne.xml" <<XML
<?xml version="1.0"?>
<CONFIG><FREQ>1.000E+05</FREQ><PHASE>2</PHASE><INTERLEAVING>1</INTERLEAVING>
<Vin_START>1.200E+01</Vin_START><Vin_STOP>2.400E+01</Vin_STOP><Vin_STEP>6.000E+00</Vin_STEP>
<Pout_START>5.000E-01</Pout_START><Pout_STOP>5.000E+00</Pout_STOP><Pout_STEP>5.000E-01</Pout_STEP>
<Vout_START>5.000E+00</Vout_START><Vout_STOP>5.000E+00</Vout_STOP><Vout_STEP>0.000E+00</Vout_STEP>
<DELAY>0</DELAY><DELAY_CAL>0.000E+00</DELAY_CAL><Kp>5.000E-01</Kp><Ki>3.000E+00</Ki>
<Vout_MAX>1.500E+01</Vout_MAX><Iin_MAX>1.000E+01</Iin_MAX><PWM_MAX>9.500E+01</PWM_MAX>
<ACCURACY>1.000E+00</ACCURACY><NB_CYCLE>1</NB_CYCLE><Mode_Iout>0</Mode_Iout></CONFIG>
XML
}

# Starts benchsim with the given options for a working directory and points its configuration at it.
start_bench() {
  local work=$1; shift
  "$build/sim/benchsim" --noise 0.0005 "$@" >"$work/benchsim.out" &
  pids+=($!)
  for _ in $(seq 100); do grep -q '^READY' "$work/benchsim.out" && break; sleep 0.1; done
  python3 scripts/demo_config.py "$work" <"$work/benchsim.out" >/dev/null
}

# run_campaign <name> [benchsim options]: a whole campaign through the command line; prints its directory.
run_campaign() {
  local work=$scratch/$1; shift
  mkdir -p "$work/results"
  start_bench "$work" "$@"
  write_setpoints "$work"
  (cd "$work" && "$build/app/tarvolen" --run consigne.xml --out results >/dev/null 2>&1)
  find "$work/results" -mindepth 1 -maxdepth 1 -type d | head -n1
}

before=$(run_campaign before)
after=$(run_campaign after --phase_resistance 0.02 --switching_time 60e-9)
# Readable names in the legend and the report: the campaign directories renamed as an engineer would.
mv "$before" "$scratch/before/results/before-rev-A" && before=$scratch/before/results/before-rev-A
mv "$after" "$scratch/after/results/after-rev-B" && after=$scratch/after/results/after-rev-B
echo "campaigns: $before $after"

# The window: the Efficiency panel placed large to the right of the others.
display=:97
work=$scratch/window
mkdir -p "$work"
Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >"$work/xvfb.out" 2>&1 &
pids+=($!)
start_bench "$work"
write_setpoints "$work"
sed -i 's|<TOP top="30" left="15" height="858" width="936"|<TOP top="30" left="15" height="1000" width="1880"|;
        s|<GRAPH top="46" left="621" height="253" width="311"|<GRAPH top="5" left="940" height="640" width="920"|' \
  "$work/config_Korvex.xml"
(cd "$work" && DISPLAY=$display exec "$build/app/tarvolen" >"$work/tarvolen.out" 2>&1) &
program=$!
pids+=($program)
for _ in $(seq 600); do grep -qs 'RUN GUI' "$work/velmora.log" && break; sleep 0.1; done
sleep 1
window=$(DISPLAY=$display xdotool search --onlyvisible --name '^Tarvolen' | head -n1)
click_at() { DISPLAY=$display xdotool mousemove --sync "$1" "$2" click 1; }

# Apply, Start, the directory offered, and the campaign to its end.
click_at 497 328; sleep 0.5
click_at 72 418; sleep 2
DISPLAY=$display xdotool key Return
for _ in $(seq 1200); do grep -qs 'STOP$' "$work/velmora.log" && break; sleep 0.1; done
sleep 1
DISPLAY=$display import -window root "$work/live.png"
convert "$work/live.png" -crop 928x664+951+52 +repage "$docs/results-live-plot.png"
echo docs/results-live-plot.png

# File > Open campaign..., File > Overlay campaign...: a File item by its place, a directory typed in.
file_item() {
  DISPLAY=$display xdotool windowfocus --sync "$window" key alt+f
  sleep 0.5
  for _ in $(seq "$1"); do DISPLAY=$display xdotool key Down; done
  DISPLAY=$display xdotool key Return
  sleep 1
  DISPLAY=$display xdotool key ctrl+a
  DISPLAY=$display xdotool type --delay 5 "$2"
  DISPLAY=$display xdotool key Return
  sleep 1.5
}
file_item 3 "$before"
file_item 4 "$after"
DISPLAY=$display import -window root "$work/overlay.png"
convert "$work/overlay.png" -crop 905x590+15+48 +repage "$docs/results-overlay.png"
echo docs/results-overlay.png

# File > Campaign report... on the first campaign, then its first screen in Chromium.
file_item 5 "$before"
for _ in $(seq 100); do [ -s "$before/report.html" ] && break; sleep 0.1; done
chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --window-size=1100,1500 \
  --screenshot="$docs/results-report.png" "file://$before/report.html" >/dev/null 2>&1
echo docs/results-report.png
kill "$program" 2>/dev/null || true
