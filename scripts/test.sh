#!/usr/bin/env bash
# Sets up a Debian 12 machine and runs every test: the release build (warnings as
# errors, benchmarks compiled too), the .deb checked by lintian as a distribution
# would, the same suite under AddressSanitizer and UndefinedBehaviorSanitizer, and
# a short run of every fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-debian.sh

cmake --preset release -DZEM_WARNINGS_AS_ERRORS=ON -DZEM_BUILD_BENCHMARKS=ON
cmake --build --preset release
ctest --preset release

# The package a distribution would take: no lintian error or warning.
(cd build/release && rm -f ./*.deb && cpack -G DEB >/dev/null && lintian --fail-on error,warning ./*.deb)

export UBSAN_OPTIONS=print_stacktrace=1
cmake --preset sanitize -DZEM_WARNINGS_AS_ERRORS=ON
cmake --build --preset sanitize
ctest --preset sanitize

fuzz/run.sh "${ZEM_FUZZ_SECONDS:-10}"
