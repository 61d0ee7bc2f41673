#!/bin/sh
# Unit and end-to-end tests of tools/ppmcov-summary; non-zero exit on failure.
# Set PPMCOV to a built ppmcov binary to choose the one the end-to-end test runs.
here=$(cd "$(dirname "$0")" && pwd)
# PYTHON: the interpreter to use (CMake passes the one it found).
exec "${PYTHON:-python3}" -m unittest discover -s "$here" -t "$here" "$@"
