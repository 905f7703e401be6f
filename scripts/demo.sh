#!/usr/bin/env bash
# The main job: set up a Debian 12 machine, build every plug-in and zem-host, then
# render a test signal through each plug-in at a few characteristic settings into out/
# and draw the response plots into out/plots/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-debian.sh
cmake --preset release
cmake --build --preset release
scripts/demo-run.sh build/release out
