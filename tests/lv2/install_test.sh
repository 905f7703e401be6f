#!/usr/bin/env bash
# install_test.sh BUILD PLUGIN...
#
# The LV2 bundles arrive whole by each of the three routes: cmake --install to
# <prefix>/lib/lv2, the install-user target to ~/.lv2, and the .deb to
# /usr/lib/lv2; a host (lv2info) finds every plug-in in the first two, and the
# package lists every file of every bundle.
set -euo pipefail
build=$1
shift
plugins=("$@")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# Every bundle of every plug-in under FOLDER, and lv2info finds it there.
check_folder() {
  local route=$1 folder=$2
  for name in "${plugins[@]}"; do
    for file in manifest.ttl "$name.ttl" "$name.so"; do
      [ -f "$folder/$name.lv2/$file" ] || fail "$route: $folder/$name.lv2/$file is missing"
    done
    local uri="urn:kelderwick:lv2:${name,,}"
    local info
    info=$(LV2_PATH="$folder" lv2info "$uri" 2>/dev/null || true)
    grep -q "Binary:.*$folder/$name.lv2/$name.so" <<<"$info" || fail "$route: lv2info finds no $uri in $folder"
  done
}

cmake --install "$build" --prefix "$scratch/prefix" --component plugins >/dev/null
check_folder "cmake --install" "$scratch/prefix/lib/lv2"

mkdir -p "$scratch/home"
HOME="$scratch/home" cmake --build "$build" --target install-user >/dev/null
check_folder "install-user" "$scratch/home/.lv2"

(cd "$build" && cpack -G DEB -B "$scratch/package" >/dev/null)
deb=$(ls "$scratch"/package/*.deb)
contents=$(dpkg-deb -c "$deb")
for name in "${plugins[@]}"; do
  for file in manifest.ttl "$name.ttl" "$name.so"; do
    grep -q " ./usr/lib/lv2/$name.lv2/$file\$" <<<"$contents" || fail ".deb: /usr/lib/lv2/$name.lv2/$file is missing"
  done
done
dpkg-deb -f "$deb" Provides | grep -q lv2-plugin || fail ".deb: does not provide lv2-plugin"

if [ "$failures" -gt 0 ]; then
  echo "$failures failures" >&2
  exit 1
fi
echo "every bundle installed by cmake --install, install-user and the .deb"
