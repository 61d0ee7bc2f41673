"""The four companion commands (ppmcov-prepare, ppmcov-check,
ppmcov-chains, ppmcov-summary) and what they share: the command line and
the last-resort error line."""
