# The set-up the screenshot scripts share, sourced after `set -euo pipefail`
# and with $build set to the build directory:
#
#   source scripts/screen_lib.sh
#
# Every process started here is remembered by its pid and ended at the exit
# of the script, whatever ends it; the script ends itself, with that clean-up,
# once SCREEN_DEADLINE seconds have passed (default 900). No wait is unbounded.
# Call the functions that start a process in the script's own shell, never
# inside $(...) or a pipe: a subshell's pids are not remembered.
#
#   screen_display WxH [wm]        starts Xvfb on a free display number, with
#                                  openbox when the second word is "wm"; sets
#                                  $display (":N")
#   screen_bench DIR [options]     starts benchsim (options added) for the
#                                  working directory DIR, writes DIR's
#                                  config_Korvex.xml for it; sets $bench_port
#                                  (its control socket's port when --control
#                                  was given, else empty)
#   screen_setpoints DIR [ELEMENT=VALUE ...]
#                                  writes DIR/consigne.xml: a regulated campaign
#                                  of the demo converter (12 to 24 V in, 0.5 to
#                                  5 A out, 5 V, no extra waits), each ELEMENT
#                                  given replacing its value
#   screen_program DIR COMMAND [ARG ...]
#                                  runs COMMAND in DIR on $display, its output in
#                                  DIR/tarvolen.out; sets $program (its pid)
#   screen_wait_line FILE PATTERN SECONDS
#                                  waits for a line of FILE matching PATTERN
#   screen_window                  waits for the program's main window on
#                                  $display; prints its id
#   screen_click X Y               a click at a point of $display's screen
#   screen_click_in WINDOW X Y     a click at a point of a window (X Y from its top left)
#   screen_shot FILE               the whole screen of $display into FILE (PNG)
#   screen_control LINE            one line to benchsim's control socket; prints the answer
#   screen_stop                    ends $program
#   screen_cleanup                 ends every process started so far

screen_pids=()
display=
program=
bench_port=

# Ends every process started so far (a script may call it between its shots).
screen_cleanup() {
  local pid
  for pid in "${screen_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${screen_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  screen_pids=()
}
screen_deadline_pid=
screen_exit() {
  screen_cleanup
  if [ -n "$screen_deadline_pid" ]; then
    kill "$screen_deadline_pid" 2>/dev/null || true
    wait "$screen_deadline_pid" 2>/dev/null || true
  fi
}
trap screen_exit EXIT
trap 'echo "screenshots: gave up after ${SCREEN_DEADLINE:-900} s" >&2; exit 124' USR1

# The deadline: a watcher that signals this script, ended (with its sleep) at the exit.
(
  trap 'kill "$sleeper" 2>/dev/null; exit 0' TERM
  sleep "${SCREEN_DEADLINE:-900}" &
  sleeper=$!
  wait "$sleeper" && kill -USR1 $$
) 2>/dev/null &
screen_deadline_pid=$!

screen_wait_line() {
  local tenths=$(($3 * 10))
  for _ in $(seq "$tenths"); do grep -qs -- "$2" "$1" && return 0; sleep 0.1; done
  echo "no \"$2\" in $1 after $3 s" >&2
  return 1
}

screen_display() {
  local size=$1 fd_file
  fd_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$fd_file" >/dev/null 2>&1 &
  screen_pids+=($!)
  screen_wait_line "$fd_file" '^[0-9]' 10
  display=:$(head -n1 "$fd_file")
  rm -f "$fd_file"
  if [ "${2:-}" = wm ]; then
    DISPLAY=$display openbox >/dev/null 2>&1 &
    screen_pids+=($!)
    sleep 0.5  # openbox takes the screen before the first window maps
  fi
}

screen_bench() {
  local dir=$1; shift
  "$build/sim/benchsim" "$@" >"$dir/benchsim.out" &
  screen_pids+=($!)
  screen_wait_line "$dir/benchsim.out" '^READY' 10
  bench_port=$(sed -n 's/^CONTROL //p' "$dir/benchsim.out")
  python3 scripts/demo_config.py "$dir" <"$dir/benchsim.out" >/dev/null
}

screen_setpoints() {
  local dir=$1; shift
  python3 - "$dir/consigne.xml" "$@" <<'PY'
import sys
values = {
    "FREQ": "1.000E+05", "PHASE": "2", "INTERLEAVING": "1",
    "Vin_START": "1.200E+01", "Vin_STOP": "2.400E+01", "Vin_STEP": "6.000E+00",
    "Pout_START": "5.000E-01", "Pout_STOP": "5.000E+00", "Pout_STEP": "5.000E-01",
    "Vout_START": "5.000E+00", "Vout_STOP": "5.000E+00", "Vout_STEP": "0.000E+00",
    "DELAY": "0", "DELAY_CAL": "0.000E+00", "Kp": "5.000E-01", "Ki": "3.000E+00",
    "Vout_MAX": "1.500E+01", "Iin_MAX": "1.000E+01", "PWM_MAX": "9.500E+01",
    "ACCURACY": "1.000E+00", "NB_CYCLE": "1", "Mode_Iout": "0",
}
for given in sys.argv[2:]:
    element, _, value = given.partition("=")
    if element not in values:
        sys.exit(f"screen_setpoints: no set-point {element}")
    values[element] = value
with open(sys.argv[1], "w") as out:
    out.write('<?xml version="1.0"?>\n<CONFIG>' + "".join(f"<{k}>{v}</{k}>" for k, v in values.items()) + "</CONFIG>\n")
PY
}

screen_program() {
  local dir=$1; shift
  (cd "$dir" && DISPLAY=$display exec "$@" >"$dir/tarvolen.out" 2>&1) &
  program=$!
  screen_pids+=($program)
}

screen_window() {
  local window
  for _ in $(seq 200); do
    window=$(DISPLAY=$display timeout 5 xdotool search --onlyvisible --name '^Tarvolen' 2>/dev/null | head -n1) || true
    if [ -n "$window" ]; then echo "$window"; return 0; fi
    sleep 0.1
  done
  echo "the program's window never appeared on $display" >&2
  return 1
}

screen_click() { DISPLAY=$display timeout 10 xdotool mousemove --sync "$1" "$2" click 1; }

screen_click_in() {
  local X Y
  eval "$(DISPLAY=$display timeout 10 xdotool getwindowgeometry --shell "$1" | grep -E '^[XY]=')"
  screen_click $((X + $2)) $((Y + $3))
}

screen_shot() { DISPLAY=$display timeout 30 import -window root "$1"; }

screen_control() {
  python3 - "$bench_port" "$1" <<'PY'
import socket, sys
with socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=5) as s:
    s.sendall((sys.argv[2] + "\n").encode())
    print(s.makefile().readline().strip())
PY
}

screen_stop() {
  kill "$program" 2>/dev/null || true
  wait "$program" 2>/dev/null || true
}
