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

source scripts/screen_lib.sh

# run_campaign <name> [benchsim options]: a whole campaign through the command line; sets
# $campaign to its directory (run in this shell, not in $(...), so its benchsim is ended at the exit).
run_campaign() {
  local work=$scratch/$1; shift
  mkdir -p "$work/results"
  screen_bench "$work" --noise 0.0005 "$@"
  screen_setpoints "$work"
  (cd "$work" && timeout 300 "$build/app/tarvolen" --run consigne.xml --out results >/dev/null 2>&1)
  campaign=$(find "$work/results" -mindepth 1 -maxdepth 1 -type d | head -n1)
}

run_campaign before
before=$campaign
run_campaign after --phase_resistance 0.02 --switching_time 60e-9
after=$campaign
# Readable names in the legend and the report: the campaign directories renamed as an engineer would.
mv "$before" "$scratch/before/results/before-rev-A" && before=$scratch/before/results/before-rev-A
mv "$after" "$scratch/after/results/after-rev-B" && after=$scratch/after/results/after-rev-B
echo "campaigns: $before $after"

# The window: the Efficiency panel placed large to the right of the others.
work=$scratch/window
mkdir -p "$work"
screen_display 1920x1080
screen_bench "$work" --noise 0.0005
screen_setpoints "$work"
sed -i 's|<TOP top="30" left="15" height="858" width="936"|<TOP top="30" left="15" height="1000" width="1880"|;
        s|<GRAPH top="46" left="621" height="253" width="311"|<GRAPH top="5" left="940" height="640" width="920"|' \
  "$work/config_Korvex.xml"
screen_program "$work" "$build/app/tarvolen"
screen_wait_line "$work/velmora.log" 'RUN GUI' 60
sleep 1
window=$(screen_window)
# Where the window lies (its frame aside): the clicks and the crops are from there.
eval "$(DISPLAY=$display timeout 10 xdotool getwindowgeometry --shell "$window" | grep -E '^[XY]=')"

# Apply, Start, the directory offered, and the campaign to its end.
screen_click_in "$window" 482 298; sleep 0.5
screen_click_in "$window" 57 388; sleep 2
DISPLAY=$display timeout 10 xdotool key Return
screen_wait_line "$work/velmora.log" 'STOP$' 120
sleep 1
screen_shot "$work/live.png"
convert "$work/live.png" -crop 928x664+$((X + 936))+$((Y + 22)) +repage "$docs/results-live-plot.png"
echo docs/results-live-plot.png

# File > Open campaign..., File > Overlay campaign...: a File item by its place, a directory typed in.
file_item() {
  DISPLAY=$display timeout 10 xdotool windowfocus --sync "$window" key alt+f
  sleep 0.5
  for _ in $(seq "$1"); do DISPLAY=$display timeout 10 xdotool key Down; done
  DISPLAY=$display timeout 10 xdotool key Return
  sleep 1
  DISPLAY=$display timeout 10 xdotool key ctrl+a
  DISPLAY=$display timeout 60 xdotool type --delay 5 "$2"
  DISPLAY=$display timeout 10 xdotool key Return
  sleep 1.5
}
file_item 3 "$before"
file_item 4 "$after"
screen_shot "$work/overlay.png"
convert "$work/overlay.png" -crop 905x590+$((X + 0))+$((Y + 18)) +repage "$docs/results-overlay.png"
echo docs/results-overlay.png

# File > Campaign report... on the first campaign, then its first screen in Chromium.
file_item 5 "$before"
for _ in $(seq 100); do [ -s "$before/report.html" ] && break; sleep 0.1; done
timeout 120 chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --window-size=1100,1500 \
  --screenshot="$docs/results-report.png" "file://$before/report.html" >/dev/null 2>&1
echo docs/results-report.png
