"""The four companion commands (ppmcov-prepare, ppmcov-check,
ppmcov-chains, ppmcov-summary) and what they share: the command line, the
sampler's process, and the last-resort error line."""
