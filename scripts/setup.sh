#!/bin/sh
# Installs the Debian packages Tarsel needs to build, test and run.
# Idempotent: does nothing (and needs no network) when all are present.
set -e
PKGS="g++ cmake make ccache pkg-config libgtest-dev libgmock-dev libbenchmark-dev \
libcctbx-dev libnewmat10-dev libwxgtk3.2-dev zlib1g-dev libgl1-mesa-dev libglu1-mesa-dev \
xvfb xauth xdotool povray python3 python3-cctbx python3-gemmi python3-numpy python3-scipy \
clang libclang-rt-14-dev"
MISSING=""
for p in $PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || MISSING="$MISSING $p"
done
if [ -n "$MISSING" ]; then
  echo "Installing:$MISSING"
  SUDO=""
  if [ "$(id -u)" != "0" ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $MISSING </dev/null
  # The downloaded packages are not needed once installed; the builds want the disk.
  $SUDO apt-get clean
fi
