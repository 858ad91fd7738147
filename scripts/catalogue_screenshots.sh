#!/usr/bin/env bash
# Takes the screenshots of the catalogue in docs/screenshots/: the Catalogue
# panel with the campaigns of three runs (two revisions of one converter,
# another device), and the efficiency map with contour lines beside the line
# and load regulation plots, as the campaign report draws them. The campaigns
# run on benchsim through the command line with their device and note; the
# window runs under Xvfb and is driven by the keyboard as an operator would.
#
# Every wait has a time-out and the processes started are stopped by their
# pid, whatever way the script ends (scripts/screen_lib.sh).
# Usage: scripts/catalogue_screenshots.sh [build directory]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$(realpath "${1:-build}")
shots=$root/docs/screenshots
scratch=$build/catalogue-screenshots
rm -rf "$scratch"
mkdir -p "$shots" "$scratch"
export TARVOLEN_CATALOGUE=$scratch/catalogue.sqlite

source scripts/screen_lib.sh

fail() { echo "catalogue_screenshots: $*" >&2; exit 1; }

# run_campaign <name> <device> <revision> <note> [benchsim options]: the
# campaign directory made goes to $campaign. Its benchsim is stopped once the campaign has run.
run_campaign() {
  local name=$1 device=$2 revision=$3 note=$4; shift 4
  local work=$scratch/$name
  mkdir -p "$work/results"
  screen_bench "$work" --noise 0.0005 "$@"
  local sim=${screen_pids[-1]}
  screen_setpoints "$work" Vin_STOP=3.600E+01
  (cd "$work" && timeout -k 5 300 "$build/app/tarvolen" --run consigne.xml --out results --device "$device" \
     --serial "SN-$name" --revision "$revision" --note "$note" >"$work/run.out" 2>&1) ||
    fail "the campaign $name did not run to its end, see $work/run.out"
  kill "$sim" && wait "$sim" 2>/dev/null || true
  unset 'screen_pids[-1]'
  campaign=$(find "$work/results" -mindepth 1 -maxdepth 1 -type d | head -n1)
}

run_campaign a "DCDC-48V" A "first build"
first=$campaign
run_campaign b "DCDC-48V" B "lower phase resistance" --phase_resistance 0.02 --switching_time 60e-9
run_campaign c "POL-12 \"buck\"" A "x'); DROP TABLE campaigns; --"

# The window on a display of its own, the catalogue's three campaigns in it.
work=$scratch/window
mkdir -p "$work"
screen_display 1920x1080
export DISPLAY=$display
screen_bench "$work" --noise 0.0005
screen_setpoints "$work" Vin_STOP=3.600E+01
screen_program "$work" "$build/app/tarvolen"
screen_wait_line "$work/velmora.log" 'RUN GUI' 60
sleep 1
window=$(screen_window)
x() { timeout -k 2 10 xdotool "$@"; }

# file_item <downs> [path]: the File menu's item that many rows down,
# then the path typed into the dialog it opens.
file_item() {
  x windowactivate "$window" 2>/dev/null || x windowfocus "$window"
  x key alt+f
  sleep 0.5
  for _ in $(seq "$1"); do x key Down; done
  x key Return
  sleep 1
  if [ -n "${2:-}" ]; then
    x key ctrl+a
    x type --delay 5 "$2"
    x key Return
    sleep 1.5
  fi
}

# File > Campaign report... on the first campaign: its four map and
# regulation images, two by two at the size the report shows them.
file_item 5 "$first"
for _ in $(seq 300); do test -s "$first/report.html" && break; sleep 0.1; done
test -s "$first/report.html" || fail "no report.html in $first after 30 s"
python3 - "$first/report.html" "$scratch" <<'PY'
import base64, re, sys
report, scratch = sys.argv[1], sys.argv[2]
text = open(report, encoding='utf-8', errors='replace').read()
titles = ["Efficiency map over Vin and Iout", "Efficiency map over Vin and Pout", "Line regulation", "Load regulation"]
for n, title in enumerate(titles):
    part = text[text.index("<h2>" + title):]
    png = re.search(r'base64,([^"]+)"', part).group(1)
    open(f"{scratch}/map{n}.png", "wb").write(base64.b64decode(png))
PY
timeout 60 convert \( "$scratch/map0.png" "$scratch/map1.png" +append \) \
  \( "$scratch/map2.png" "$scratch/map3.png" +append \) -append -resize 50% -colors 256 \
  "PNG8:$shots/catalogue-efficiency-map.png"
echo docs/screenshots/catalogue-efficiency-map.png

# File > Catalogue...: the panel lists the three campaigns at once. The
# crop is its frame, where the configuration demo_config.py writes puts it.
file_item 6
sleep 1
screen_shot "$work/catalogue.png"
timeout 60 convert "$work/catalogue.png" -crop 936x503+15+49 +repage -colors 256 \
  "PNG8:$shots/catalogue-panel.png"
echo docs/screenshots/catalogue-panel.png
