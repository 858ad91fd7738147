#!/usr/bin/env bash
# Takes the screenshots of the catalogue in docs/screenshots/: the Catalogue
# panel with the campaigns of three runs (two revisions of one converter,
# another device), and the efficiency map with contour lines beside the line
# and load regulation plots, as the campaign report draws them. The campaigns
# run on benchsim through the command line with their device and note; the
# window runs under Xvfb and is driven by the keyboard as an operator would.
#
# Every wait on another program has a time-out (a loaded machine makes them
# slow, never endless), and whatever way the script ends it stops the
# processes it started, and only those, by their pid: TERM, then KILL after
# five seconds.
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

fail() { echo "catalogue_screenshots: $*" >&2; exit 1; }

pids=()
alive() { [ -r "/proc/$1/status" ] && ! grep -qs '^State:[[:space:]]*Z' "/proc/$1/status"; }
stop() {
  local pid=$1
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 50); do alive "$pid" || break; sleep 0.1; done
  alive "$pid" && kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null || true
}
cleanup() { for pid in "${pids[@]}"; do stop "$pid"; done; }
trap cleanup EXIT

# wait_for <seconds> <what> <command...>: until the command succeeds.
wait_for() {
  local seconds=$1 what=$2; shift 2
  for _ in $(seq $((seconds * 10))); do "$@" && return 0; sleep 0.1; done
  fail "no $what after $seconds s"
}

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

# start_bench <work> [benchsim options]: benchsim for one working directory,
# its configuration pointed at it. Started from this shell, so that its pid is ours to stop.
start_bench() {
  local work=$1; shift
  "$build/sim/benchsim" --noise 0.0005 "$@" >"$work/benchsim.out" 2>&1 &
  pids+=($!)
  wait_for 30 "benchsim in $work" grep -q '^READY' "$work/benchsim.out"
  python3 scripts/demo_config.py "$work" <"$work/benchsim.out" >/dev/null
}

# run_campaign <name> <device> <revision> <note> [benchsim options]: the
# campaign directory made goes to $campaign. Its benchsim is stopped once the campaign has run.
run_campaign() {
  local name=$1 device=$2 revision=$3 note=$4; shift 4
  local work=$scratch/$name
  mkdir -p "$work/results"
  start_bench "$work" "$@"
  local sim=${pids[-1]}
  write_setpoints "$work"
  (cd "$work" && timeout -k 5 300 "$build/app/tarvolen" --run consigne.xml --out results --device "$device" \
     --serial "SN-$name" --revision "$revision" --note "$note" >"$work/run.out" 2>&1) ||
    fail "the campaign $name did not run to its end, see $work/run.out"
  stop "$sim"
  campaign=$(find "$work/results" -mindepth 1 -maxdepth 1 -type d | head -n1)
}

run_campaign a "DCDC-48V" A "first build"
first=$campaign
run_campaign b "DCDC-48V" B "lower phase resistance" --phase_resistance 0.02 --switching_time 60e-9
run_campaign c "POL-12 \"buck\"" A "x'); DROP TABLE campaigns; --"

# A display of our own: Xvfb picks a free number and writes it.
work=$scratch/window
mkdir -p "$work"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.out" 2>&1 &
pids+=($!)
wait_for 30 "Xvfb display" grep -q '[0-9]' "$work/display"
export DISPLAY=:$(tr -dc 0-9 <"$work/display")
start_bench "$work"
write_setpoints "$work"
(cd "$work" && exec "$build/app/tarvolen" >"$work/tarvolen.out" 2>&1) &
pids+=($!)
wait_for 60 "window (RUN GUI in $work/velmora.log)" grep -qs 'RUN GUI' "$work/velmora.log"
sleep 1
x() { timeout -k 2 10 xdotool "$@"; }
window=$(x search --onlyvisible --name '^Tarvolen' | head -n1 || true)
[ -n "$window" ] || fail "no Tarvolen window on $DISPLAY"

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
wait_for 30 "report.html in $first" test -s "$first/report.html"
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
timeout 30 import -window root "$work/catalogue.png"
timeout 60 convert "$work/catalogue.png" -crop 936x503+15+49 +repage -colors 256 \
  "PNG8:$shots/catalogue-panel.png"
echo docs/screenshots/catalogue-panel.png
