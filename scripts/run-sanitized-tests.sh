#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs the whole test suite in that build, end-to-end fixtures included;
# then runs every example and every regression fixture end to end, with few
# iterations, under LeakSanitizer.  Any sanitizer report fails the run,
# whether it comes from a test executable or from a ppmcov run that a test
# started: reports go to files, and the run fails if any file appears.
#
# Leak detection is on: every ppmcov run that a test starts, on the paths
# that end with exit status 1 as well, reports memory that was lost.  The
# test executables themselves build and rebuild the model state
# in-process by design and switch leak checking off for themselves
# (tests/helpers/testutil.cpp).
#
# Usage: scripts/run-sanitized-tests.sh [BUILD_DIR]   (default build-sanitize)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build-sanitize}
case "$build" in /*) ;; *) build="$root/$build" ;; esac

# Chromium renders the summary page in a test; a single-node Slurm (with
# munge) runs the cluster scripts in another; R runs the R package's tests;
# pandas gives ppmcov.fit a DataFrame in another.
scripts/install-deps.sh --with-extras chromium slurm-wlm munge python3-pandas \
  r-base-core r-cran-posterior r-cran-coda r-cran-survival r-cran-loo \
  r-cran-testthat
cmake -S . -B "$build" -DPPMCOV_SANITIZE=ON -DPPMCOV_CHECKED=ON
cmake --build "$build" -j "$(nproc)"

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
# A distinct exit code keeps a sanitizer stop apart from the program's own
# exit status 1.
common="exitcode=86:log_path=$logs/report:print_stacktrace=1"
export UBSAN_OPTIONS="$common:halt_on_error=1"

reports() {
  if compgen -G "$logs/report*" > /dev/null; then
    echo "sanitizer reports:" >&2
    cat "$logs"/report* >&2
    return 1
  fi
}

status=0
ASAN_OPTIONS="$common:detect_leaks=1" \
  ctest --test-dir "$build" --output-on-failure -j "$(nproc)" || status=1
reports || status=1

# End-to-end runs under LeakSanitizer.  The model state is reachable from
# the globals until exit, so only memory that was lost is reported.
for dir in examples/*/ tests/fixtures/regression/*/; do
  work=$(mktemp -d)
  cp "$dir"/*.mdp "$work"/
  sed -i 's/^\( *niter \).*/\1200/' "$work/init.mdp"
  if ! (cd "$work" && ASAN_OPTIONS="$common:detect_leaks=1" "$build/ppmcov" > out.txt 2>&1); then
    echo "end-to-end run failed under the sanitizers: $dir" >&2
    tail -n 20 "$work/out.txt" >&2
    status=1
  fi
  rm -rf "$work"
done
reports || status=1

if [ "$status" -eq 0 ]; then
  echo "sanitized tests and end-to-end leak check: no reports"
fi
exit "$status"
