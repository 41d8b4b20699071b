#!/bin/sh
# Entry point for a fresh machine: installs what is missing (make included), then runs
# the make target given (run: the main job, test: the whole suite).
set -e
cd "$(dirname "$0")/.."
sh scripts/setup.sh
exec make "$@"
