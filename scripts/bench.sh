#!/usr/bin/env bash
# Builds the plug-ins and the benchmarks, installs the peers from Debian's
# packages when they are missing, runs every benchmark and prints the tables
# (markdown, as in docs/performance.md). Extra arguments go to the benchmark
# binary, e.g. --benchmark_filter=Slopecut or --peers=0.
#
# The format glue alone (each plug-in's LV2 and CLAP builds against its VST 2.4
# build at block 64, the table "Format glue" of docs/performance.md), in about
# three minutes once built:
#
#   scripts/bench.sh --peers=0 --instances=0 --benchmark_filter=glue --benchmark_repetitions=10 --benchmark_min_time=0.05
#
# (the later flags override the script's own). --glue=0 leaves those runs out.
#
# Takes about a quarter of an hour on two cores: a few minutes for the build, the
# rest for the run (the many-instances runs are half of it).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup-debian.sh

# The peers: other vendors' plug-ins measured by the same harness. Optional: a
# peer that cannot be installed shows as "not installed" in the table.
peers=(dpf-plugins-vst zam-plugins lsp-plugins-vst)
missing=()
for p in "${peers[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing peers: ${missing[*]}" >&2
  { $sudo apt-get update -qq &&
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"; } >&2 ||
    echo "Some peers could not be installed; they are left out." >&2
fi

cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZEM_BUILD_BENCHMARKS=ON -DZEM_BUILD_TESTS=OFF >&2
cmake --build build/bench --target zem_bench zem_fingerprint -j 2 >&2

# Five repetitions of each case; the table takes the fastest (other processes
# on the machine only ever add time).
build/bench/bin/zem_bench --tables_only --benchmark_repetitions=5 --benchmark_min_time=0.1 "$@"
