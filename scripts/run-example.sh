#!/bin/sh
# The main job: a short optimisation of a bundled example without GUI.
set -e
BUILD=$1
if [ -x "$BUILD/app/tarsel" ] && [ -f examples/pbso4.xml ]; then
  "$BUILD/app/tarsel" examples/pbso4.xml --nogui -n 20000 -o "Tarsel-out.xml"
  echo "Result written to Tarsel-out.xml"
elif [ -x "$BUILD/app/tarsel-demo" ]; then
  "$BUILD/app/tarsel-demo"
else
  echo "Nothing to run yet: the library and its tests are built in $BUILD." >&2
  exit 1
fi
