"""Python interface to ppmcov runs: ppmcov.read_run(DIR)."""

from ppmcov_summary.readrun import read_run  # noqa: F401
