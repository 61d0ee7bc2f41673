#!/usr/bin/env bash
# Builds ppmcov and runs it on a bundled example in a fresh working
# directory.  Usage: scripts/run-example.sh [EXAMPLE] [WORKDIR]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

example=${1:-univariate}
workdir=${2:-"$root/run-$example"}

if [ ! -d "examples/$example" ]; then
  echo "no example named '$example'; the examples are:" >&2
  ls examples >&2
  exit 1
fi

# The working directory is emptied before each run, so only a directory
# that this script made itself (it holds the marker file) is ever removed;
# any other existing path is refused.
marker=.ppmcov-example-run
if [ -e "$workdir" ] || [ -L "$workdir" ]; then
  if [ ! -d "$workdir" ] || [ -L "$workdir" ] || [ ! -f "$workdir/$marker" ]; then
    echo "$workdir exists and was not made by $0; give a new directory" >&2
    exit 1
  fi
fi

scripts/install-deps.sh
cmake -S . -B build -DPPMCOV_CHECKED=OFF
cmake --build build -j "$(nproc)" --target ppmcov

if [ -f "$workdir/$marker" ]; then rm -rf "$workdir"; fi
mkdir -p "$workdir"
: > "$workdir/$marker"
cp "examples/$example"/*.mdp "$workdir"/
cd "$workdir"
"$root/build/ppmcov"
echo
echo "The results of the example '$example' are in $workdir"
