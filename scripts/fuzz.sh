#!/usr/bin/env bash
# Builds every libFuzzer target with clang in build-fuzz and runs each one for
# FUZZ_SECONDS (10 by default), starting from its committed corpus
# fuzz/<area>/corpus_<target without fuzz_>/ and the area's dictionary, if any.
# New inputs go to build-fuzz/corpus/<target>/, never into the tree; a crash,
# a hang or a leak stops the run, its input kept in build-fuzz/crashes/.
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
seconds="${FUZZ_SECONDS:-10}"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVOLEN_FUZZ=ON -DTARVOLEN_TESTS=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build-fuzz --target fuzz_targets -j"$(nproc)"
mkdir -p build-fuzz/crashes build-fuzz/logs
for target in build-fuzz/fuzz/fuzz_*; do
  [ -f "$target" ] && [ -x "$target" ] || continue
  name="${target##*/}"
  options=(-max_total_time="$seconds" -timeout=10 -artifact_prefix="build-fuzz/crashes/$name-")
  inputs=("build-fuzz/corpus/$name")
  mkdir -p "${inputs[0]}"
  for seeds in fuzz/*/corpus_"${name#fuzz_}"; do
    [ -d "$seeds" ] || continue
    inputs+=("$seeds")
    for dictionary in "${seeds%/*}"/*.dict; do
      [ -f "$dictionary" ] && options+=(-dict="$dictionary")
    done
  done
  log="build-fuzz/logs/$name.log"
  if ! "$target" "${options[@]}" "${inputs[@]}" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "fuzz: $name failed; its input is in build-fuzz/crashes/" >&2
    exit 1
  fi
  echo "fuzz: $name: $(grep '^Done' "$log" | tail -n 1)"
done
