#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
# Usage: tools/install-deps.sh [host|dos|dist|all]   (default: all)
set -euo pipefail
want=${1:-all}
host_pkgs=(cmake g++ make libgtest-dev binutils)
dos_pkgs=(nasm g++-multilib dosbox)
# The release zip and floppy image, and tools/compare's chart.
dist_pkgs=(zip unzip mtools python3-matplotlib)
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
