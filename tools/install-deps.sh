#!/usr/bin/env bash
# Installs what a command needs, when it is missing: Debian packages with
# apt-get, and DOSBox-X (npm package emulators) into .deps/npm.
#
#   tools/install-deps.sh [WHAT] [EMULATOR]     (default: all)
#
# WHAT is a command's need (the table below); EMULATOR, for run, is the
# emulator tools/run.sh will start (dosbox, dosbox-x or 86box: the user's
# own 86Box, which no registry has; this installs only what runs it). Each step prints one
# line; apt's and npm's own output goes to BUILD/install.log. A failed step
# shows the log's last lines and ends this script with status 2.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
emulators_version=8.4.2

# Parts: the Debian packages of each. node is a part of its own: it counts
# as present when the commands node and npm are there, wherever they came
# from (a node from another source brings its own npm, which Debian's npm
# package would conflict with).
declare -A packages=(
  [host]="cmake make g++ binutils"          # the host build: memgauge-sim, mkexe
  [exe]="nasm g++-multilib"                 # MEMGAUGE.EXE
  [dosbox]="dosbox"                         # Debian's DOSBox 0.74
  [node]="nodejs npm"                       # node, to run DOSBox-X
  [gtest]="libgtest-dev"                    # the host tests
  [dist]="zip unzip mtools"                 # MEMGAUGE.ZIP and MEMGAUGE.IMG
  [chart]="python3-matplotlib"              # tools/compare's chart
  [box86]="xvfb xdotool mtools"             # the user's 86Box: its display, keys, floppy
  [i386]="qemu-user"                        # 32-bit test programs, where the kernel runs none
)
# WHAT: its parts; "dosbox-x" is the npm step, after the Debian packages;
# "i386" is needed only where this kernel cannot start a 32-bit program, which
# is tried once g++-multilib is there. run with the emulator dosbox-x adds
# node and dosbox-x; with 86box, box86 in place of dosbox.
declare -A needs=(
  [host]="host"
  [run]="host exe dosbox"
  [dos]="exe dosbox node dosbox-x"
  [dist]="dist chart"
  [chart]="chart"
  [all]="host gtest exe dosbox node dosbox-x dist chart box86 i386"
)

usage() { echo "usage: $0 [host|run [dosbox|dosbox-x|86box]|dos|dist|chart|all]" >&2; exit 2; }
want=${1:-all}
emulator=${2:-dosbox}
[ -n "${needs[$want]+set}" ] || usage
if [ $# -gt 1 ]; then
  [ "$want" = run ] && [ $# -eq 2 ] || usage
fi
case "$emulator" in dosbox|dosbox-x|86box) ;; *) usage ;; esac
parts=(${needs[$want]})
if [ "$emulator" = dosbox-x ]; then parts+=(node dosbox-x); fi
if [ "$emulator" = 86box ]; then parts=(host exe box86); fi

build=${MEMGAUGE_BUILD_DIR:-$top/build}
log=$build/install.log
shown_log=${log#"$top/"}

# Runs one step, its output appended to the log; on failure shows the log's
# tail and ends with status 2.
step() {  # what-it-installs command...
  local what=$1
  shift
  echo "installing $what (first run only; log in $shown_log)" >&2
  mkdir -p "$build"
  printf '\n==== %s: installing %s\n' "$(date -u '+%Y-%m-%d %H:%M:%S UTC')" "$what" >> "$log"
  if ! "$@" >> "$log" 2>&1 < /dev/null; then
    echo "install-deps: installing $what failed; the last lines of $shown_log:" >&2
    tail -n 15 "$log" | sed 's/^/  /' >&2
    exit 2
  fi
}

missing=()
for part in "${parts[@]}"; do
  case "$part" in
    dosbox-x|i386) ;;   # after the Debian packages (node; the 32-bit compiler)
    node)
      command -v node > /dev/null 2>&1 && command -v npm > /dev/null 2>&1 ||
        missing+=(${packages[node]}) ;;
    *)
      for p in ${packages[$part]}; do
        [[ " ${missing[*]} " == *" $p "* ]] && continue   # a package two parts share
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
          missing+=("$p")
      done ;;
  esac
done

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
# Depends only: what the packages merely recommend (Tk, git for npm, ...) no
# command here uses.
apt_install() {
  "${sudo[@]}" apt-get update &&
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$@"
}
[ ${#missing[@]} -eq 0 ] || step "${missing[*]}" apt_install "${missing[@]}"

# DOSBox-X, built to WebAssembly, runs under node from a project-local folder.
if [[ " ${parts[*]} " == *" dosbox-x "* ]]; then
  pkg="$top/.deps/npm/node_modules/emulators/package.json"
  have=""
  [ -f "$pkg" ] && have=$(node -p 'require(process.argv[1]).version' "$pkg" 2>/dev/null || true)
  if [ "$have" != "$emulators_version" ]; then
    mkdir -p "$top/.deps/npm"
    step "DOSBox-X (npm package emulators $emulators_version) into .deps/npm" \
      npm install --prefix "$top/.deps/npm" --no-audit --no-fund --no-save "emulators@$emulators_version"
  fi
fi

# The tests' 32-bit programs run under qemu-i386 where this kernel cannot
# start them (tests/i386_runner.cmake): a small one built and started here
# tells. No verdict when it cannot be built.
if [[ " ${parts[*]} " == *" i386 "* ]] &&
   ! dpkg-query -W -f='${Status}' qemu-user 2>/dev/null | grep -q "install ok installed"; then
  probe=$build/install-i386-probe
  mkdir -p "$build"
  printf 'int main() { return sizeof(void*) == 4 ? 0 : 1; }\n' > "$probe.cpp"
  if g++ -m32 -o "$probe" "$probe.cpp" > /dev/null 2>&1 && ! "$probe" > /dev/null 2>&1; then
    step "qemu-user, as this kernel does not start 32-bit programs" apt_install qemu-user
  fi
  rm -f "$probe" "$probe.cpp"
fi
