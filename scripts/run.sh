#!/usr/bin/env bash
# Installs what is missing, builds the program and the simulated bench, starts
# benchsim and runs Tarvolen on it, in the working directory build/demo.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-debian.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)" --target tarvolen benchsim
demo=build/demo
mkdir -p "$demo"
build/sim/benchsim --noise 0.001 --transcript "$demo/transcript.txt" >"$demo/benchsim.out" &
sim=$!
trap 'kill "$sim" 2>/dev/null; wait "$sim" 2>/dev/null' EXIT
for _ in $(seq 100); do grep -q '^READY' "$demo/benchsim.out" && break; sleep 0.1; done
python3 scripts/demo_config.py "$demo" <"$demo/benchsim.out"
cd "$demo"
"$OLDPWD/build/app/tarvolen" "$@"
