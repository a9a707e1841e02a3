#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing,
# and for "dos" and "all" DOSBox-X (npm package emulators) into .deps/npm.
# Usage: tools/install-deps.sh [host|dos|dist|all]   (default: all)
set -euo pipefail
want=${1:-all}
host_pkgs=(cmake g++ make libgtest-dev binutils)
dos_pkgs=(nasm g++-multilib dosbox)
# The release zip and floppy image, and tools/compare's chart.
dist_pkgs=(zip unzip mtools python3-matplotlib)
emulators_version=8.4.2
pkgs=()
case "$want" in
  host) pkgs=("${host_pkgs[@]}") ;;
  dos) pkgs=("${dos_pkgs[@]}") ;;
  dist) pkgs=("${dist_pkgs[@]}") ;;
  all) pkgs=("${host_pkgs[@]}" "${dos_pkgs[@]}" "${dist_pkgs[@]}") ;;
  *) echo "usage: $0 [host|dos|dist|all]" >&2; exit 2 ;;
esac
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}"
fi

# DOSBox-X, built to WebAssembly, runs under node from a project-local folder.
if [ "$want" = dos ] || [ "$want" = all ]; then
  top=$(cd "$(dirname "$0")/.." && pwd)
  deps="$top/.deps/npm"
  pkg="$deps/node_modules/emulators/package.json"
  have=""
  [ -f "$pkg" ] && command -v node > /dev/null 2>&1 &&
    have=$(node -p 'require(process.argv[1]).version' "$pkg" 2>/dev/null || true)
  if [ "$have" != "$emulators_version" ]; then
    if ! command -v node > /dev/null 2>&1 || ! command -v npm > /dev/null 2>&1; then
      sudo=""
      [ "$(id -u)" -eq 0 ] || sudo="sudo"
      $sudo apt-get update
      DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y nodejs npm
    fi
    mkdir -p "$deps"
    npm install --prefix "$deps" --no-audit --no-fund --no-save "emulators@$emulators_version" >&2
  fi
fi
