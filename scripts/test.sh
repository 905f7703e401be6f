#!/usr/bin/env bash
# Sets up a Debian 12 machine, builds the suite with warnings as errors and runs
# every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-debian.sh
cmake --preset release -DZEM_WARNINGS_AS_ERRORS=ON -DZEM_BUILD_BENCHMARKS=ON
cmake --build --preset release
ctest --preset release
