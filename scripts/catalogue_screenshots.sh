#!/usr/bin/env bash
# Takes the screenshots of the catalogue in docs/: the Catalogue panel with
# the campaigns of three runs (two revisions of one converter, another
# device), and the efficiency map with contour lines beside the line and
# load regulation plots, as the campaign report draws them. The campaigns
# run on benchsim through the command line with their device and note; the
# window runs under Xvfb and is driven by the keyboard as an operator would.
# Usage: scripts/catalogue_screenshots.sh [build directory]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$(realpath "${1:-build}")
docs=$root/docs
scratch=$build/catalogue-screenshots
rm -rf "$scratch"
mkdir -p "$docs" "$scratch"
export TARVOLEN_CATALOGUE=$scratch/catalogue.sqlite

pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done; }
trap cleanup EXIT

# Three input voltages (12 to 36 V), ten load currents, 5 V out, no extra waits.
write_setpoints() {
  cat >"$1/consigne.xml" <<XML
<?xml version="1.0"?>
<CONFIG><FREQ>1.000E+05</FREQ><PHASE>2</PHASE><INTERLEAVING>1</INTERLEAVING>
<Vin_START>1.200E+01</Vin_START><Vin_STOP>3.600E+01</Vin_STOP><Vin_STEP>6.000E+00</Vin_STEP>
<Pout_START>5.000E-01</Pout_START><Pout_STOP>5.000E+00</Pout_STOP><Pout_STEP>5.000E-01</Pout_STEP>
<Vout_START>5.000E+00</Vout_START><Vout_STOP>5.000E+00</Vout_STOP><Vout_STEP>0.000E+00</Vout_STEP>
<DELAY>0</DELAY><DELAY_CAL>0.000E+00</DELAY_CAL><Kp>5.000E-01</Kp><Ki>3.000E+00</Ki>
<Vout_MAX>1.500E+01</Vout_MAX><Iin_MAX>1.000E+01</Iin_MAX><PWM_MAX>9.500E+01</PWM_MAX>
<ACCURACY>1.000E+00</ACCURACY><NB_CYCLE>1</NB_CYCLE><Mode_Iout>0</Mode_Iout></CONFIG>
XML
}

start_bench() {
  local work=$1; shift
  "$build/sim/benchsim" --noise 0.0005 "$@" >"$work/benchsim.out" &
  pids+=($!)
  for _ in $(seq 100); do grep -q '^READY' "$work/benchsim.out" && break; sleep 0.1; done
  python3 scripts/demo_config.py "$work" <"$work/benchsim.out" >/dev/null
}

# run_campaign <name> <device> <revision> <note> [benchsim options]; prints the campaign directory.
run_campaign() {
  local work=$scratch/$1 device=$2 revision=$3 note=$4; shift 4
  mkdir -p "$work/results"
  start_bench "$work" "$@"
  write_setpoints "$work"
  (cd "$work" && "$build/app/tarvolen" --run consigne.xml --out results --device "$device" --serial "SN-$1" \
     --revision "$revision" --note "$note" >/dev/null 2>&1)
  find "$work/results" -mindepth 1 -maxdepth 1 -type d | head -n1
}

first=$(run_campaign a "DCDC-48V" A "first build")
run_campaign b "DCDC-48V" B "lower phase resistance" --phase_resistance 0.02 --switching_time 60e-9 >/dev/null
run_campaign c "POL-12 \"buck\"" A "x'); DROP TABLE campaigns; --" >/dev/null

display=:96
work=$scratch/window
mkdir -p "$work"
Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >"$work/xvfb.out" 2>&1 &
pids+=($!)
start_bench "$work"
write_setpoints "$work"
(cd "$work" && DISPLAY=$display exec "$build/app/tarvolen" >"$work/tarvolen.out" 2>&1) &
program=$!
pids+=($program)
for _ in $(seq 600); do grep -qs 'RUN GUI' "$work/velmora.log" && break; sleep 0.1; done
sleep 1
window=$(DISPLAY=$display xdotool search --onlyvisible --name '^Tarvolen' | head -n1)
# File > Campaign report... on the first campaign, then File > Catalogue...
file_item() {
  DISPLAY=$display xdotool windowfocus --sync "$window" key alt+f
  sleep 0.5
  for _ in $(seq "$1"); do DISPLAY=$display xdotool key Down; done
  DISPLAY=$display xdotool key Return
  sleep 1
  if [ -n "${2:-}" ]; then
    DISPLAY=$display xdotool key ctrl+a
    DISPLAY=$display xdotool type --delay 5 "$2"
    DISPLAY=$display xdotool key Return
    sleep 1.5
  fi
}
file_item 5 "$first"
for _ in $(seq 100); do [ -s "$first/report.html" ] && break; sleep 0.1; done
python3 - "$first/report.html" "$scratch" <<'PY'
import base64, re, sys
report, scratch = sys.argv[1], sys.argv[2]
text = open(report, encoding='utf-8', errors='replace').read()
for n, title in enumerate(["Efficiency map over Vin and Iout", "Line regulation", "Load regulation"]):
    part = text[text.index("<h2>" + title):]
    png = re.search(r'base64,([^"]+)"', part).group(1)
    open(f"{scratch}/map{n}.png", "wb").write(base64.b64decode(png))
PY
convert "$scratch/map0.png" \( "$scratch/map1.png" "$scratch/map2.png" -append -resize 50% \) +append \
  "$docs/catalogue-efficiency-map.png"
echo docs/catalogue-efficiency-map.png

file_item 6
sleep 1
DISPLAY=$display import -window root "$work/catalogue.png"
convert "$work/catalogue.png" -crop 915x640+15+48 +repage "$docs/catalogue-panel.png"
echo docs/catalogue-panel.png
kill "$program" 2>/dev/null || true
