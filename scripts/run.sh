#!/usr/bin/env bash
# Installs what is missing, builds the program and the simulated bench, starts
# benchsim and runs Tarvolen on it, in the working directory build/demo.
#
#   bash scripts/run.sh                      instruments on raw TCP sockets
#   bash scripts/run.sh --transport vxi11    on VXI-11, each on its own loopback
#                                            address with a portmapper on port 111
#                                            (as root, or with rpcbind running)
#   bash scripts/run.sh --transport pty      on pseudo-terminal serial lines
#
# The demo directory gets a short regulated campaign (consigne.xml) unless it
# has set-points of its own. Quitting Tarvolen stops the simulator.
set -euo pipefail
cd "$(dirname "$0")/.."
transport=socket
if [ "${1:-}" = "--transport" ]; then transport="${2:?socket, vxi11 or pty}"; fi
bash scripts/setup-debian.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)" --target tarvolen benchsim
demo=build/demo
mkdir -p "$demo"
[ -f "$demo/consigne.xml" ] || cp scripts/demo/consigne.xml "$demo/consigne.xml"
build/sim/benchsim --transport "$transport" --noise 0.001 --transcript "$demo/transcript.txt" >"$demo/benchsim.out" &
sim=$!
trap 'kill "$sim" 2>/dev/null; wait "$sim" 2>/dev/null' EXIT
for _ in $(seq 100); do grep -q '^READY' "$demo/benchsim.out" && break; sleep 0.1; done
python3 scripts/demo_config.py "$demo" <"$demo/benchsim.out"
cd "$demo"
"$OLDPWD/build/app/tarvolen"
