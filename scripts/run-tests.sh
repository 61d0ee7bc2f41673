#!/usr/bin/env bash
# Builds ppmcov and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

# Chromium renders the summary page in a test; a single-node Slurm (with
# munge) runs the cluster scripts in another; R runs the R package's tests;
# pandas gives ppmcov.fit a DataFrame in another.
scripts/install-deps.sh --with-extras chromium slurm-wlm munge python3-pandas \
  r-base-core r-cran-posterior r-cran-coda r-cran-survival r-cran-loo \
  r-cran-testthat
cmake -S . -B build-checked -DPPMCOV_CHECKED=ON
cmake --build build-checked -j "$(nproc)"
ctest --test-dir build-checked --output-on-failure -j "$(nproc)"
