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

scripts/install-deps.sh
cmake -S . -B build -DPPMCOV_CHECKED=OFF
cmake --build build -j "$(nproc)" --target ppmcov

rm -rf "$workdir"
mkdir -p "$workdir"
cp "examples/$example"/*.mdp "$workdir"/
cd "$workdir"
"$root/build/ppmcov"
echo
echo "The results of the example '$example' are in $workdir"
