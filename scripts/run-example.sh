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

# The sampler's console (its report of every iteration) goes to
# console.txt; the terminal shows one progress line instead, taken from
# the marks "iteration:K" that the report writes.
"$root/build/ppmcov" > console.txt 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; echo; echo "stopped; the files hold the records written so far" >&2; exit 130' INT TERM HUP
niter=$(awk '$1 == "niter" { print $2; exit }' init.mdp)
started=$SECONDS
shown=-10
progress() {
  mark=$(tail -c 4096 console.txt | grep -oE '[0-9]+:[0-9]+ ' | tail -n 1 || true)
  [ -n "$mark" ] || return 0
  k=${mark#*:}
  line="ppmcov: iteration ${mark%%:*} of $niter, K = ${k% }"
  if [ -t 1 ]; then
    printf '\r%s  ' "$line"
  elif [ $((SECONDS - shown)) -ge 10 ]; then
    # Not a terminal (a log file): a line every ten seconds at most.
    echo "$line"
    shown=$SECONDS
  fi
}
while kill -0 "$pid" 2>/dev/null; do
  progress
  sleep 1
done
status=0
wait "$pid" || status=$?
trap - INT TERM HUP
[ -t 1 ] && echo
if [ "$status" -ne 0 ]; then
  echo "ppmcov failed (exit status $status); the end of $workdir/console.txt:" >&2
  tail -n 5 console.txt >&2
  exit "$status"
fi
echo "ppmcov finished $niter iterations in $((SECONDS - started)) s; its console is in $workdir/console.txt"
echo "The results of the example '$example' are in $workdir. Next, summarise them:"
echo "  tools/ppmcov-summary $workdir"
