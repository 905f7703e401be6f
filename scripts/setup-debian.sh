#!/usr/bin/env bash
# Installs what the suite needs to build, test and demo on Debian 12.
# Installs only what is missing; uses sudo when not run as root.
set -euo pipefail

packages=(
  cmake ninja-build g++ binutils pkg-config
  libboost-dev libboost-iostreams-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libsndfile1-dev gnuplot-nox
  dpf-plugins-vst
  clang libclang-rt-14-dev
  lv2-dev liblilv-dev lilv-utils serdi sordi lv2file
  lintian man-db
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
