#!/usr/bin/env bash
# Installs everything Tarvolen needs to build, test and run on Debian 12.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail
packages=(
  build-essential cmake ninja-build ccache pkg-config
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev libgl-dev libxkbcommon-dev libvulkan-dev qt6-tools-dev qt6-tools-dev-tools libqt6uitools6
  libqcustomplot-dev libpugixml-dev qt6-svg-dev
  libtirpc-dev rpcsvc-proto rpcbind
  libsqlite3-dev libpq-dev postgresql
  libgtest-dev libgmock-dev googletest
  clang libclang-rt-14-dev
  python3 python3-pyvisa python3-pyvisa-py python3-serial lxi-tools liblxi-dev
  python3-pandas python3-matplotlib
  xvfb xauth imagemagick xdotool openbox
  locales
)
SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi
# The instrument tests run a second time under a decimal-comma locale.
if ! locale -a | grep -x 'fr_FR.utf8' >/dev/null; then  # not -q: no early exit under pipefail
  if grep -q '^# *fr_FR.UTF-8 UTF-8' /etc/locale.gen; then
    $SUDO sed -i 's/^# *\(fr_FR.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  elif ! grep -q '^fr_FR.UTF-8 UTF-8' /etc/locale.gen; then
    echo 'fr_FR.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  fi
  $SUDO locale-gen </dev/null
fi
