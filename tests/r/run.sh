#!/bin/sh
# The R package's tests: the build is installed into a temporary prefix and
# the package into a temporary library, and its testthat tests drive the
# installed commands.  Usage: tests/r/run.sh BUILD_DIR
set -eu
build=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
if ! command -v Rscript >/dev/null 2>&1; then
  if [ "${PPMCOV_REQUIRE_R:-}" = 1 ]; then
    echo "R is not installed (scripts/install-deps.sh --with-extras" \
         "r-base-core r-cran-posterior r-cran-coda r-cran-survival" \
         "r-cran-loo r-cran-testthat)" >&2
    exit 1
  fi
  echo "R is not installed: the R package's tests are skipped"
  exit 77
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cmake --install "$build" --prefix "$tmp/prefix" >"$tmp/install.log"
mkdir "$tmp/lib"
if ! R CMD INSTALL --no-test-load -l "$tmp/lib" "$root/R-package" \
    >>"$tmp/install.log" 2>&1; then
  cat "$tmp/install.log" >&2
  exit 1
fi
# The tests run from a copy, so that nothing testthat keeps lands in the
# source tree.
cp -R "$root/R-package/tests/testthat" "$tmp/testthat"
cd "$tmp"
PPMCOV_BIN="$tmp/prefix/bin" R_LIBS="$tmp/lib" Rscript -e \
  'testthat::test_dir("testthat", package = "ppmcov",
                      load_package = "installed", stop_on_failure = TRUE)'
