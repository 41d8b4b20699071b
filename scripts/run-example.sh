#!/bin/sh
# The main job: a short structure solution of the bundled PbSO4 example without GUI.
# Atom positions are randomised, then parallel tempering moves them against the real
# laboratory X-ray pattern; the best structure is written to Tarsel-out.xml.
set -e
BUILD=$1
env -u DISPLAY "$BUILD/app/tarsel" examples/pbso4.xml --nogui --randomize -n 200000 -o Tarsel-out.xml
echo "Result written to Tarsel-out.xml (load it with: $BUILD/app/tarsel Tarsel-out.xml --nogui -n 0)"
