"""Summaries, exports and plots of the output files of a ppmcov run."""
